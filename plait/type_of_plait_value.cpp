#include "plait/type_of_plait_value.h"

namespace inkslate::plait {

TypeOfPlaitValue TypeOfPlaitValue::fromScalar(const ScalarValue& v) {
  using S = ScalarValue::Kind;
  switch (v.kind()) {
    case S::Bytes:
      return {Kind::bytes};
    case S::String:
      return {Kind::string};
    case S::Uint:
      return {Kind::uint};
    case S::Int:
      return {Kind::int_};
    case S::F64:
      return {Kind::double_};
    case S::Counter:
      return {Kind::counter};
    case S::Timestamp:
      return {Kind::timestamp};
    case S::Boolean:
      return {Kind::bool_};
    case S::Unknown:
      return unknown(v.unknown().typeCode);
    case S::Null:
      return {Kind::null};
  }
  return {Kind::null};
}

}  // namespace inkslate::plait
