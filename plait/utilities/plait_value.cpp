/*
 * Gives the value tree its checked access, its text form, its equality and its hash. The last
 * three walk the tree by recursion, choosing the payload by kind. Equality and hash must change
 * together: whatever compares equal has to hash equal, which is why both go through the canonical
 * text functions and neither depends on the order of dict entries.
 */
#include "plait/utilities/plait_value.h"

#include <algorithm>
#include <cstdio>

#include "plait/hasher.h"
#include "strata/check.h"

namespace inkslate::plait {
namespace {

// A key as a quoted string literal: quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

const PlaitValue::Dict& PlaitValue::dict() const {
  STRATA_CHECK(kind() == Kind::dict, "value is not a dict");
  return std::get<Dict>(v_);
}
const PlaitValue::Array& PlaitValue::array() const {
  STRATA_CHECK(kind() == Kind::array, "value is not an array");
  return std::get<Array>(v_);
}
const std::string& PlaitValue::text() const {
  STRATA_CHECK(kind() == Kind::text, "value is not a text");
  return std::get<TextValue>(v_).text;
}
const ScalarValue& PlaitValue::scalar() const {
  STRATA_CHECK(kind() == Kind::scalar, "value is not a scalar");
  return std::get<ScalarValue>(v_);
}

std::string PlaitValue::description() const {
  switch (kind()) {
    case Kind::dict: {
      const Dict& entries = dict();
      if (entries.empty()) return "{[:]}";
      // The map iterates in no fixed order, so pointers to its entries are sorted by key to give
      // equal output for the same keys and values. Pointers avoid copying whole subtrees, and stay
      // valid because the dict is not changed here.
      std::vector<const Dict::value_type*> sorted;
      for (const auto& entry : entries) sorted.push_back(&entry);
      std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
      std::string out = "{[";
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted(sorted[i]->first) + ": " + sorted[i]->second.description();
      }
      return out + "]}";
    }
    case Kind::array: {
      std::string out = "[[";
      const Array& elements = array();
      for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += ", ";
        out += elements[i].description();
      }
      return out + "]]";
    }
    case Kind::text:
      return "T{" + text() + "}";
    case Kind::scalar:
      return scalar().description();
  }
  return {};
}

bool operator==(const PlaitValue& a, const PlaitValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case PlaitValue::Kind::dict: {
      const auto& x = a.dict();
      const auto& y = b.dict();
      // With equal sizes and unique keys, finding each entry of x in y is enough; no second pass
      // from y to x is needed.
      if (x.size() != y.size()) return false;
      for (const auto& [key, value] : x) {
        auto it = y.find(key);
        if (it == y.end() || !(it->second == value)) return false;
      }
      return true;
    }
    case PlaitValue::Kind::array:
      // The vector comparison checks the sizes, then calls this operator on each pair of elements,
      // so nested texts also compare canonically.
      return a.array() == b.array();
    case PlaitValue::Kind::text:
      return canonicallyEqual(a.text(), b.text());
    case PlaitValue::Kind::scalar:
      return a.scalar() == b.scalar();
  }
  return false;
}

}  // namespace inkslate::plait

std::size_t std::hash<inkslate::plait::PlaitValue>::operator()(const inkslate::plait::PlaitValue& v) const {
  using inkslate::plait::PlaitValue;
  inkslate::plait::Hasher h;
  // The kind goes in first, so an empty dict and an empty array feed the hash different input.
  h.combine(static_cast<std::uint64_t>(v.kind()));
  switch (v.kind()) {
    case PlaitValue::Kind::dict: {
      // Entry order plays no part: each entry hashes alone and the results combine by xor.
      std::uint64_t entries = 0;
      for (const auto& [key, value] : v.dict()) {
        inkslate::plait::Hasher e;
        // Keys are looked up by canonical equality, so raw key bytes here could give two equal
        // dicts different hashes.
        inkslate::plait::combineCanonical(e, key);
        // Key and value share one hasher before the xor, which ties each value to its key:
        // swapping the values of two keys changes the input.
        e.combine((*this)(value));
        entries ^= e.finish();
      }
      h.combine(entries);
      break;
    }
    case PlaitValue::Kind::array:
      h.combine(v.array().size());
      for (const auto& element : v.array()) h.combine((*this)(element));
      break;
    case PlaitValue::Kind::text:
      inkslate::plait::combineCanonical(h, v.text());
      break;
    case PlaitValue::Kind::scalar:
      h.combine(std::hash<inkslate::plait::ScalarValue>{}(v.scalar()));
      break;
  }
  return h.finish();
}
