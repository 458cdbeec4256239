/*
 * Converts actor ids, props, object kinds and text encodings between the bridge's types and the
 * engine's. Each function works on its argument alone, with no lock or shared state, so it can run
 * before or under the Doc's lock. Object kinds do not round trip: an engine Table comes out as Map
 * and would go back in as Map.
 */
#include "plait/bridge/kinds.h"

namespace inkslate::plait::bridge {

ActorId from_engine(const ::plait::ActorId& a) {
  auto bytes = a.to_bytes();
  return ActorId::wrapping({bytes.begin(), bytes.end()});
}

::plait::ActorId to_engine(const ActorId& a) { return ::plait::ActorId(a.data()); }

::plait::Prop to_engine(const Prop& p) {
  // A prop is either a key or an index, so anything that is not a key is read as an index.
  if (p.isKey()) return ::plait::Prop(p.key());
  return ::plait::Prop(static_cast<std::size_t>(p.index()));
}

Prop from_engine(const ::plait::Prop& p) {
  return p.is_map() ? Prop::Key(p.key()) : Prop::Index(p.index());
}

ObjType from_engine(::plait::ObjType t) {
  switch (t) {
    // The bridge has no table kind, so both share one case.
    case ::plait::ObjType::Map:
    case ::plait::ObjType::Table:
      return ObjType::Map;
    case ::plait::ObjType::List:
      return ObjType::List;
    case ::plait::ObjType::Text:
      return ObjType::Text;
  }
  // Reached only by a value outside the enumerators above, as the switch has no default.
  return ObjType::Map;
}

::plait::ObjType to_engine(ObjType t) {
  switch (t) {
    case ObjType::Map:
      return ::plait::ObjType::Map;
    case ObjType::List:
      return ::plait::ObjType::List;
    case ObjType::Text:
      return ::plait::ObjType::Text;
  }
  return ::plait::ObjType::Map;
}

TextEncoding from_engine(::plait::TextEncoding e) {
  switch (e) {
    case ::plait::TextEncoding::GraphemeCluster:
      return TextEncoding::graphemeCluster;
    case ::plait::TextEncoding::UnicodeCodePoint:
      return TextEncoding::unicodeScalar;
    case ::plait::TextEncoding::Utf8CodeUnit:
      return TextEncoding::utf8;
    case ::plait::TextEncoding::Utf16CodeUnit:
      return TextEncoding::utf16;
  }
  // An unlisted value falls back to code points, in both directions.
  return TextEncoding::unicodeScalar;
}

::plait::TextEncoding to_engine(TextEncoding e) {
  switch (e) {
    case TextEncoding::graphemeCluster:
      return ::plait::TextEncoding::GraphemeCluster;
    case TextEncoding::unicodeScalar:
      return ::plait::TextEncoding::UnicodeCodePoint;
    case TextEncoding::utf8:
      return ::plait::TextEncoding::Utf8CodeUnit;
    case TextEncoding::utf16:
      return ::plait::TextEncoding::Utf16CodeUnit;
  }
  return ::plait::TextEncoding::UnicodeCodePoint;
}

}  // namespace inkslate::plait::bridge
