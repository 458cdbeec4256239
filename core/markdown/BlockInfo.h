#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/markdown/BlockType.h"
#include "platform/AttributedString.h"

namespace inkslate {

// The block attributes of one paragraph. The default value is the plain paragraph.
struct BlockInfo {
    BlockType type = BlockType::paragraph;
    std::int64_t depth = 0;  // list nesting, 0 = top level
    bool checked = false;
    std::optional<std::string> codeLanguage;

    BlockInfo() = default;
    BlockInfo(BlockType type, std::int64_t depth = 0, bool checked = false,
              std::optional<std::string> codeLanguage = std::nullopt)
        : type(type), depth(depth), checked(checked), codeLanguage(std::move(codeLanguage)) {}

    // Reads each field on its own: an unknown or ill-typed value gives that field's default.
    // The depth is taken as stored, without clamping; an empty language stays empty text.
    explicit BlockInfo(const Attributes& attributes);

    // The paragraph attributes of this record (BlockKeys::attributes of its fields).
    Attributes attributes() const;

    bool operator==(const BlockInfo&) const = default;
};

// The block attributes of the paragraph holding index. An empty text, and an index in the
// empty last paragraph of a text ending in a newline, give the plain paragraph; an index past
// the end of any other text reads the last character.
BlockInfo blockInfo(const AttributedString& text, std::size_t index);

}  // namespace inkslate
