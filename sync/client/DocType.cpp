/*
 * Converts DocType to text and back; a kind missing from rawValue's test would be written as
 * "workspace".
 */
#include "sync/client/DocType.h"

namespace inkslate {

std::string_view rawValue(DocType type) {
    return type == DocType::note ? "note" : "workspace";
}

std::optional<DocType> docTypeFromRawValue(std::string_view raw) {
    if (raw == "note") return DocType::note;
    if (raw == "workspace") return DocType::workspace;
    return std::nullopt;
}

}  // namespace inkslate
