/*
 * Renders patches, log events and whole patch logs as one-line text. The debug overloads build on
 * one another: a patch prints its path and action, an action prints its props and values, and a
 * log prints its events, exposed objects, paths, heads and actors. The helpers at the top make the
 * pieces they share, such as flags, lists and mark sets. Patch actions and log events share some
 * names, such as PutMap, but have separate visitors because their fields differ.
 */
#include "plait/engine/patches/patch_debug.h"

#include <type_traits>

#include "plait/engine/debug_forms.h"

namespace plait::patches {

namespace {

// The text between the quotes is copied as it stands, without escaping.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }
std::string flag(bool b) { return b ? "true" : "false"; }

// Gives the value and its id as a pair in parentheses, the shape that both put actions use.
std::string with_id(const ValueWithId& v) { return "(" + debug(v.value) + ", " + v.id.debug() + ")"; }

// An empty vector gives "[]". Marks appear in the order they are stored, with no sorting or
// joining of runs.
std::string mark_list(const std::vector<marks::Mark>& marks) {
  std::string out;
  for (const auto& m : marks)
    out += (out.empty() ? "" : ", ") + std::string("Mark { start: ") + std::to_string(m.start) +
           ", end: " + std::to_string(m.end) + ", name: " + quoted(m.name) + ", value: " + m.value.debug() + " }";
  return "[" + out + "]";
}

// Puts ", " before each item once some text has been written, so form should return non-empty
// text: a leading item with an empty form would leave no separator behind it. No items give an
// empty string, and the caller adds the brackets.
template <class T, class F>
std::string joined(const T& items, F&& form) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + form(item);
  return out;
}

// Keeps no set apart from an empty one: the first prints None, the second Some(MarkSet { marks: {}
// }). Names come out in the map's sorted order.
std::string mark_set(const std::optional<MarkSet>& m) {
  if (!m) return "None";
  std::string out = "Some(MarkSet { marks: {";
  // out already holds the opening text, so its emptiness cannot tell whether a comma is due, and a
  // flag does it instead.
  bool first = true;
  for (const auto& [name, value] : *m) {
    out += (first ? "" : ", ") + quoted(name) + ": " + value.debug();
    first = false;
  }
  return out + "} })";
}

}  // namespace

std::string debug(const Value& v) {
  // An object shows its type and none of its contents. The qualified call names the overload of
  // the enclosing namespace, which the debug functions declared here hide from ordinary lookup.
  if (v.is_object()) return "Object(" + plait::debug(v.obj_type()) + ")";
  return "Scalar(" + v.scalar().debug() + ")";
}

// A map key k prints as Map("k") and index 3 as Seq(3), so a key that looks like a number cannot
// be taken for an index.
std::string debug(const Prop& p) {
  return p.is_map() ? "Map(" + quoted(p.key()) + ")" : "Seq(" + std::to_string(p.index()) + ")";
}

std::string debug(const PatchAction& a) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, action::PutMap>) {
          return "PutMap { key: " + quoted(x.key) + ", value: " + with_id(x.value) +
                 ", conflict: " + flag(x.conflict) + " }";
        } else if constexpr (std::is_same_v<T, action::PutSeq>) {
          return "PutSeq { index: " + std::to_string(x.index) + ", value: " + with_id(x.value) +
                 ", conflict: " + flag(x.conflict) + " }";
        } else if constexpr (std::is_same_v<T, action::Insert>) {
          // Each inserted value is a triple of value, id and conflict flag, so with_id, which
          // makes pairs, does not serve here.
          std::string vals;
          for (const auto& v : x.values)
            vals += (vals.empty() ? "" : ", ") + std::string("(") + debug(v.value) + ", " +
                    v.id.debug() + ", " + flag(v.conflict) + ")";
          return "Insert { index: " + std::to_string(x.index) + ", values: [" + vals + "] }";
        } else if constexpr (std::is_same_v<T, action::SpliceText>) {
          // The text value supplies its own form, while the marks go through mark_set and print
          // None when the patch has none.
          return "SpliceText { index: " + std::to_string(x.index) + ", value: " + x.value.debug() +
                 ", marks: " + mark_set(x.marks) + " }";
        } else if constexpr (std::is_same_v<T, action::Increment>) {
          return "Increment { prop: " + debug(x.prop) + ", value: " + std::to_string(x.value) + " }";
        } else if constexpr (std::is_same_v<T, action::Conflict>) {
          return "Conflict { prop: " + debug(x.prop) + " }";
        } else if constexpr (std::is_same_v<T, action::DeleteMap>) {
          return "DeleteMap { key: " + quoted(x.key) + " }";
        } else if constexpr (std::is_same_v<T, action::DeleteSeq>) {
          return "DeleteSeq { index: " + std::to_string(x.index) +
                 ", length: " + std::to_string(x.length) + " }";
        } else {
          // Mark is the alternative left over. One added to PatchAction without its own branch
          // would land here, and would compile only if it had a marks list too.
          return "Mark { marks: " + mark_list(x.marks) + " }";
        }
      },
      a);
}

