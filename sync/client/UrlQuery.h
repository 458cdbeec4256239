#pragma once

#include <QByteArray>
#include <QUrl>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace inkslate {

// Query items in order. A value may be absent (an item without "=").
using QueryItems = std::vector<std::pair<std::string, std::optional<std::string>>>;

// "name=value&..." with names and values percent-encoded as URL query items: everything
// but letters, digits and -._~!$'()*+,;:@/? is escaped, so "&", "=", "#", "%" and spaces
// are, while "+" is not.
QByteArray encodeQuery(const QueryItems& items);

// The items of a URL's query, percent-decoded, in order; none when the URL is invalid or has
// no query.
QueryItems queryItems(const QUrl& url);

// The URL with the query replaced by the encoded items (no "?" for no items).
QUrl withQuery(QUrl url, const QueryItems& items);

}  // namespace inkslate
