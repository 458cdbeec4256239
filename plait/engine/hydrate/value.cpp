/*
 * Keeps a tree of hydrated maps, lists, texts and scalars up to date by applying patch actions to
 * it in place. Each container's apply handles the actions that fit its kind and returns an error
 * for the rest; an empty optional means the action was applied. An object named by a put or insert
 * enters as an empty container through from_value, so its contents have to be applied to it
 * afterwards. Maps and lists share one counter increment, and the destructor takes nested
 * containers apart with a list instead of recursion.
 */
#include "plait/engine/hydrate/value.h"

#include <type_traits>

#include "plait/engine/patches/patch_debug.h"
#include "strata/wrapping.h"

namespace plait::hydrate {

namespace {

// Adds n to a counter; a non-counter is BadIncrement.
std::optional<HydrateError> increment(Value& v, std::int64_t n) {
  ScalarValue* s = v.scalar_mut();
  if (!s || !s->is(ScalarKind::Counter)) return HydrateError::bad_increment();
  auto& c = s->as_counter_mut();
  // Wraps on overflow, so adding 1 to the largest 64-bit value gives the smallest; a plain signed
  // addition would be undefined there.
  c.current = strata::wrapping_add(c.current, n);
  return std::nullopt;
}

// Moves the maps and lists nested directly in v into out, leaving nulls in their places.
void take_children(Value& v, std::vector<Value>& out) {
  auto take = [&](Value& item) {
    // Scalars and texts hold no nested values, so they can stay and be destroyed with their
    // container.
    if (!item.as_map() && !item.as_list()) return;
    out.push_back(std::move(item));
    item = Value();
  };
  if (Map* m = v.as_map_mut()) {
    for (auto& [key, entry] : m->entries()) take(*entry.value);
  } else if (List* l = v.as_list_mut()) {
    for (std::size_t i = 0; i < l->len(); ++i) take(*l->get_mut(i)->value);
  }
}

}  // namespace

// Letting members destroy each other would use stack for each level of nesting. Here each
// container gives its children to pending before it dies, so when last goes out of scope it holds
// no maps or lists and its own destructor call has nothing to unwind. For a list inside a list
// inside a list, the middle one is taken first, then the innermost.
Value::~Value() {
  if (!as_map() && !as_list()) return;
  std::vector<Value> pending;
  take_children(*this, pending);
  while (!pending.empty()) {
    Value last = std::move(pending.back());
    pending.pop_back();
    take_children(last, pending);
  }
}

// ---- Map ----

const MapValue* Map::get(std::string_view key) const {
  auto it = entries_.find(std::string(key));
  return it == entries_.end() ? nullptr : &it->second;
}

MapValue* Map::get_mut(std::string_view key) {
  auto it = entries_.find(std::string(key));
  return it == entries_.end() ? nullptr : &it->second;
}

void Map::insert(std::string key, Value v, bool conflict) {
  // Replaces both the value and the conflict flag when the key is already there.
  entries_.insert_or_assign(std::move(key), MapValue{std::move(v), conflict});
}

std::optional<HydrateError> Map::apply(TextEncoding enc, patches::PatchAction action) {
  using namespace patches::action;
  if (auto* put = std::get_if<PutMap>(&action)) {
    insert(std::move(put->key), Value::from_value(put->value.value, enc), put->conflict);
    return std::nullopt;
  }
  if (auto* inc = std::get_if<Increment>(&action)) {
    if (!inc->prop.is_map()) return HydrateError::invalid_map_op();
    // An increment needs an existing entry and leaves its conflict flag as it was.
    MapValue* entry = get_mut(inc->prop.key());
    if (!entry) return HydrateError::invalid_key(inc->prop.key());
    return increment(*entry->value, inc->value);
  }
  if (auto* del = std::get_if<DeleteMap>(&action)) {
    // Erasing an absent key does nothing and still counts as success, unlike an increment of one.
    entries_.erase(del->key);
    return std::nullopt;
  }
  return HydrateError::invalid_map_op();
}

// ---- List ----

void List::push(Value v, bool conflict) { items_.push(ListValue{std::move(v), {}, conflict}); }

std::optional<HydrateError> List::apply(TextEncoding enc, patches::PatchAction action) {
  using namespace patches::action;
  if (auto* put = std::get_if<PutSeq>(&action)) {
    ListValue* item = items_.get_mut(put->index);
    if (!item) return HydrateError::invalid_index(put->index);
    *item = ListValue{Value::from_value(put->value.value, enc), {}, put->conflict};
    return std::nullopt;
  }
  if (auto* ins = std::get_if<Insert>(&action)) {
    // An index equal to the length is allowed and appends. The check precedes the loop, so a bad
    // index inserts nothing.
    if (ins->index > len()) return HydrateError::invalid_index(ins->index);
    std::size_t at = ins->index;
    // Advancing at keeps the values in their given order: inserting x, y at 1 into [a, b] gives
    // [a, x, y, b].
    for (auto& v : ins->values)
      items_.insert(at++, ListValue{Value::from_value(v.value, enc), {}, v.conflict});
    return std::nullopt;
  }
  if (auto* inc = std::get_if<Increment>(&action)) {
    if (inc->prop.is_map()) return HydrateError::invalid_list_op();
    ListValue* item = items_.get_mut(inc->prop.index());
    if (!item) return HydrateError::invalid_index(inc->prop.index());
    return increment(*item->value, inc->value);
  }
  if (auto* del = std::get_if<DeleteSeq>(&action)) {
    // Testing the index first keeps len() - index from wrapping, and subtracting avoids an index +
    // length that could overflow. With 5 items and index 3, a length of 2 passes and 3 fails,
    // before any item is removed.
    if (del->index > len() || del->length > len() - del->index)
      return HydrateError::invalid_index(del->index);
    // Later items move down after each removal, so the same index is removed every time.
    for (std::size_t i = 0; i < del->length; ++i) items_.remove(del->index);
    return std::nullopt;
  }
  return HydrateError::invalid_list_op();
}

// ---- Text ----

std::optional<HydrateError> Text::apply(patches::PatchAction action) {
  using namespace patches::action;
  if (auto* splice = std::get_if<SpliceText>(&action)) {
    // The encoding is compared before the index, since an index only has meaning in the encoding
    // it was counted in.
    if (splice->value.which() != value_.which()) return HydrateError::invalid_encoding();
    if (splice->index > value_.len()) return HydrateError::invalid_index(splice->index);
    if (value_.splice_text_value(splice->index, splice->value))
      return HydrateError::invalid_encoding();
    return std::nullopt;
  }
  if (auto* del = std::get_if<DeleteSeq>(&action)) {
    const std::size_t n = value_.len();
    // The same bounds rule as for a list, tested before the first removal so that a failure leaves
    // the text whole.
    if (del->index > n || del->length > n - del->index)
      return HydrateError::invalid_index(del->index);
    for (std::size_t i = 0; i < del->length; ++i) value_.remove(del->index);
    return std::nullopt;
  }
  return HydrateError::invalid_text_op(patches::debug(action));
}

// ---- Value ----

Value::Value(const std::unordered_map<std::string, Value>& m) : v_(Map{}) {
  // Plain values bring no conflict information, so each entry starts unconflicted.
  for (const auto& [k, v] : m) std::get<Map>(v_).insert(k, v, false);
}

Value::Value(const std::vector<Value>& l) : v_(List{}) {
  for (const auto& v : l) std::get<List>(v_).push(v, false);
}

Value Value::empty_object(ObjType t, TextEncoding enc) {
  switch (t) {
    case ObjType::Map:
    case ObjType::Table:
      return map();
    case ObjType::List:
      return Value(List{});
    case ObjType::Text:
      break;
  }
  return text(enc, "");
}

Value Value::from_value(const plait::Value& v, TextEncoding enc) {
  if (v.is_object()) return empty_object(v.obj_type(), enc);
  return Value(v.scalar());
}

// A table is held as a map, so one that came in through from_value goes out as ObjType::Map.
plait::Value Value::to_value() const {
  // The numbers follow the order of the variant's alternatives: scalar, map, list, then text.
  // Reordering them would make these cases return the wrong type.
  switch (v_.index()) {
    case 0:
      return plait::Value(std::get<ScalarValue>(v_));
    case 1:
      return plait::Value(ObjType::Map);
    case 2:
      return plait::Value(ObjType::List);
    default:
      return plait::Value(ObjType::Text);
  }
}

std::string Value::debug() const {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ScalarValue>) {
          return "Scalar(" + x.debug() + ")";
        } else if constexpr (std::is_same_v<T, Map>) {
          std::string out;
          for (const auto& [k, e] : x.entries())
            out += (out.empty() ? "" : ", ") + std::string("\"") + k + "\": MapValue { value: " +
                   e.value->debug() + ", conflict: " + (e.conflict ? "true" : "false") + " }";
          return "Map({" + out + "})";
        } else if constexpr (std::is_same_v<T, List>) {
          // A list holding one empty list prints as List([ListValue { value: List([]), marks: {},
          // conflict: false }]).
          std::string out;
          for (std::size_t i = 0; i < x.len(); ++i) {
            const ListValue* e = x.get(i);
            out += (i ? ", " : "") + std::string("ListValue { value: ") + e->value->debug() +
                   ", marks: {}, conflict: " + (e->conflict ? "true" : "false") + " }";
          }
          return "List([" + out + "])";
        } else {
          return "Text(Text { value: \"" + x.to_string() + "\", marks: {} })";
        }
      },
      v_);
}

}  // namespace plait::hydrate
