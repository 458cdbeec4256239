/*
 * Converts between a paragraph's stored attributes and a typed record. Reading takes each field
 * whatever the block type, while writing goes through BlockKeys, which drops fields the type does
 * not use, so a round trip can lose them.
 */
#include "core/markdown/BlockInfo.h"

#include <algorithm>

#include "core/markdown/AttributeKeys.h"
#include "core/markdown/BlockKeys.h"

namespace inkslate {

BlockInfo::BlockInfo(const Attributes& attributes) {
    // One pass over the attributes: this runs for every paragraph the writer writes.
    for (const auto& [key, value] : attributes) {
        std::string_view name = key;
        // As a view, the name is compared with the key constants by content, not by address.
        if (name == ikBlock) {
            if (const auto* raw = std::get_if<std::string>(&value))
                type = blockTypeFromRawValue(*raw).value_or(BlockType::paragraph);
        } else if (name == ikDepth) {
            if (const auto* number = std::get_if<std::int64_t>(&value)) depth = *number;
        } else if (name == ikChecked) {
            if (const auto* flag = std::get_if<bool>(&value)) checked = *flag;
        } else if (name == ikCodeLanguage) {
            if (const auto* language = std::get_if<std::string>(&value)) codeLanguage = *language;
        }
    }
}

Attributes BlockInfo::attributes() const {
    return BlockKeys::attributes(type, depth, checked, codeLanguage);
}

BlockInfo blockInfo(const AttributedString& text, std::size_t index) {
    if (text.empty()) return {};
    // In "a\n", index 2 lies in the empty last paragraph, but index 1 reads the newline, which
    // carries its paragraph's attributes.
    if (index >= text.length() && text.string().back() == u'\n') return {};
    // The empty check above keeps length() - 1 from wrapping around.
    return BlockInfo(text.attributes(std::min(index, text.length() - 1)));
}

}  // namespace inkslate
