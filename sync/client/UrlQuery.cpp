/*
 * Writes and reads URL query strings as ordered name and value pairs, keeping an item without "="
 * apart from one with an empty value.
 */
#include "sync/client/UrlQuery.h"

namespace inkslate {

namespace {

QByteArray encodeComponent(const std::string& text) {
    // Sub-delimiters and ":@/?" may stand in a query; "&" and "=" separate items.
    static const QByteArray allowed = "!$'()*+,;:@/?";
    return QByteArray::fromStdString(text).toPercentEncoding(allowed);
}

}  // namespace

QByteArray encodeQuery(const QueryItems& items) {
    QByteArray query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty()) query += '&';
        query += encodeComponent(name);
        // {"a", "1&2"} and {"b", nullopt} come out as a=1%262&b, while an empty value would keep
        // its "=".
        if (value) {
            query += '=';
            query += encodeComponent(*value);
        }
    }
    return query;
}

QueryItems queryItems(const QUrl& url) {
    QueryItems items;
    if (!url.isValid() || !url.hasQuery()) return items;
    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    // Split while still encoded: a %26 inside a value must not part two items.
    for (const QByteArray& part : query.split('&')) {
        // Only the first "=" divides, so a=b=c gives the value b=c.
        const qsizetype equals = part.indexOf('=');
        if (equals < 0) {
            items.emplace_back(QByteArray::fromPercentEncoding(part).toStdString(), std::nullopt);
        } else {
            items.emplace_back(QByteArray::fromPercentEncoding(part.left(equals)).toStdString(),
                               QByteArray::fromPercentEncoding(part.mid(equals + 1)).toStdString());
        }
    }
    return items;
}

QUrl withQuery(QUrl url, const QueryItems& items) {
    if (items.empty()) {
        // A null string removes the query; an empty one would leave a bare "?".
        url.setQuery(QString());
        return url;
    }
    url.setQuery(QString::fromLatin1(encodeQuery(items)), QUrl::StrictMode);
    return url;
}

}  // namespace inkslate
