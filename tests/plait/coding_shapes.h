#pragma once
// Values of any shape over documents of any content, for the value mapping's fuzz target and its
// property test. Bytes drive both: a few edits build a document (maps, lists, texts and scalars
// wherever they fall), then a shape (integers, texts, lists and maps, the containers written
// either through a child state or through a nested container) is encoded at a path under either
// strategy, cautious or not. The property: an encode that succeeds leaves a document that
// decodes back to the shape; any other outcome is an error, never a stop.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tests/plait/coding_support.h"

namespace inkslate::plait::testing {

struct Shape {
  enum class Kind { integer, text, list, map };
  Kind kind = Kind::integer;
  std::int64_t n = 0;
  std::string s;
  std::vector<Shape> items;             // a list's elements
  std::map<std::string, Shape> fields;  // a map's entries
  bool nested = false;  // a list or map written through its parent's nested container
  friend bool operator==(const Shape&, const Shape&) = default;
};

// Reads the input a byte at a time; past its end every byte is 0.
class ByteSource {
 public:
  explicit ByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t next() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  std::size_t below(std::size_t n) { return next() % n; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace inkslate::plait::testing

namespace inkslate::plait {

template <>
struct Coding<testing::Shape> {
  using Shape = testing::Shape;

  static CodingResult<void> encode(const Shape& v, Encoder& e) {
    switch (v.kind) {
      case Shape::Kind::integer:
        return e.singleValueContainer().encode(v.n);
      case Shape::Kind::text:
        return e.singleValueContainer().encode(v.s);
      case Shape::Kind::list: {
        auto c = e.unkeyedContainer();
        return intoList(c, v);
      }
      case Shape::Kind::map: {
        auto c = e.container();
        return intoMap(c, v);
      }
    }
    return {};
  }

  static CodingResult<void> intoList(PlaitUnkeyedEncodingContainer& c, const Shape& v) {
    for (const Shape& item : v.items) {
      if (item.nested && item.kind == Shape::Kind::list) {
        auto inner = c.nestedUnkeyedContainer();
        PLAIT_CODING_TRY(intoList(inner, item));
      } else if (item.nested && item.kind == Shape::Kind::map) {
        auto inner = c.nestedContainer();
        PLAIT_CODING_TRY(intoMap(inner, item));
      } else {
        PLAIT_CODING_TRY(c.encode(item));
      }
    }
    return {};
  }

  static CodingResult<void> intoMap(PlaitKeyedEncodingContainer& c, const Shape& v) {
    for (const auto& [key, item] : v.fields) {
      if (item.nested && item.kind == Shape::Kind::list) {
        auto inner = c.nestedUnkeyedContainer(key);
        PLAIT_CODING_TRY(intoList(inner, item));
      } else if (item.nested && item.kind == Shape::Kind::map) {
        auto inner = c.nestedContainer(key);
        PLAIT_CODING_TRY(intoMap(inner, item));
      } else {
        PLAIT_CODING_TRY(c.encode(item, key));
      }
    }
    return {};
  }
};

}  // namespace inkslate::plait

namespace inkslate::plait::testing {

// Decodes what the document holds at the decoder's path as the given shape expects it: the same
// kinds, lengths and keys, read through the decoding containers. Its values come from the
// document; the nested flags are copied.
class ShapeReader {
 public:
  static CodingResult<Shape> read(const Shape& expected, const Decoder& d) {
    switch (expected.kind) {
      case Shape::Kind::integer:
      case Shape::Kind::text: {
        auto c = d.singleValueContainer();
        if (!c) return strata::unexpected(c.error());
        Shape out = expected;
        if (expected.kind == Shape::Kind::integer) {
          auto n = c->decode<std::int64_t>();
          if (!n) return strata::unexpected(n.error());
          out.n = *n;
        } else {
          auto s = c->decode<std::string>();
          if (!s) return strata::unexpected(s.error());
          out.s = *s;
        }
        return out;
      }
      case Shape::Kind::list: {
        auto c = d.unkeyedContainer();
        if (!c) return strata::unexpected(c.error());
        return fromList(expected, *c);
      }
      case Shape::Kind::map: {
        auto c = d.container();
        if (!c) return strata::unexpected(c.error());
        return fromMap(expected, *c);
      }
    }
    return expected;
  }

 private:
  static CodingError mismatch(const std::vector<AnyCodingKey>& path, const std::string& what) {
    return DecodingError::dataCorrupted({path, what});
  }

  static CodingResult<Shape> fromList(const Shape& expected, PlaitUnkeyedDecodingContainer& c) {
    if (c.count().value_or(-1) != static_cast<std::int64_t>(expected.items.size()))
      return strata::unexpected(mismatch(c.codingPath(), "list length"));
    Shape out = expected;
    out.items.clear();
    for (const Shape& item : expected.items) {
      auto got = element(item, c);
      if (!got) return strata::unexpected(got.error());
      out.items.push_back(std::move(*got));
    }
    return out;
  }

  static CodingResult<Shape> element(const Shape& item, PlaitUnkeyedDecodingContainer& c) {
    Shape got = item;
    switch (item.kind) {
      case Shape::Kind::integer: {
        auto n = c.decode<std::int64_t>();
        if (!n) return strata::unexpected(n.error());
        got.n = *n;
        return got;
      }
      case Shape::Kind::text: {
        auto s = c.decode<std::string>();
        if (!s) return strata::unexpected(s.error());
        got.s = *s;
        return got;
      }
      case Shape::Kind::list: {
        auto inner = c.nestedUnkeyedContainer();
        if (!inner) return strata::unexpected(inner.error());
        return fromList(item, *inner);
      }
      case Shape::Kind::map: {
        auto inner = c.nestedContainer();
        if (!inner) return strata::unexpected(inner.error());
        return fromMap(item, *inner);
      }
    }
    return got;
  }

  static CodingResult<Shape> fromMap(const Shape& expected, const PlaitKeyedDecodingContainer& c) {
    if (c.allKeys().size() != expected.fields.size())
      return strata::unexpected(mismatch(c.codingPath(), "map size"));
    Shape out = expected;
    for (auto& [key, item] : out.fields) {
      switch (item.kind) {
        case Shape::Kind::integer: {
          auto n = c.decode<std::int64_t>(key);
          if (!n) return strata::unexpected(n.error());
          item.n = *n;
          break;
        }
        case Shape::Kind::text: {
          auto s = c.decode<std::string>(key);
          if (!s) return strata::unexpected(s.error());
          item.s = *s;
          break;
        }
        case Shape::Kind::list: {
          auto inner = c.nestedUnkeyedContainer(key);
          if (!inner) return strata::unexpected(inner.error());
          auto got = fromList(item, *inner);
          if (!got) return strata::unexpected(got.error());
          item = std::move(*got);
          break;
        }
        case Shape::Kind::map: {
          auto inner = c.nestedContainer(key);
          if (!inner) return strata::unexpected(inner.error());
          auto got = fromMap(item, *inner);
          if (!got) return strata::unexpected(got.error());
          item = std::move(*got);
          break;
        }
      }
    }
    return out;
  }
};

inline Shape randomShape(ByteSource& in, int depth) {
  Shape v;
  const std::size_t kind = in.below(depth > 0 ? 4 : 2);
  v.kind = static_cast<Shape::Kind>(kind);
  v.nested = in.below(2) == 1;
  switch (v.kind) {
    case Shape::Kind::integer:
      v.n = static_cast<std::int8_t>(in.next());
      break;
    case Shape::Kind::text:
      v.s = std::string(in.below(3), static_cast<char>('a' + in.below(3)));
      break;
    case Shape::Kind::list:
      for (std::size_t i = in.below(4); i > 0; --i) v.items.push_back(randomShape(in, depth - 1));
      break;
    case Shape::Kind::map:
      for (std::size_t i = in.below(4); i > 0; --i)
        v.fields["k" + std::to_string(in.below(4))] = randomShape(in, depth - 1);
      break;
  }
  return v;
}

// A few edits at random places: maps, lists and texts created, scalars put and inserted.
inline void randomEdits(ByteSource& in, Document& doc) {
  std::vector<ObjId> maps{ObjId::ROOT()};
  std::vector<ObjId> lists;
  for (std::size_t i = in.below(12); i > 0; --i) {
    const bool intoList = !lists.empty() && in.below(2) == 1;
    const ObjId obj = intoList ? lists[in.below(lists.size())] : maps[in.below(maps.size())];
    const std::string key = "k" + std::to_string(in.below(4));
    const std::uint64_t index =
        intoList ? in.below(static_cast<std::size_t>(doc.length(obj)) + 1) : 0;
    const std::size_t what = in.below(5);
    if (what < 3) {
      const ObjType type = what == 0 ? ObjType::Map : what == 1 ? ObjType::List : ObjType::Text;
      auto made = intoList ? doc.insertObject(obj, index, type) : doc.putObject(obj, key, type);
      if (made && type == ObjType::Map) maps.push_back(*made);
      if (made && type == ObjType::List) lists.push_back(*made);
    } else {
      const char letter = static_cast<char>('a' + in.below(3));
      const ScalarValue v = what == 3 ? ScalarValue::Int(static_cast<std::int8_t>(in.next()))
                                      : ScalarValue::String(std::string(1, letter));
      (void)(intoList ? doc.insert(obj, index, v) : doc.put(obj, key, v));
    }
  }
}

// One case of the property; empty when it holds, else what went wrong.
inline std::string shapeCase(std::span<const std::uint8_t> bytes) {
  ByteSource in(bytes);
  auto doc = std::make_shared<Document>();
  randomEdits(in, *doc);
  std::vector<AnyCodingKey> at;
  for (std::size_t i = in.below(3); i > 0; --i) at.emplace_back("k" + std::to_string(in.below(4)));
  const Shape shape = randomShape(in, 3);
  const SchemaStrategy strategy =
      in.below(4) == 0 ? SchemaStrategy::readonly : SchemaStrategy::createWhenNeeded;
  const bool cautious = in.below(3) == 0;
  const auto decodeAt = [&](const Shape& expected) {
    return ShapeReader::read(
        expected, PlaitDecoderImpl(doc, std::make_shared<const CodingUserInfo>(), at));
  };
  // Whatever the document holds, reading it as this shape is a value or an error.
  if (auto before = decodeAt(shape); !before) (void)before.error().description();
  auto done = PlaitEncoder(doc, strategy, cautious, LogVerbosity::errorOnly).encode(shape, at);
  if (!done) return {};
  auto back = decodeAt(shape);
  if (!back) return "encoded, then failed to decode: " + back.error().description();
  if (!(*back == shape)) return "encoded, then decoded another value: " + render(*doc);
  return {};
}

}  // namespace inkslate::plait::testing
