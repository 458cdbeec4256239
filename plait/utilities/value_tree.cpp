/*
 * Reads a document through its public operations, either into a PlaitValue tree or straight to a
 * stream as an outline. Both ways ask for an object's type, fetch its content and recurse into
 * nested objects by id, passing the first error up. Comparison builds both trees in full, while
 * the emptiness test reads just the root's entries.
 */
#include "plait/utilities/value_tree.h"

#include <string>

namespace inkslate::plait {

strata::expected<PlaitValue, DocError> parseToSchema(Document& doc, const ObjId& from) {
  // An object becomes its tree, a scalar stays itself.
  auto element = [&doc](const Value& v) -> strata::expected<PlaitValue, DocError> {
    if (v.isScalar()) return PlaitValue::makeScalar(v.scalar());
    // Recursion depth follows the nesting of the document, one call per object level.
    return parseToSchema(doc, v.objId());
  };
  auto type = doc.objectType(from);
  if (!type) return strata::unexpected(type.error());
  switch (*type) {
    case ObjType::List: {
      auto values = doc.values(from);
      if (!values) return strata::unexpected(values.error());
      PlaitValue::Array elements;
      elements.reserve(values->size());
      for (const Value& v : *values) {
        auto e = element(v);
        if (!e) return strata::unexpected(e.error());
        elements.push_back(std::move(*e));
      }
      return PlaitValue::makeArray(std::move(elements));
    }
    case ObjType::Text: {
      auto text = doc.text(from);
      if (!text) return strata::unexpected(text.error());
      return PlaitValue::makeText(std::move(*text));
    }
    case ObjType::Map: {
      auto entries = doc.mapEntries(from);
      if (!entries) return strata::unexpected(entries.error());
      PlaitValue::Dict dict;
      for (const auto& [key, v] : *entries) {
        auto e = element(v);
        if (!e) return strata::unexpected(e.error());
        // Dict keys match by canonical equality, so if two entries differ only in the spelling of
        // such a key, the later value replaces the earlier one.
        dict.insert_or_assign(key, std::move(*e));
      }
      return PlaitValue::makeDict(std::move(dict));
    }
  }
  return PlaitValue::makeDict({});
}

strata::expected<PlaitValue, DocError> schema(Document& doc) { return parseToSchema(doc, ObjId::ROOT()); }

bool equivalentContents(Document& doc, Document& other) {
  auto theirs = schema(other);
  // The read error is dropped: the caller gets false both for different content and for a failed
  // read.
  if (!theirs) return false;
  auto ours = schema(doc);
  if (!ours) return false;
  return *ours == *theirs;
}

strata::expected<bool, DocError> isEmpty(Document& doc) {
  auto entries = doc.mapEntries(ObjId::ROOT());
  if (!entries) return strata::unexpected(entries.error());
  return entries->empty();
}

namespace {

// One object at level: its lines at 2 * level spaces, nested objects one level deeper.
strata::expected<void, DocError> walkObject(Document& doc, const ObjId& obj, int level, std::ostream& out) {
  // Level 1 gives two spaces, level 2 four.
  const std::string pad(2 * level, ' ');
  auto type = doc.objectType(obj);
  if (!type) return strata::unexpected(type.error());
  switch (*type) {
    case ObjType::Map: {
      auto entries = doc.mapEntries(obj);
      if (!entries) return strata::unexpected(entries.error());
      out << pad << "{\n";
      for (const auto& [key, v] : *entries) {
        if (v.isScalar()) {
          out << pad << '"' << key << "\" :" << v.scalar().description() << '\n';
          continue;
        }
        // This brace pair belongs to the entry, and the nested object prints its own delimiters
        // one level deeper. A nested map therefore shows two opening braces, on two lines.
        out << pad << '"' << key << "\" : {\n";
        if (auto nested = walkObject(doc, v.objId(), level + 1, out); !nested) return nested;
        out << pad << "}\n";
      }
      out << pad << "}\n";
      return {};
    }
    case ObjType::List: {
      // An empty list takes one line and returns before its values are read.
      if (doc.length(obj) == 0) {
        out << pad << "[]\n";
        return {};
      }
      auto values = doc.values(obj);
      if (!values) return strata::unexpected(values.error());
      out << pad << "[\n";
      for (const Value& v : *values) {
        if (v.isScalar()) {
          // The two extra spaces put a scalar in the same column as a nested object, which is
          // printed at level + 1.
          out << pad << "  " << v.scalar().description() << '\n';
        } else if (auto nested = walkObject(doc, v.objId(), level + 1, out); !nested) {
          return nested;
        }
      }
      out << pad << "]\n";
      return {};
    }
    case ObjType::Text: {
      auto text = doc.text(obj);
      if (!text) return strata::unexpected(text.error());
      out << pad << "Text[\"" << *text << "\"]\n";
      return {};
    }
  }
  return {};
}

}  // namespace

strata::expected<void, DocError> walk(Document& doc, std::ostream& out) {
  out << "{\n";
  // The root starts at level 1 because the outer braces take level 0. A root map with a single
  // entry prints five lines: two opening braces, the entry, two closing braces.
  if (auto root = walkObject(doc, ObjId::ROOT(), 1, out); !root) return root;
  out << "}\n";
  return {};
}

}  // namespace inkslate::plait