std::string debug(const Patch& p) {
  std::string path;
  // Steps print in stored order, root first, each as the container's id and the property inside
  // it. A patch on the root has no steps and prints "path: []".
  for (const auto& [obj, prop] : p.path)
    path += (path.empty() ? "" : ", ") + std::string("(") + obj.debug() + ", " + debug(prop) + ")";
  return "Patch { obj: " + p.obj.debug() + ", path: [" + path + "], action: " + debug(p.action) +
         " }";
}

std::string debug(const PatchLogEvent& e) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        // Writes the fields shared by puts and inserts, including the closing brace, so the
        // callers below add none. Ids here are internal op ids, printed by the engine's debug
        // function, whereas patches carry exported ids that print themselves.
        const auto put_fields = [](const auto& p) {
          return ", value: " + debug(p.value) + ", id: " + plait::debug(p.id) + ", conflict: " + flag(p.conflict) +
                 " }";
        };
        if constexpr (std::is_same_v<T, event::PutMap>) {
          return "PutMap { key: " + quoted(x.key) + put_fields(x);
        } else if constexpr (std::is_same_v<T, event::PutSeq>) {
          return "PutSeq { index: " + std::to_string(x.index) + put_fields(x);
        } else if constexpr (std::is_same_v<T, event::DeleteSeq>) {
          return "DeleteSeq { index: " + std::to_string(x.index) + ", num: " + std::to_string(x.num) + " }";
        } else if constexpr (std::is_same_v<T, event::DeleteMap>) {
          return "DeleteMap { key: " + quoted(x.key) + " }";
        } else if constexpr (std::is_same_v<T, event::Splice>) {
          std::optional<MarkSet> marks;
          // The event keeps its marks as a list, and an empty list prints as None. Copying them
          // into a map sorts them by name, and a repeated name would keep its last value.
          if (!x.marks.empty()) {
            marks.emplace();
            for (const auto& m : x.marks) marks->insert_or_assign(m.name, m.value);
          }
          return "Splice { index: " + std::to_string(x.index) + ", text: " + quoted(x.text) +
                 ", marks: " + mark_set(marks) + " }";
        } else if constexpr (std::is_same_v<T, event::Insert>) {
          return "Insert { index: " + std::to_string(x.index) + put_fields(x);
        } else if constexpr (std::is_same_v<T, event::IncrementMap>) {
          return "IncrementMap { key: " + quoted(x.key) + ", n: " + std::to_string(x.n) +
                 ", id: " + plait::debug(x.id) + " }";
        } else if constexpr (std::is_same_v<T, event::IncrementSeq>) {
          return "IncrementSeq { index: " + std::to_string(x.index) + ", n: " + std::to_string(x.n) +
                 ", id: " + plait::debug(x.id) + " }";
        } else if constexpr (std::is_same_v<T, event::FlagConflictMap>) {
          return "FlagConflictMap { key: " + quoted(x.key) + " }";
        } else if constexpr (std::is_same_v<T, event::FlagConflictSeq>) {
          return "FlagConflictSeq { index: " + std::to_string(x.index) + " }";
        } else {
          // The same mark list as in the patch action, but inside a further MarkAccumulator layer.
          return "Mark { marks: MarkAccumulator { marks: " + mark_list(x.marks) + " } }";
        }
      },
      e.v);
}

std::string debug(const PatchLog& log) {
  const std::string events = joined(log.events(), [](const PatchLog::Entry& entry) {
    return "(" + plait::debug(entry.first) + ", " + debug(entry.second) + ")";
  });
  const std::string expose = joined(log.expose(), [](const ObjId& obj) { return plait::debug(obj); });
  // Each entry reads child: (property, container), in the order of the stored pair; a patch's path
  // puts the container first.
  const std::string paths = joined(log.path_map(), [](const auto& entry) {
    return plait::debug(entry.first) + ": (" + debug(entry.second.first) + ", " + plait::debug(entry.second.second) + ")";
  });
  // Absent heads print None, while a present but empty list prints Some([]).
  std::string heads = "None";
  if (log.heads()) heads = "Some([" + joined(*log.heads(), [](const ChangeHash& h) { return h.debug(); }) + "])";
  // actors() answers with just the part of the shared table that this log covers, which may be
  // shorter than the document's table.
  const std::string actors = joined(log.actors(), [](const ActorId& a) { return a.debug(); });
  return "PatchLog { events: [" + events + "], expose: {" + expose + "}, active: " + flag(log.is_active()) +
         ", path_map: {" + paths + "}, path_hint: " + std::to_string(log.path_hint()) + ", heads: " + heads +
         ", actors: [" + actors + "] }";
}

}  // namespace plait::patches
