/*
 * Turns a batch of engine patches into interface patches in one pass. Each patch has its object id
 * and path converted first; then its action is matched by type and emitted, followed by whatever
 * Conflict patches its flags call for. One table of converted paths lives for the whole batch, so
 * patches under the same objects reuse each other's steps.
 */
#include "plait/bridge/patch.h"

#include <type_traits>
#include <unordered_map>
#include <vector>

#include "plait/bridge/kinds.h"
#include "plait/bridge/mark.h"
#include "plait/bridge/obj_id.h"
#include "plait/bridge/scalar_value.h"
#include "plait/bridge/value.h"

namespace inkslate::plait::bridge {

namespace {

namespace act = ::plait::patches::action;

// Engine paths already converted, by the engine steps they name: nested objects share their
// steps in the engine, and so they do here, each step converted once.
using Converted = std::unordered_map<const void*, PatchPath>;

// Climbs from the path's end towards the root until it meets a step already converted, then walks
// back down, extending the known path and recording each prefix. Once a, b, c is converted, a path
// a, b, d that shares b's step climbs only d and adds one child. An empty path skips both loops
// and gives an empty PatchPath.
PatchPath convert(const ::plait::patches::Path& path, Converted& converted) {
  std::vector<::plait::patches::Path> climbed;
  PatchPath known;
  for (::plait::patches::Path cur = path; !cur.empty(); cur = cur.up()) {
    if (auto it = converted.find(cur.identity()); it != converted.end()) {
      known = it->second;
      break;
    }
    climbed.push_back(cur);
  }
  for (auto it = climbed.rbegin(); it != climbed.rend(); ++it) {
    const auto& [obj, prop] = it->back();
    known = known.child(PathElement(from_engine(obj), from_engine(prop)));
    // The key is a bare pointer, good only while the engine's steps stay alive; the table must not
    // outlive the patches it was filled from.
    converted.emplace(it->identity(), known);
  }
  return known;
}

void convert(const ::plait::patches::Patch& p, std::vector<Patch>& out, Converted& converted) {
  const ObjId obj = from_engine(p.obj);
  const PatchPath path = convert(p.path, converted);
  auto emit = [&](PatchAction a) { out.push_back(Patch{std::move(a), path}); };
  auto conflict = [&](Prop prop) { emit(PatchAction::Conflict{obj, std::move(prop)}); };

  // An action type without a branch here still compiles and emits nothing, so a new engine action
  // needs a branch of its own.
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, act::PutMap>) {
          emit(PatchAction::Put{obj, Prop::Key(a.key), from_engine(a.value.value, a.value.id)});
          if (a.conflict) conflict(Prop::Key(a.key));
        } else if constexpr (std::is_same_v<A, act::PutSeq>) {
          emit(PatchAction::Put{obj, Prop::Index(a.index), from_engine(a.value.value, a.value.id)});
          if (a.conflict) conflict(Prop::Index(a.index));
        } else if constexpr (std::is_same_v<A, act::Insert>) {
          std::vector<Value> values;
          values.reserve(a.values.size());
          for (const auto& v : a.values) values.push_back(from_engine(v.value, v.id));
          emit(PatchAction::Insert{obj, a.index, std::move(values)});
          // Each Conflict names the element's own position: an insert at 4 whose third value
          // conflicts is followed by a Conflict at 6.
          for (std::size_t i = 0; i < a.values.size(); ++i)
            if (a.values[i].conflict) conflict(Prop::Index(a.index + i));
        } else if constexpr (std::is_same_v<A, act::SpliceText>) {
          PatchAction::MarksMap marks;
          // A splice without marks carries an empty map.
          if (a.marks)
            for (const auto& [name, value] : *a.marks) marks.emplace(name, Value::Scalar(from_engine(value)));
          emit(PatchAction::SpliceText{obj, a.index, a.value.make_string(), std::move(marks)});
        } else if constexpr (std::is_same_v<A, act::Increment>) {
          emit(PatchAction::Increment{obj, from_engine(a.prop), a.value});
        } else if constexpr (std::is_same_v<A, act::Conflict>) {
          conflict(from_engine(a.prop));
        } else if constexpr (std::is_same_v<A, act::DeleteMap>) {
          emit(PatchAction::DeleteMap{obj, a.key});
        } else if constexpr (std::is_same_v<A, act::DeleteSeq>) {
          emit(DeleteSeq(obj, a.index, a.length));
        } else if constexpr (std::is_same_v<A, act::Mark>) {
          emit(PatchAction::Marks{obj, from_engine(a.marks)});
        }
      },
      p.action);
}

}  // namespace

std::vector<Patch> from_engine(const std::vector<::plait::patches::Patch>& patches) {
  std::vector<Patch> out;
  // Counts the engine's patches only; added Conflicts may grow the vector further.
  out.reserve(patches.size());
  Converted converted;
  for (const auto& p : patches) convert(p, out, converted);
  return out;
}

}  // namespace inkslate::plait::bridge
