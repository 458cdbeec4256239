#pragma once
// What the value mapping's tests share: a one-line rendering of a document's content and a few
// small coded types.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plait/coding/plait_decoder.h"
#include "plait/coding/plait_encoder.h"
#include "plait/document.h"

namespace inkslate::plait::testing {

// {a: Int(1), l: [Boolean(true), Text("x")]}: maps in the document's key order.
inline std::string render(Document& doc, const ObjId& obj) {
  const ObjType type = *doc.objectType(obj);
  if (type == ObjType::Text) return "Text(\"" + *doc.text(obj) + "\")";
  std::string out;
  const auto part = [&](const std::optional<Value>& v) {
    if (!v) return std::string("?");
    return v->isObject() ? render(doc, v->objId()) : v->scalar().description();
  };
  if (type == ObjType::Map) {
    for (const std::string& k : doc.keys(obj)) {
      out += (out.empty() ? "" : ", ") + k + ": " + part(*doc.get(obj, k));
    }
    return "{" + out + "}";
  }
  for (std::uint64_t i = 0; i < doc.length(obj); ++i) {
    out += (out.empty() ? "" : ", ") + part(*doc.get(obj, i));
  }
  return "[" + out + "]";
}
inline std::string render(Document& doc) { return render(doc, ObjId::ROOT()); }

inline std::vector<AnyCodingKey> path(std::initializer_list<AnyCodingKey> keys) { return keys; }

// A failed result's description; "ok" for success.
template <class R>
std::string failure(const R& r) {
  return r ? std::string("ok") : r.error().description();
}

}  // namespace inkslate::plait::testing
