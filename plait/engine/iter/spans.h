#pragma once
// The spans of a text object at a clock (now, without one): runs of text, each with the marks
// in force over it (a later mark of a name overrides an earlier one; a null value lifts it),
// split where those change, and blocks, the maps embedded in the text.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "plait/engine/clock.h"
#include "plait/engine/hydrate/value.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/patches/patch.h"

namespace plait::iter {

struct TextRun {
  std::string text;
  patches::SharedMarkSet marks;  // none when no mark is in force
};

// A map embedded in the text, with its content as of the walk's clock.
struct Block {
  ObjId obj;
  std::uint64_t index = 0;  // in the text's units
  hydrate::Map map;
};

using Span = std::variant<TextRun, Block>;

std::vector<Span> spans(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock);

}  // namespace plait::iter
