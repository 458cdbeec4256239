/*
 * Converts changes between the stored form, with its numeric action codes and actor indexes, and
 * an expanded form with full actor ids, and parses and prints the textual ids. The from_str
 * methods share parse_op_id, with the sentinels _head and _root matched before it. Change::from
 * and Change::to_stored are mirror mappings, so an action added to one needs its code in the
 * other.
 */
#include "plait/engine/legacy/expanded_change.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "strata/check.h"

namespace plait::legacy {

namespace {

// Accepts a decimal counter, one '@' and a hex actor, as in 5@ab; a single leading '+' is allowed,
// so +5@ab reads as the same id, but an empty counter or a second '@' gives nothing.
std::optional<OpId> parse_op_id(std::string_view text) {
  const auto at = text.find('@');
  if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return std::nullopt;
  std::string_view number = text.substr(0, at);
  if (!number.empty() && number[0] == '+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::uint64_t counter = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a digit 5 gives exactly 2^64-1 and passes, while for 6 the
    // limit drops to 1844674407370955160 and the text is refused.
    if (counter > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    counter = counter * 10 + digit;
  }
  auto actor = ActorId::from_hex(text.substr(at + 1));
  if (!actor) return std::nullopt;
  return OpId{counter, std::move(*actor)};
}

}  // namespace

strata::expected<OpId, InvalidOpId> OpId::from_str(std::string_view text) {
  auto id = parse_op_id(text);
  if (!id) return strata::unexpected(InvalidOpId{std::string(text)});
  return std::move(*id);
}

std::string OpId::to_string() const { return std::to_string(counter) + "@" + actor.to_hex_string(); }

strata::expected<ElementId, InvalidElementId> ElementId::from_str(std::string_view text) {
  if (text == "_head") return ElementId{Head{}};
  auto id = parse_op_id(text);
  if (!id) return strata::unexpected(InvalidElementId{std::string(text)});
  return ElementId{std::move(*id)};
}

std::string ElementId::to_string() const {
  if (const auto* id = std::get_if<OpId>(&v)) return id->to_string();
  return "_head";
}

// The head has no counter to advance, so it gives nothing rather than staying the head.
std::optional<ElementId> ElementId::increment_by(std::uint64_t n) const {
  if (const auto* id = std::get_if<OpId>(&v)) return ElementId{id->increment_by(n)};
  return std::nullopt;
}

strata::expected<ObjectId, InvalidObjectId> ObjectId::from_str(std::string_view text) {
  if (text == "_root") return ObjectId{Root{}};
  auto id = parse_op_id(text);
  if (!id) return strata::unexpected(InvalidObjectId{std::string(text)});
  return ObjectId{std::move(*id)};
}

std::string ObjectId::to_string() const {
  if (const auto* id = std::get_if<OpId>(&v)) return id->to_string();
  return "_root";
}

std::optional<Key> Key::increment_by(std::uint64_t n) const {
  if (const auto* e = std::get_if<ElementId>(&v))
    if (auto next = e->increment_by(n)) return Key{std::move(*next)};
  return std::nullopt;
}

std::optional<ElementId> Key::as_element_id() const {
  if (const auto* e = std::get_if<ElementId>(&v)) return *e;
  return std::nullopt;
}

// Gives nothing both for a map key and for the head, so an empty result alone does not tell the
// two apart.
std::optional<OpId> Key::to_opid() const {
  if (const auto* e = std::get_if<ElementId>(&v))
    if (const auto* id = std::get_if<OpId>(&e->v)) return *id;
  return std::nullopt;
}

// Also the value to_stored writes; object creation, deletion and mark ends have none and are
// stored with null.
std::optional<ScalarValue> Op::primitive_value() const {
  if (const auto* p = std::get_if<Put>(&action)) return p->value;
  if (const auto* i = std::get_if<Increment>(&action)) return ScalarValue::int_(i->by);
  if (const auto* m = std::get_if<MarkBegin>(&action)) return m->value;
  return std::nullopt;
}

std::optional<std::int64_t> Op::to_i64() const {
  const auto v = primitive_value();
  if (!v) return std::nullopt;
  switch (v->kind()) {
    case ScalarKind::Int:
    case ScalarKind::Timestamp:
      return v->as_int();
    case ScalarKind::Uint:
      return static_cast<std::int64_t>(v->as_uint());
    case ScalarKind::Counter:
      return v->as_counter().current;
    case ScalarKind::F64: {
      // Converting a NaN or an out-of-range double to an integer is undefined, so these are
      // settled first: NaN gives 0 and the ends saturate. The upper literal rounds to 2^63 as a
      // double, so >= catches the first value that does not fit; 2.9 truncates to 2.
      const double d = v->as_f64();
      if (std::isnan(d)) return 0;
      if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
      if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

Change Change::from(const storage::Change& stored) {
  STRATA_CHECK(stored.verified(), "a verified change is expanded");
  // Index 0 is the author and the other actors follow from 1, matching the actor indexes in the
  // stored ops.
  std::vector<ActorId> actors{stored.actor()};
  actors.insert(actors.end(), stored.other_actors().begin(), stored.other_actors().end());
  auto id_of = [&](plait::OpId id) {
    STRATA_CHECK(id.actor < actors.size(), "actor index within the change");
    return OpId{id.counter, actors[id.actor]};
  };
  Change c;
  c.actor = stored.actor();
  c.seq = stored.seq();
  c.start_op = stored.start_op();
  c.timestamp = stored.timestamp();
  c.message = stored.message();
  c.dependencies = stored.dependencies();
  c.hash = stored.hash();
  c.extra_bytes.assign(stored.extra_bytes().begin(), stored.extra_bytes().end());
  auto it = stored.iter_ops();
  for (;;) {
    // The outer result is the decode status; the inner one is empty after the last op.
    auto next = it.next();
    STRATA_CHECK(next.has_value(), "a verified change decodes");
    if (!*next) break;
    const storage::StoredOp& s = **next;
    Op op;
    switch (s.action) {
      case 0: op.action = MakeObject{ObjType::Map}; break;
      case 1: op.action = Put{s.val}; break;
      case 2: op.action = MakeObject{ObjType::List}; break;
      case 3: op.action = DeleteOp{}; break;
      case 4: op.action = MakeObject{ObjType::Text}; break;
      case 5:
        op.action = Increment{s.val.is(ScalarKind::Int) ? s.val.as_int()
                                                        : static_cast<std::int64_t>(s.val.as_uint())};
        break;
      case 6: op.action = MakeObject{ObjType::Table}; break;
      default:
        STRATA_CHECK(s.action == 7, "verified action code");
        // Begin and end share code 7; only the presence of a name tells them apart.
        if (s.mark_name) op.action = MarkBegin{s.expand, *s.mark_name, s.val};
        else op.action = MarkEnd{s.expand};
    }
    op.obj = s.obj.is_root() ? ObjectId{Root{}} : ObjectId{id_of(s.obj.id)};
    if (const auto* m = std::get_if<std::string>(&s.key)) {
      op.key = Key{*m};
    } else {
      const ElemId e = std::get<ElemId>(s.key);
      op.key = e.is_head() ? Key{ElementId{Head{}}} : Key{ElementId{id_of(e.id)}};
    }
    for (const auto& p : s.pred) op.pred.push_back(id_of(p));
    // Stored ids carry actor indexes, whose order need not be that of the actor ids, so pred is
    // sorted again after expansion to keep it ascending.
    std::sort(op.pred.begin(), op.pred.end());
    op.insert = s.insert;
    c.ops.push_back(std::move(op));
  }
  return c;
}

// The hash field is not passed on, so a hash set by hand has no effect on the stored form; a
// refused pred order comes back as the error.
strata::expected<storage::Change, storage::PredOutOfOrder> Change::to_stored() const {
  auto authored = [](const OpId& id) { return storage::AuthoredId{id.counter, id.actor}; };
  std::vector<storage::AuthoredOp> out;
  for (const Op& op : ops) {
    storage::AuthoredOp a;
    // A root object leaves a.obj at its default.
    if (const auto* id = std::get_if<OpId>(&op.obj.v)) a.obj = authored(*id);
    if (const auto* m = std::get_if<std::string>(&op.key.v)) {
      a.key = *m;
    } else {
      const auto& e = std::get<ElementId>(op.key.v);
      if (const auto* id = std::get_if<OpId>(&e.v)) a.key = authored(*id);
      else a.key = storage::ListHead{};
    }
    a.insert = op.insert;
    struct Code {
      storage::AuthoredOp& a;
      void operator()(const MakeObject& m) const {
        a.action = m.type == ObjType::Map ? 0 : m.type == ObjType::List ? 2 : m.type == ObjType::Text ? 4 : 6;
      }
      void operator()(const DeleteOp&) const { a.action = 3; }
      void operator()(const Increment&) const { a.action = 5; }
      void operator()(const Put&) const { a.action = 1; }
      void operator()(const MarkBegin& m) const {
        a.action = 7;
        a.expand = m.expand;
        a.mark_name = m.name;
      }
      void operator()(const MarkEnd& m) const {
        a.action = 7;
        a.expand = m.expand;
      }
    };
    std::visit(Code{a}, op.action);
    a.val = op.primitive_value().value_or(ScalarValue::null());
    for (const auto& p : op.pred) a.pred.push_back(authored(p));
    out.push_back(std::move(a));
  }
  return storage::encode_change_chunk(
      storage::ChangeMeta{actor, seq, start_op, timestamp, message, dependencies, extra_bytes}, out);
}

}  // namespace plait::legacy
