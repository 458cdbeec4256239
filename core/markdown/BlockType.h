#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace inkslate {

// The kind of a paragraph of a note's formatted text.
enum class BlockType {
    paragraph,
    heading1,
    heading2,
    heading3,
    heading4,
    heading5,
    heading6,
    bullet,
    ordered,
    checklist,
    quote,
    code,
    horizontalRule,
};

// Every block type in declaration order.
inline constexpr std::array<BlockType, 13> allBlockTypes = {
    BlockType::paragraph, BlockType::heading1, BlockType::heading2,  BlockType::heading3,
    BlockType::heading4,  BlockType::heading5, BlockType::heading6,  BlockType::bullet,
    BlockType::ordered,   BlockType::checklist, BlockType::quote,    BlockType::code,
    BlockType::horizontalRule,
};

// The stored name of a type ("paragraph", "heading1", ..., "horizontalRule").
std::string_view rawValue(BlockType type);
// The type with that exact stored name, or none.
std::optional<BlockType> blockTypeFromRawValue(std::string_view raw);

// heading1 .. heading5 for levels 1 .. 5; heading6 for every other level.
BlockType headingBlockType(int level);
// 1 .. 6 for the heading types, none for the others.
std::optional<int> headingLevel(BlockType type);
// True for bullet, ordered and checklist.
bool isListItem(BlockType type);

}  // namespace inkslate
