/*
 * Maps block types to stored names and heading levels, and back. The names stand only in rawValue;
 * the reverse lookup searches it through allBlockTypes, so a new type needs an entry in both to be
 * read back.
 */
#include "core/markdown/BlockType.h"

namespace inkslate {

std::string_view rawValue(BlockType type) {
    switch (type) {
        case BlockType::paragraph: return "paragraph";
        case BlockType::heading1: return "heading1";
        case BlockType::heading2: return "heading2";
        case BlockType::heading3: return "heading3";
        case BlockType::heading4: return "heading4";
        case BlockType::heading5: return "heading5";
        case BlockType::heading6: return "heading6";
        case BlockType::bullet: return "bullet";
        case BlockType::ordered: return "ordered";
        case BlockType::checklist: return "checklist";
        case BlockType::quote: return "quote";
        case BlockType::code: return "code";
        case BlockType::horizontalRule: return "horizontalRule";
    }
    // Reached only by a value that is no enumerator, since each declared type returns above.
    return "paragraph";
}

std::optional<BlockType> blockTypeFromRawValue(std::string_view raw) {
    // The match is exact, case included: "Heading1" gives none, which BlockInfo then reads as a
    // paragraph.
    for (BlockType type : allBlockTypes)
        if (rawValue(type) == raw) return type;
    return std::nullopt;
}

BlockType headingBlockType(int level) {
    switch (level) {
        case 1: return BlockType::heading1;
        case 2: return BlockType::heading2;
        case 3: return BlockType::heading3;
        case 4: return BlockType::heading4;
        case 5: return BlockType::heading5;
        // Levels below 1 land here too, so level 0 comes back from headingLevel as 6.
        default: return BlockType::heading6;
    }
}

std::optional<int> headingLevel(BlockType type) {
    switch (type) {
        case BlockType::heading1: return 1;
        case BlockType::heading2: return 2;
        case BlockType::heading3: return 3;
        case BlockType::heading4: return 4;
        case BlockType::heading5: return 5;
        case BlockType::heading6: return 6;
        default: return std::nullopt;
    }
}

bool isListItem(BlockType type) {
    // BlockKeys::attributes stores a depth only for these types; one left out here would lose its
    // nesting when written.
    return type == BlockType::bullet || type == BlockType::ordered || type == BlockType::checklist;
}

}  // namespace inkslate
