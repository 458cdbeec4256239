/*
 * Converts between stored block attributes and a plain value, and reads that value at a text
 * position. A key whose lookup yields null leaves its field at the default.
 */
#include "core/BlockInfo.h"

#include <algorithm>

#include "core/AttributeKeys.h"
#include "core/BlockKeys.h"

namespace inkslate {

BlockInfo::BlockInfo(const Attributes& attributes) {
    if (const auto* raw = attributeAs<std::string>(attributes, ikBlock))
        type = blockTypeFromRawValue(*raw).value_or(BlockType::paragraph);
    if (const auto* value = attributeAs<std::int64_t>(attributes, ikDepth)) depth = *value;
    if (const auto* value = attributeAs<bool>(attributes, ikChecked)) checked = *value;
    if (const auto* value = attributeAs<std::string>(attributes, ikCodeLanguage)) codeLanguage = *value;
}

Attributes BlockInfo::attributes() const {
    return BlockKeys::attributes(type, depth, checked, codeLanguage);
}

BlockInfo blockInfo(const AttributedString& text, std::size_t index) {
    if (text.empty()) return {};
    // Past a final newline lies a new, empty line, so defaults apply. Otherwise an index at the
    // end reads the last character: in "ab", 2 becomes 1.
    if (index >= text.length() && text.string().back() == u'\n') return {};
    return BlockInfo(text.attributes(std::min(index, text.length() - 1)));
}

}  // namespace inkslate
