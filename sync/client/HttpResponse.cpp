/*
 * Finds an answer's field by scanning in order; a missing one gives none.
 */
#include "sync/client/HttpResponse.h"

namespace inkslate {

std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const {
    for (const auto& [field, value] : headers) {
        if (field.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}

}  // namespace inkslate
