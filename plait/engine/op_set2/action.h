#pragma once
// The op kinds with their short text forms. The stored codes (the enum values) are fixed by the
// storage format and differ from the order in which the kinds are usually listed.

#include <string_view>

#include "strata/action.h"

namespace plait::op_set2 {

using Action = strata::Action;

// "MAP", "LST", "TXT", "SET", "DEL", "INC", "TBL", "MRK".
constexpr std::string_view to_string(Action a) {
  switch (a) {
    case Action::MakeMap:
      return "MAP";
    case Action::MakeList:
      return "LST";
    case Action::MakeText:
      return "TXT";
    case Action::Set:
      return "SET";
    case Action::Delete:
      return "DEL";
    case Action::Increment:
      return "INC";
    case Action::MakeTable:
      return "TBL";
    case Action::Mark:
      return "MRK";
  }
  return {};
}

// The case name.
constexpr std::string_view debug(Action a) {
  switch (a) {
    case Action::MakeMap:
      return "MakeMap";
    case Action::MakeList:
      return "MakeList";
    case Action::MakeText:
      return "MakeText";
    case Action::Set:
      return "Set";
    case Action::Delete:
      return "Delete";
    case Action::Increment:
      return "Increment";
    case Action::MakeTable:
      return "MakeTable";
    case Action::Mark:
      return "Mark";
  }
  return {};
}

constexpr bool is_make(Action a) {
  return a == Action::MakeMap || a == Action::MakeList || a == Action::MakeText ||
         a == Action::MakeTable;
}

}  // namespace plait::op_set2
