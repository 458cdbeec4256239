/*
 * Renders column specs as text: debug unpacks the word through the accessors and names the type
 * with column_type_name. A spec's type is 3 bits and all eight values have a name, so a spec does
 * not get the empty string.
 */
#include "plait/engine/storage/column_spec.h"

namespace plait::storage {

const char* column_type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Group: return "Group";
    case ColumnType::Actor: return "Actor";
    case ColumnType::Integer: return "Integer";
    case ColumnType::DeltaInteger: return "DeltaInteger";
    case ColumnType::Boolean: return "Boolean";
    case ColumnType::String: return "String";
    case ColumnType::ValueMetadata: return "ValueMetadata";
    case ColumnType::Value: return "Value";
  }
  return "";
}

std::string ColumnSpec::debug() const {
  return "ColumnSpec(id: " + std::to_string(id()) + ", type: " + column_type_name(type()) +
         ", deflate: " + (deflate() ? "true" : "false") + ")";
}

}  // namespace plait::storage
