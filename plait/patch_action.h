#pragma once
// PatchAction: what one patch says changed, one of eight kinds. Texts in it compare by canonical
// equivalence, as everywhere at the interface.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "plait/canonical_text.h"
#include "plait/delete_seq.h"
#include "plait/mark.h"
#include "plait/obj_id.h"
#include "plait/prop.h"
#include "plait/value.h"

namespace inkslate::plait {

class PatchAction {
 public:
  // The object's key or index now holds the value.
  struct Put {
    ObjId obj;
    Prop prop;
    Value value;
    friend bool operator==(const Put&, const Put&) = default;
  };
  // The values were inserted into the list at index, in order.
  struct Insert {
    ObjId obj;
    std::uint64_t index;
    std::vector<Value> values;
    friend bool operator==(const Insert&, const Insert&) = default;
  };
  // Mark names to values, without order; names compare as texts do.
  using MarksMap = std::unordered_map<std::string, Value, CanonicalTextHash, CanonicalTextEqual>;
  // The text was inserted at index with these marks in effect on it.
  struct SpliceText {
    ObjId obj;
    std::uint64_t index;
    std::string value;
    MarksMap marks;
    friend bool operator==(const SpliceText& a, const SpliceText& b) {
      return a.obj == b.obj && a.index == b.index && canonicallyEqual(a.value, b.value) &&
             a.marks == b.marks;
    }
  };
  // The counter at the object's key or index grew by the amount.
  struct Increment {
    ObjId obj;
    Prop prop;
    std::int64_t amount;
    friend bool operator==(const Increment&, const Increment&) = default;
  };
  // The key was deleted from the map.
  struct DeleteMap {
    ObjId obj;
    std::string key;
    friend bool operator==(const DeleteMap& a, const DeleteMap& b) {
      return a.obj == b.obj && canonicallyEqual(a.key, b.key);
    }
  };
  // These marks now apply to the text.
  struct Marks {
    ObjId obj;
    std::vector<Mark> marks;
    friend bool operator==(const Marks&, const Marks&) = default;
  };
  // The object's key or index now holds conflicting values.
  struct Conflict {
    ObjId obj;
    Prop prop;
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };

  // Cases in this order; a run of deleted elements is a plait::DeleteSeq.
  using Case = std::variant<Put, Insert, SpliceText, Increment, DeleteMap, DeleteSeq, Marks,
                            Conflict>;

  template <class C>
  PatchAction(C c) : v_(std::move(c)) {}

  const Case& value() const { return v_; }
  template <class C>
  const C* as() const { return std::get_if<C>(&v_); }

  friend bool operator==(const PatchAction&, const PatchAction&) = default;

 private:
  Case v_;
};

}  // namespace inkslate::plait
