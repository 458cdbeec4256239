#pragma once
// TxRun: the characters one text splice inserts one after another, kept as one record rather
// than an op each (a pasted megabyte would otherwise cost a few hundred bytes per character).
// Element i has id first + i, goes on row pos + i, follows element i - 1 (the first follows
// key), and holds the i-th piece of text: an insert of a string, without predecessors.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "plait/engine/obj_type.h"
#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/op_record.h"
#include "plait/engine/text_encoding.h"

namespace plait::op_set2 {

struct TxRun {
  OpId first;
  ObjId obj;
  ElemId key;
  std::shared_ptr<const std::vector<std::uint8_t>> text;
  std::vector<std::uint32_t> ends;  // where each element's piece of text ends
  std::uint64_t pos = 0;            // the first element's row
  std::uint64_t index = 0;          // where the run went, in text units
  ObjType obj_type = ObjType::Text;

  std::size_t size() const { return ends.size(); }
  OpId id(std::size_t i) const { return OpId{static_cast<std::uint32_t>(first.counter + i), first.actor}; }
  // The element element i follows.
  ElemId key_of(std::size_t i) const { return i == 0 ? key : ElemId{id(i - 1)}; }
  std::size_t begin_of(std::size_t i) const { return i == 0 ? 0 : ends[i - 1]; }
  std::string_view piece(std::size_t i) const {
    return {reinterpret_cast<const char*>(text->data()) + begin_of(i), ends[i] - begin_of(i)};
  }
  // Element i's width in text units.
  std::uint64_t width(std::size_t i, TextEncoding enc) const {
    const std::size_t len = ends[i] - begin_of(i);
    switch (enc) {
      case TextEncoding::UnicodeCodePoint:
        return 1;
      case TextEncoding::Utf8CodeUnit:
        return len;
      case TextEncoding::Utf16CodeUnit:
        return len == 4 ? 2 : 1;
      case TextEncoding::GraphemeCluster:
        break;
    }
    return plait::width(enc, piece(i));
  }
  // Element i as an op of its own.
  TxOp op(std::size_t i) const {
    TxOp op;
    op.id = id(i);
    op.obj = obj;
    op.key = key_of(i);
    op.insert = true;
    op.action = Action::Set;
    op.value = ScalarValue::str_in(text, begin_of(i), ends[i] - begin_of(i));
    op.pos = pos + i;
    op.obj_type = obj_type;
    return op;
  }
};

}  // namespace plait::op_set2
