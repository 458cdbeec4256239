#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/markdown/AttributeKeys.h"
#include "core/markdown/BlockType.h"
#include "platform/AttributeValue.h"

namespace inkslate {

// The paragraph attributes of the block model.
namespace BlockKeys {

// The four paragraph keys. Replacing a paragraph's block removes exactly these over the
// paragraph and adds the new block's attributes.
inline constexpr std::array<const char*, 4> all = {ikBlock, ikDepth, ikChecked, ikCodeLanguage};

// The deepest list nesting level stored under ikDepth.
inline constexpr std::int64_t maxDepth = 5;

// The attributes of a paragraph: ikBlock always; ikDepth = min(depth, 5) for a list item of
// depth 1 or more; ikChecked for a checked checklist item; otherwise ikCodeLanguage for a code
// paragraph with a non-empty language.
Attributes attributes(BlockType type, std::int64_t depth = 0, bool checked = false,
                      const std::optional<std::string>& codeLanguage = std::nullopt);

}  // namespace BlockKeys

}  // namespace inkslate
