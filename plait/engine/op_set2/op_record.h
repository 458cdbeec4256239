#pragma once
// The op records that enter the op columns: a transaction's op (TxOp, never with successors)
// and an op of a change being applied in a batch (ChangeOp). Each answers what the columns
// store and what the index columns derive from it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "plait/engine/obj_type.h"
#include "plait/engine/op_id.h"
#include "plait/engine/op_set/mark_index.h"
#include "plait/engine/op_set2/action.h"
#include "plait/engine/op_set2/scalar_value.h"
#include "plait/engine/text_encoding.h"

namespace plait::op_set2 {

struct TxRun;

// An op's key: a map key, or the sequence element it refers to (the head is (0, 0)).
using Key = std::variant<std::string, ElemId>;

struct SuccEntry {
  OpId id;
  std::optional<std::int64_t> inc;  // the amount when the successor increments this op's counter
  friend bool operator==(const SuccEntry&, const SuccEntry&) = default;
};

struct ObjInfo {
  ObjId parent;
  ObjType obj_type = ObjType::Map;
  friend bool operator==(const ObjInfo&, const ObjInfo&) = default;
};

// The fields both records share, with the answers that do not depend on the record kind.
struct OpFields {
  OpId id;
  ObjId obj;
  Key key = std::string();
  bool insert = false;
  Action action = Action::Set;
  bool expand = false;
  ScalarValue value;
  std::optional<std::string> mark_name;
  std::vector<OpId> pred;

  // A begin names its own id and carries its data; an end names the begin (counter - 1).
  std::optional<MarkIndexEntry> mark_index() const;
  // For MakeMap, MakeList and MakeText: the created object's parent and type.
  std::optional<ObjInfo> obj_info() const;
  // Width in a sequence: 1 in a list; in text 0 for a mark, the string's width, else U+FFFC's.
  std::uint64_t base_width(bool text_units, TextEncoding enc) const;
};

struct TxOp : OpFields {
  // Where it was made: the visible index for a sequence op (0 for a map key or a splice's run),
  // the row it went in, and the type of its object. A silent op is not logged.
  std::uint64_t index = 0;
  std::uint64_t pos = 0;
  bool silent = false;
  ObjType obj_type = ObjType::Map;

  std::vector<SuccEntry> succ() const { return {}; }
  bool visible() const { return action != Action::Increment; }
  bool top() const { return visible(); }
  // An increment is never visible and so weighs nothing.
  std::uint64_t width(bool text_units, TextEncoding enc) const {
    return visible() ? base_width(text_units, enc) : 0;
  }
};

struct ChangeOp : OpFields {
  std::vector<SuccEntry> succ_entries;
  std::optional<std::uint64_t> pos;  // row before which the batch places it
  std::uint64_t ordinal = 0;         // orders ops placed at the same row
  bool superseded = false;           // a later visible op of the same key hides it
  // Set when this insert leads a received run of characters (whose ids are in the change's
  // op ids, not yet in the document's): the op stands for every element of the run, which no
  // other op of the batch names but an insert after its last one. Its own fields are those of
  // the first element.
  std::shared_ptr<const TxRun> run;

  const std::vector<SuccEntry>& succ() const { return succ_entries; }
  bool visible() const;
  bool top() const { return !superseded && visible(); }
  std::uint64_t width(bool text_units, TextEncoding enc) const {
    return visible() ? base_width(text_units, enc) : 0;
  }
};

// The width of U+FFFC, which stands for every non-string element in text.
std::uint64_t placeholder_width(TextEncoding enc);
// The type of the object a make action creates; nothing for any other action.
std::optional<ObjType> made_obj_type(Action action);
// OpFields::base_width of an op with that action and value.
std::uint64_t base_width_of(Action action, const ScalarValue& value, bool text_units, TextEncoding enc);

}  // namespace plait::op_set2
