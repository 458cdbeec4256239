/*
 * Finds a request's field by scanning in order, so of duplicates the first wins.
 */
#include "sync/client/HttpRequest.h"

namespace inkslate {

std::optional<QByteArray> HttpRequest::header(const QByteArray& name) const {
    for (const auto& [field, value] : headers) {
        if (field.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}

}  // namespace inkslate
