#pragma once

#include <variant>

#include "core/markdown/BlockType.h"
#include "core/markdown/InlineStyle.h"

namespace inkslate {

// What a button of the inline toolbar does: toggle an inline style over the selection, or
// give the selected paragraphs a block type (the same type again makes them plain).
using ToolbarAction = std::variant<InlineStyle, BlockType>;

}  // namespace inkslate
