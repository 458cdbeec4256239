/*
 * Reduces a stored value or a bare scalar to one flat kind, names that kind for messages and
 * hashes it. fromValue passes scalars on to fromScalar, so both give a scalar the same kind. The
 * type code counts for unknown kinds alone, in the text as in the hash.
 */
#include "plait/type_of_plait_value.h"

#include "plait/hasher.h"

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
  // A kind that matches no case above reads as null.
  return {Kind::null};
}

TypeOfPlaitValue TypeOfPlaitValue::fromValue(const Value& v) {
  if (v.isScalar()) return fromScalar(v.scalar());
  switch (v.objType()) {
    case ObjType::Map:
      return {Kind::object};
    case ObjType::List:
      return {Kind::array};
    case ObjType::Text:
      return {Kind::text};
  }
  // An object type outside the three cases counts as object, just as a map does.
  return {Kind::object};
}

std::string TypeOfPlaitValue::description() const {
  switch (kind) {
    case Kind::array:
      return "array";
    case Kind::object:
      return "object";
    case Kind::text:
      return "text";
    case Kind::bytes:
      return "bytes";
    case Kind::string:
      return "string";
    case Kind::uint:
      return "uint";
    case Kind::int_:
      return "int";
    case Kind::double_:
      return "double";
    case Kind::counter:
      return "counter";
    case Kind::timestamp:
      return "timestamp";
    case Kind::bool_:
      return "bool";
    case Kind::unknown:
      // to_string widens the byte to int, so code 7 prints as the digit 7.
      return "unknown(" + std::to_string(typeCode) + ")";
    case Kind::null:
      return "null";
  }
  return {};
}

}  // namespace inkslate::plait

std::size_t std::hash<inkslate::plait::TypeOfPlaitValue>::operator()(
    const inkslate::plait::TypeOfPlaitValue& t) const {
  inkslate::plait::Hasher h;
  h.combine(static_cast<std::uint64_t>(t.kind));
  // Equality ignores the type code of other kinds, so hashing it for them could give equal values
  // different hashes.
  if (t.kind == inkslate::plait::TypeOfPlaitValue::Kind::unknown) h.combine(t.typeCode);
  return h.finish();
}
