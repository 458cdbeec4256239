#include "plait/engine/patches/patch_debug.h"

#include <type_traits>

namespace plait::patches {

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }
std::string flag(bool b) { return b ? "true" : "false"; }

std::string with_id(const ValueWithId& v) { return "(" + debug(v.value) + ", " + v.id.debug() + ")"; }

std::string mark_set(const std::optional<MarkSet>& m) {
  if (!m) return "None";
  std::string out = "Some(MarkSet { marks: {";
  bool first = true;
  for (const auto& [name, value] : *m) {
    out += (first ? "" : ", ") + quoted(name) + ": " + value.debug();
    first = false;
  }
  return out + "} })";
}

}  // namespace

std::string debug(const Value& v) {
  if (v.is_object()) {
    static constexpr const char* kNames[] = {"Map", "Table", "List", "Text"};
    return std::string("Object(") + kNames[static_cast<int>(v.obj_type())] + ")";
  }
  return "Scalar(" + v.scalar().debug() + ")";
}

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
          std::string vals;
          for (const auto& v : x.values)
            vals += (vals.empty() ? "" : ", ") + std::string("(") + debug(v.value) + ", " +
                    v.id.debug() + ", " + flag(v.conflict) + ")";
          return "Insert { index: " + std::to_string(x.index) + ", values: [" + vals + "] }";
        } else if constexpr (std::is_same_v<T, action::SpliceText>) {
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
          std::string marks;
          for (const auto& m : x.marks)
            marks += (marks.empty() ? "" : ", ") + std::string("Mark { start: ") +
                     std::to_string(m.start) + ", end: " + std::to_string(m.end) +
                     ", name: " + quoted(m.name) + ", value: " + m.value.debug() + " }";
          return "Mark { marks: [" + marks + "] }";
        }
      },
      a);
}

std::string debug(const Patch& p) {
  std::string path;
  for (const auto& [obj, prop] : p.path)
    path += (path.empty() ? "" : ", ") + std::string("(") + obj.debug() + ", " + debug(prop) + ")";
  return "Patch { obj: " + p.obj.debug() + ", path: [" + path + "], action: " + debug(p.action) +
         " }";
}

}  // namespace plait::patches
