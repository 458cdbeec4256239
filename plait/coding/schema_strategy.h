#pragma once
// SchemaStrategy: what resolving a coding path may create in a document.

#include <string_view>

namespace inkslate::plait {

enum class SchemaStrategy {
  createWhenNeeded,  // missing maps and lists on the path are created
  override,          // not available: every resolution fails
  readonly,          // nothing is created; a missing map or list is an error
};

constexpr std::string_view caseName(SchemaStrategy s) {
  switch (s) {
    case SchemaStrategy::createWhenNeeded:
      return "createWhenNeeded";
    case SchemaStrategy::override:
      return "override";
    case SchemaStrategy::readonly:
      return "readonly";
  }
  return {};
}

}  // namespace inkslate::plait
