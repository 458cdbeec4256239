/*
 * Derives from an op's action, value and successors what the index columns hold for it: mark
 * entry, created object, width and visibility. OpSet::elem_width weighs stored rows through the
 * same base_width_of, so records and rows agree.
 */
#include "plait/engine/op_set2/op_record.h"

#include <algorithm>

namespace plait::op_set2 {

std::uint64_t placeholder_width(TextEncoding enc) {
  // U+FFFC takes three bytes in UTF-8 but is a single code point and a single UTF-16 unit.
  return enc == TextEncoding::Utf8CodeUnit ? 3 : 1;
}

std::optional<MarkIndexEntry> OpFields::mark_index() const {
  if (action != Action::Mark) return std::nullopt;
  if (mark_name) return MarkIndexEntry::start(id, MarkData{*mark_name, value.to_public()});
  // A mark without a name is an end: counter 8 closes the begin with counter 7 of the same actor,
  // so the pair needs consecutive counters.
  return MarkIndexEntry::end(OpId{id.counter - 1, id.actor});
}

std::optional<ObjType> made_obj_type(Action action) {
  switch (action) {
    case Action::MakeMap:
      return ObjType::Map;
    case Action::MakeList:
      return ObjType::List;
    case Action::MakeText:
      return ObjType::Text;
    // A table is an object like the others: its id resolves and its keys read and write as a
    // map's do.
    case Action::MakeTable:
      return ObjType::Table;
    default:
      return std::nullopt;
  }
}

std::optional<ObjInfo> OpFields::obj_info() const {
  const auto type = made_obj_type(action);
  if (!type) return std::nullopt;
  return ObjInfo{obj, *type};
}

std::uint64_t base_width_of(Action action, const ScalarValue& value, bool text_units, TextEncoding enc) {
  // Tested before the unit kind, so a mark weighs 0 in a list too.
  if (action == Action::Mark) return 0;
  if (!text_units) return 1;
  if (value.is(ScalarKind::Str)) return width(enc, value.as_str());
  return placeholder_width(enc);
}

std::uint64_t OpFields::base_width(bool text_units, TextEncoding enc) const {
  return base_width_of(action, value, text_units, enc);
}

bool ChangeOp::visible() const {
  if (action == Action::Delete || action == Action::Increment) return false;
  // No successors means visible; increments, even by 0, keep the op visible, while one successor
  // without an amount hides it.
  return std::all_of(succ_entries.begin(), succ_entries.end(),
                     [](const SuccEntry& s) { return s.inc.has_value(); });
}

}  // namespace plait::op_set2
