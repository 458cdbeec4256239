/*
 * Builds a paragraph's attributes from its type, leaving out fields that the type does not use.
 */
#include "core/markdown/BlockKeys.h"

#include <algorithm>

namespace inkslate::BlockKeys {

Attributes attributes(BlockType type, std::int64_t depth, bool checked,
                      const std::optional<std::string>& codeLanguage) {
    Attributes result;
    result.emplace(ikBlock, std::string(rawValue(type)));
    // Depth 7 is stored as 5; zero or a negative depth stores no key, which BlockInfo reads back
    // as 0.
    if (isListItem(type) && depth > 0) result.emplace(ikDepth, std::min(depth, maxDepth));
    if (type == BlockType::checklist && checked) {
        result.emplace(ikChecked, true);
    } else if (type == BlockType::code && codeLanguage && !codeLanguage->empty()) {
        result.emplace(ikCodeLanguage, *codeLanguage);
    }
    return result;
}

}  // namespace inkslate::BlockKeys
