/*
 * Builds each debug string by joining the type's name with its fields, and compound types reuse
 * the overloads of their parts, so a change to one form shows up in those that nest it. The enum
 * switches have no default: the last case breaks out to the return after the switch, which lets a
 * compiler warn about an enumerator left out and still gives every path a result.
 */
#include "plait/engine/debug_forms.h"

#include "plait/engine/patches/patch_debug.h"

namespace plait {

std::string debug(ObjType t) {
  switch (t) {
    case ObjType::Map:
      return "Map";
    case ObjType::Table:
      return "Table";
    case ObjType::List:
      return "List";
    case ObjType::Text:
      break;
  }
  return "Text";
}

// The actor prints as its number within the op set, not as hex, so the same op can print
// differently for two documents.
std::string debug(const OpId& id) {
  return "OpId(" + std::to_string(id.counter) + ", " + std::to_string(id.actor) + ")";
}

std::string debug(const ObjId& id) { return "ObjId(" + debug(id.id) + ")"; }

std::string debug(const ElemId& id) { return "ElemId(" + debug(id.id) + ")"; }

std::string debug(const Clock& c) {
  std::string out = "Clock([";
  // The separator goes before each entry but the first, so an empty clock gives "Clock([])".
  for (std::size_t i = 0; i < c.size(); ++i) out += (i ? ", " : "") + std::to_string(c.get(i));
  return out + "])";
}

std::string debug(TextEncoding e) {
  switch (e) {
    case TextEncoding::UnicodeCodePoint:
      return "UnicodeCodePoint";
    case TextEncoding::Utf8CodeUnit:
      return "Utf8CodeUnit";
    case TextEncoding::Utf16CodeUnit:
      return "Utf16CodeUnit";
    case TextEncoding::GraphemeCluster:
      break;
  }
  return "GraphemeCluster";
}

std::string debug(storage::ChunkType t) {
  switch (t) {
    case storage::ChunkType::Document:
      return "Document";
    case storage::ChunkType::Change:
      return "Change";
    case storage::ChunkType::Compressed:
      return "Compressed";
    case storage::ChunkType::Bundle:
      break;
  }
  return "Bundle";
}

std::string debug(leb128::Error e) {
  switch (e) {
    case leb128::Error::Leb128TooLarge:
      return "Leb128TooLarge";
    case leb128::Error::Leb128Overlong:
      return "Leb128Overlong";
    case leb128::Error::UnexpectedZero:
      break;
  }
  return "UnexpectedZero";
}

std::string debug(const parse::Input& in) {
  return "Input(len: " + std::to_string(in.bytes().size()) +
         ", position: " + std::to_string(in.position()) +
         ", original_len: " + std::to_string(in.original_len()) + ")";
}

// Has its own name because an overload of debug taking a size would also accept any other integer.
std::string succ_cursors_debug(std::size_t len) {
  return "SuccCursors { len: " + std::to_string(len) + " }";
}

// A two-way test, as in the next two functions: a value other than the one tested prints as the
// second name, so an added enumerator would pass without a compiler warning.
std::string debug(OnPartialLoad o) { return o == OnPartialLoad::Ignore ? "Ignore" : "Error"; }

std::string debug(VerificationMode m) { return m == VerificationMode::Check ? "Check" : "DontCheck"; }

std::string debug(StringMigration m) {
  return m == StringMigration::NoMigration ? "NoMigration" : "ConvertToText";
}

std::string debug(const LoadOptions& o) {
  // A null patch log prints None and is never dereferenced; a present one is wrapped in Some(...).
  const std::string log = o.patch_log ? "Some(" + patches::debug(*o.patch_log) + ")" : "None";
  return "LoadOptions { on_partial_load: " + debug(o.on_partial_load) +
         ", verification_mode: " + debug(o.verification_mode) + ", string_migration: " + debug(o.string_migration) +
         ", patch_log: " + log + ", text_encoding: " + debug(o.text_encoding) + " }";
}

std::string debug(const ChangeGraph& g) { return g.debug(); }

}  // namespace plait
