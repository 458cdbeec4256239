#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace inkslate {

// The kind of a synchronised document. The raw values are what the sync service stores.
enum class DocType { note, workspace };

// "note" or "workspace".
std::string_view rawValue(DocType type);
// The kind named by exactly "note" or "workspace"; nothing for any other text.
std::optional<DocType> docTypeFromRawValue(std::string_view raw);

}  // namespace inkslate
