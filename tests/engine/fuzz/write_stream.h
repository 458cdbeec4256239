/*
 * Turns fuzz bytes into document edits and compares two documents after them. A Reader hands out
 * the input byte by byte, write() draws from it a target object, a place and an operation, and
 * same() stops the process through fail() at a difference. The objs list ties the calls together:
 * write() picks its target there and adds what it creates, and same() reads the listed objects in
 * both documents by the same ids. It must hold an object before the first write(), since the pick
 * is a remainder by its size.
 */
#pragma once
// A stream of writes of every kind read from fuzz input, and the check that two documents
// read alike: the fuzz targets that compare a document with a twin share them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"

namespace fuzz_writes {

using namespace plait;

// Characters of one to four UTF-8 bytes, with a combining accent among them, so lengths and
// positions differ between text encodings.
inline const char* const kChars[] = {"a", "b", " ", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xCC\x81", "\n", "\xF0\x9F\x87\xAB"};

// Past the end of the input next() keeps returning 0, so a write begun on the last bytes still
// completes. The bytes are not copied and must outlive the reader.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  // Up to five whole characters, so the result is valid UTF-8: bytes 2, 8, 3 give "a" and then the
  // two-byte character at index 3.
  std::string text() {
    std::string s;
    for (std::size_t n = next() % 6; n > 0; --n) s += kChars[next() % 8];
    return s;
  }
  ScalarValue value() {
    switch (next() % 7) {
      case 0: return ScalarValue::int_(next());
      case 1: return ScalarValue::str(text());
      case 2: return ScalarValue::counter(next());
      case 3: return ScalarValue::null();
      case 4: return ScalarValue::boolean(next() & 1);
      case 5: return ScalarValue::f64(next() / 3.0);
      default: return ScalarValue::uint(next());
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0;
};

struct Obj {
  ExId id;
  ObjType type;
};

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "documents differ: %s\n", what);
  std::abort();
}

// One write to doc. objs grows by the objects it makes.
inline void write(AutoCommit& doc, Reader& in, std::vector<Obj>& objs) {
  const Obj& o = objs[in.next() % objs.size()];
  const std::size_t len = doc.length(o.id);
  const std::size_t at = in.next() % (len + 2);  // now and then past the end
  const bool seq = o.type == ObjType::List || o.type == ObjType::Text;
  // Only four keys, so writes to a map often meet a key already in use.
  const Prop prop = seq ? Prop(at) : Prop("k" + std::to_string(in.next() % 4));
  // A write may not suit the object or the place; its result is dropped and the stream goes on
  // either way.
  switch (in.next() % 14) {
    case 0:
      (void)doc.put(o.id, prop, in.value());
      break;
    case 1: {
      const auto type = static_cast<ObjType>(in.next() % 4);
      // With 12 objects listed, a new one is still made in the document but never becomes a
      // target.
      if (auto made = doc.put_object(o.id, prop, type); made && objs.size() < 12) objs.push_back({*made, type});
      break;
    }
    case 2:
      (void)doc.insert(o.id, at, in.value());
      break;
    case 3: {
      const auto type = static_cast<ObjType>(in.next() % 4);
      if (auto made = doc.insert_object(o.id, at, type); made && objs.size() < 12) objs.push_back({*made, type});
      break;
    }
    case 4:
      (void)doc.delete_(o.id, prop);
      break;
    case 5:
      (void)doc.increment(o.id, prop, static_cast<std::int8_t>(in.next()));
      break;
    case 6: {
      // The remainder of a signed byte keeps its sign, so the delete count runs from -3 to 3: byte
      // 0xFE is -2.
      std::vector<ScalarValue> values(in.next() % 3);
      for (auto& v : values) v = in.value();
      (void)doc.splice(o.id, at, static_cast<std::int8_t>(in.next()) % 4, std::move(values));
      break;
    }
    case 7:
      (void)doc.splice_text(o.id, at, static_cast<std::int8_t>(in.next()) % 4, in.text());
      break;
    case 8:
    case 9:
      (void)doc.update_text(o.id, in.text());
      break;
    case 10: {
      const std::size_t b = in.next() % (len + 1);
      const ScalarValue v = in.next() % 3 == 0 ? ScalarValue::null() : ScalarValue::boolean(true);
      // Ordered so that start never exceeds end; as at may be len + 1, the end can still lie past
      // the text.
      marks::Mark m{std::min(at, b), std::max(at, b), in.next() % 2 ? "bold" : "em", v};
      (void)doc.mark(o.id, m, static_cast<transaction::ExpandMark>(in.next() % 4));
      break;
    }
    case 11:
      if (auto made = doc.split_block(o.id, at); made && objs.size() < 12) objs.push_back({*made, ObjType::Map});
      break;
    case 12:
      (void)doc.join_block(o.id, at);
      break;
    case 13:
      (void)doc.put(o.id, prop, ScalarValue::counter(in.next()));
      break;
  }
}

inline void same(AutoCommit& doc, AutoCommit& ref, const std::vector<Obj>& objs, const char* where) {
  if (!(doc.hydrate() == ref.hydrate())) fail(where);
  for (const auto& o : objs) {
    if (doc.length(o.id) != ref.length(o.id)) fail(where);
    if (o.type == ObjType::Text) {
      auto a = doc.text(o.id), b = ref.text(o.id);
      // Both reads must succeed or both fail; contents are compared only when both are there.
      if (a.has_value() != b.has_value() || (a && *a != *b)) fail(where);
      auto ma = doc.marks(o.id), mb = ref.marks(o.id);
      if (ma.has_value() != mb.has_value() || (ma && *ma != *mb)) fail(where);
    }
  }
}

}  // namespace fuzz_writes
