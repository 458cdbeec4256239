/*
 * Models a change as plain values that can be built, compared and edited by hand: a Change holds
 * Ops, and each Op pairs one action variant with an object, a key and its predecessors. The first
 * alternative of a variant is its default and, where the type is ordered, the lowest. Changes come
 * in from storage through Change::from and go back through to_stored; ids travel as text through
 * from_str and to_string.
 */
#pragma once
// The expanded change: every op of a change spelled out with full actor ids, object and
// element references as op ids, and the change's metadata as plain fields.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plait/engine/actor_id.h"
#include "plait/engine/change_hash.h"
#include "plait/engine/obj_type.h"
#include "plait/engine/scalar_value.h"
#include "plait/engine/storage/change.h"

namespace plait::legacy {

// Each error holds the rejected text.
struct InvalidOpId {
  std::string text;
  std::string message() const { return "Invalid OpID: " + text; }
};
struct InvalidObjectId {
  std::string text;
  std::string message() const { return "Invalid object ID: " + text; }
};
struct InvalidElementId {
  std::string text;
  std::string message() const { return "Invalid element ID: " + text; }
};

// Orders by counter first and by actor id only on a tie, so 4@ff comes before 5@ab.
struct OpId {
  std::uint64_t counter = 0;
  ActorId actor;

  static strata::expected<OpId, InvalidOpId> from_str(std::string_view text);
  std::string to_string() const;  // "5@ab"
  OpId increment_by(std::uint64_t n) const { return OpId{counter + n, actor}; }
  // True when other is exactly n counters after this id and by the same actor: 5@ab and 7@ab match
  // for n = 2, 5@ab and 7@cd do not.
  bool delta(const OpId& other, std::uint64_t n) const {
    return actor == other.actor && counter + n == other.counter;
  }
  friend bool operator==(const OpId&, const OpId&) = default;
  friend std::strong_ordering operator<=>(const OpId& a, const OpId& b) {
    if (auto c = a.counter <=> b.counter; c != 0) return c;
    return a.actor <=> b.actor;
  }
};

// Carries no data, so any two compare equal and ordering falls to which alternative an ElementId
// holds.
struct Head {
  friend bool operator==(const Head&, const Head&) = default;
  friend auto operator<=>(const Head&, const Head&) = default;
};
struct Root {
  friend bool operator==(const Root&, const Root&) = default;
  friend auto operator<=>(const Root&, const Root&) = default;
};

// Head before every id (variant order).
struct ElementId {
  std::variant<Head, OpId> v;
  static strata::expected<ElementId, InvalidElementId> from_str(std::string_view text);
  std::string to_string() const;  // "_head" or the op id
  std::optional<ElementId> increment_by(std::uint64_t n) const;
  friend bool operator==(const ElementId&, const ElementId&) = default;
  friend std::strong_ordering operator<=>(const ElementId&, const ElementId&) = default;
};

// Root before every id.
struct ObjectId {
  std::variant<Root, OpId> v;
  static strata::expected<ObjectId, InvalidObjectId> from_str(std::string_view text);
  std::string to_string() const;  // "_root" or the op id
  friend bool operator==(const ObjectId&, const ObjectId&) = default;
  friend std::strong_ordering operator<=>(const ObjectId&, const ObjectId&) = default;
};

// Map keys before sequence keys.
struct Key {
  // A default Key is the map key of the empty string, not the head; a sequence op must set an
  // ElementId.
  std::variant<std::string, ElementId> v;
  std::optional<Key> increment_by(std::uint64_t n) const;
  std::optional<ElementId> as_element_id() const;
  std::optional<OpId> to_opid() const;
  friend bool operator==(const Key&, const Key&) = default;
  friend std::strong_ordering operator<=>(const Key&, const Key&) = default;
};

struct MakeObject {
  ObjType type;
  friend bool operator==(const MakeObject&, const MakeObject&) = default;
};
struct DeleteOp {
  friend bool operator==(const DeleteOp&, const DeleteOp&) = default;
};
struct Increment {
  std::int64_t by = 0;
  friend bool operator==(const Increment&, const Increment&) = default;
};
struct Put {
  ScalarValue value;
  friend bool operator==(const Put&, const Put&) = default;
};
struct MarkBegin {
  bool expand = false;
  std::string name;
  ScalarValue value;
  friend bool operator==(const MarkBegin&, const MarkBegin&) = default;
};
// Has no name or value, so it cannot be paired with its begin from these fields alone.
struct MarkEnd {
  bool expand = false;
  friend bool operator==(const MarkEnd&, const MarkEnd&) = default;
};
using OpType = std::variant<MakeObject, DeleteOp, Increment, Put, MarkBegin, MarkEnd>;

// A default Op creates a map in the root object, so action must be set for anything else.
struct Op {
  OpType action;
  ObjectId obj;
  Key key;
  std::vector<OpId> pred;  // ascending
  bool insert = false;

  std::optional<ScalarValue> primitive_value() const;
  std::optional<std::int64_t> to_i64() const;
  friend bool operator==(const Op&, const Op&) = default;
};

struct Change {
  ActorId actor;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 1;
  std::int64_t timestamp = 0;
  std::optional<std::string> message;
  std::vector<ChangeHash> dependencies;
  // Filled by from and ignored by to_stored, yet part of operator==, so two changes alike in
  // everything but the hash are unequal.
  std::optional<ChangeHash> hash;
  std::vector<Op> ops;
  std::vector<std::uint8_t> extra_bytes;

  // The expansion of a verified stored change.
  static Change from(const storage::Change& stored);
  // The stored form, through the change writer.
  strata::expected<storage::Change, storage::PredOutOfOrder> to_stored() const;
  friend bool operator==(const Change&, const Change&) = default;
};

}  // namespace plait::legacy
