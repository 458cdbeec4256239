#pragma once
// A naive model of an op set for differential tests: a flat vector of ops with successors,
// element orders per sequence, and every answer computed by brute force. Plus a driver that
// makes the same edits on a real OpSet the way a transaction would.

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "plait/engine/op_set2/op_set.h"

namespace plait::test {

using namespace plait::op_set2;

struct ModelOp {
  OpId id;
  ObjId obj;
  Key key;
  bool insert = false;
  Action action = Action::Set;
  plait::ScalarValue value;
  std::vector<SuccEntry> succ;
};

struct Model {
  TextEncoding enc = TextEncoding::UnicodeCodePoint;
  std::vector<ModelOp> ops;
  std::map<ObjId, ObjType> objects{{ObjId::root(), ObjType::Map}};
  std::map<ObjId, std::vector<ElemId>> order;  // element order per sequence

  static bool covered(const Clock* c, const OpId& id) { return !c || c->covers(id); }

  // Only a counter outlives its successors, and only increments: any other value is hidden
  // by any successor the clock covers.
  bool visible(const ModelOp& op, const Clock* c) const {
    if (op.action == Action::Increment || !covered(c, op.id)) return false;
    const bool counter = op.value.kind() == ScalarKind::Counter;
    for (const auto& s : op.succ)
      if ((!s.inc || !counter) && covered(c, s.id)) return false;
    return true;
  }

  std::vector<const ModelOp*> key_ops(const ObjId& obj, const std::string& key,
                                      const Clock* c) const {
    std::vector<const ModelOp*> out;
    for (const auto& op : ops)
      if (op.obj == obj && std::holds_alternative<std::string>(op.key) &&
          std::get<std::string>(op.key) == key && visible(op, c))
        out.push_back(&op);
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->id < b->id; });
    return out;
  }

  static ElemId elem_of(const ModelOp& op) {
    return op.insert ? ElemId{op.id} : std::get<ElemId>(op.key);
  }

  std::vector<const ModelOp*> elem_ops(const ObjId& obj, ElemId e, const Clock* c) const {
    std::vector<const ModelOp*> out;
    for (const auto& op : ops)
      if (op.obj == obj && !std::holds_alternative<std::string>(op.key) && elem_of(op) == e &&
          op.action != Action::Mark && visible(op, c))
        out.push_back(&op);
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->id < b->id; });
    return out;
  }

  std::uint64_t width_of(const ModelOp& op, bool text_units) const {
    if (!text_units) return 1;
    if (op.value.is(ScalarKind::Str)) return width(enc, op.value.as_str());
    return enc == TextEncoding::Utf8CodeUnit ? 3 : 1;
  }

  // Visible elements with their units, in order.
  std::vector<std::pair<ElemId, std::uint64_t>> visible_elems(const ObjId& obj, bool text_units,
                                                             const Clock* c) const {
    std::vector<std::pair<ElemId, std::uint64_t>> out;
    auto it = order.find(obj);
    if (it == order.end()) return out;
    for (ElemId e : it->second) {
      auto v = elem_ops(obj, e, c);
      if (!v.empty()) out.emplace_back(e, width_of(*v.back(), text_units));
    }
    return out;
  }

  std::uint64_t length(const ObjId& obj, const Clock* c) const {
    auto t = objects.at(obj);
    if (is_sequence(t)) {
      std::uint64_t n = 0;
      for (auto& [e, w] : visible_elems(obj, t == ObjType::Text, c)) n += w;
      return n;
    }
    std::set<std::string> keys;
    for (const auto& op : ops)
      if (op.obj == obj && visible(op, c)) keys.insert(std::get<std::string>(op.key));
    return keys.size();
  }

  std::string text(const ObjId& obj, const Clock* c) const {
    std::string out;
    auto it = order.find(obj);
    if (it == order.end()) return out;
    for (ElemId e : it->second) {
      auto v = elem_ops(obj, e, c);
      if (v.empty()) continue;
      out += v.back()->value.is(ScalarKind::Str) ? v.back()->value.as_str() : "\xEF\xBF\xBC";
    }
    return out;
  }

  const ModelOp* find(const OpId& id) const {
    for (const auto& op : ops)
      if (op.id == id) return &op;
    return nullptr;
  }
};

}  // namespace plait::test
