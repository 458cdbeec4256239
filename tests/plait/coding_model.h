/*
 * Supplies the value mapping's tests with a wide recursive structure, the code that writes and
 * reads each of its parts, and a source of random instances. Encoding a Node writes its fields in
 * a fixed order, and the library reaches the Leaf, Pair and Grid mappings through their Coding
 * specializations; decoding asks for the same keys and rebuilds the value. Both directions return
 * the first error they meet, so a failed encode can leave earlier fields written. ModelGenerator
 * takes a pair of seeds, and the same pair gives an equal value again within one build.
 */
#pragma once
// A mapped structure for the value mapping's property, thread and fuzz tests: maps of lists of
// structures of optionals, counters, text, dates, bytes and addresses, nested to any depth, with
// types that code themselves through nested containers (of a map, and of lists). Random values come
// from two generators: the shape (map keys, lengths of lists of maps, depth) and the contents
// (everything else), so two values of one shape can be written under readonly over each other.

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/plait/coding_support.h"

namespace inkslate::plait::testing {

// Only flag is required. The other fields may be absent, and an absent one must come back as
// nullopt for the defaulted comparison to hold.
struct Leaf {
  bool flag = false;
  std::optional<std::int64_t> n;
  std::optional<std::uint32_t> u;
  std::optional<std::string> s;
  std::optional<double> f;
  std::optional<Date> d;
  std::optional<Data> bytes;
  std::optional<Url> url;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};

// Codes itself through a nested list and a nested map of its own container.
struct Pair {
  std::vector<std::int64_t> xs;
  std::map<std::string, std::string> meta;
  friend bool operator==(const Pair&, const Pair&) = default;
};

// Lists of lists and of maps, each element written through a nested container of its list, and
// one scalar after them: rows as [row, row, ..., number of rows], maps as [map, ..., "end"].
struct Grid {
  std::vector<std::vector<std::int64_t>> rows;
  std::vector<std::map<std::string, std::int64_t>> maps;
  friend bool operator==(const Grid&, const Grid&) = default;
};

// The type contains itself through children. That compiles because std::vector may be a member
// while its element type is still incomplete. Comparison is memberwise and follows the children
// down.
struct Node {
  std::map<std::string, std::vector<Leaf>> groups;  // first: a map, so readonly fails at once
  Counter counter;
  PlaitText text;
  Pair pair;
  std::vector<std::optional<std::int64_t>> maybe;
  std::vector<Date> dates;
  std::vector<Url> urls;
  std::vector<Data> blobs;
  std::vector<Counter> counters;
  Grid grid;
  std::vector<Node> children;
  friend bool operator==(const Node&, const Node&) = default;
};

}  // namespace inkslate::plait::testing

namespace inkslate::plait {

template <>
struct Coding<testing::Leaf> {
  // flag goes through encode and the optionals through encodeIfPresent, matching decode and
  // decodeIfPresent on the way back. A field changed from one form to the other must change on
  // both sides.
  static CodingResult<void> encode(const testing::Leaf& v, Encoder& e) {
    auto c = e.container();
    PLAIT_CODING_TRY(c.encode(v.flag, "flag"));
    PLAIT_CODING_TRY(c.encodeIfPresent(v.n, "n"));
    PLAIT_CODING_TRY(c.encodeIfPresent(v.u, "u"));
    PLAIT_CODING_TRY(c.encodeIfPresent(v.s, "s"));
    PLAIT_CODING_TRY(c.encodeIfPresent(v.f, "f"));
    PLAIT_CODING_TRY(c.encodeIfPresent(v.d, "d"));
    PLAIT_CODING_TRY(c.encodeIfPresent(v.bytes, "bytes"));
    return c.encodeIfPresent(v.url, "url");
  }
  static CodingResult<testing::Leaf> decode(const Decoder& d) {
    auto c = d.container();
    if (!c) return strata::unexpected(c.error());
    testing::Leaf v;
    auto flag = c->decode<bool>("flag");
    if (!flag) return strata::unexpected(flag.error());
    v.flag = *flag;
// The member's name is also its key, through #name, so it must match the string literal in encode;
// renaming a member alone breaks the pair. T is passed by hand because the member is
// std::optional<T> while decodeIfPresent takes the bare type. The braces give each x its own
// scope, so the macro can be used repeatedly in one function.
#define LEAF_FIELD(name, T)                       \
  {                                               \
    auto x = c->decodeIfPresent<T>(#name);        \
    if (!x) return strata::unexpected(x.error()); \
    v.name = std::move(*x);                       \
  }
    LEAF_FIELD(n, std::int64_t)
    LEAF_FIELD(u, std::uint32_t)
    LEAF_FIELD(s, std::string)
    LEAF_FIELD(f, double)
    LEAF_FIELD(d, Date)
    LEAF_FIELD(bytes, Data)
    LEAF_FIELD(url, Url)
#undef LEAF_FIELD
    return v;
  }
};

template <>
struct Coding<testing::Pair> {
  static CodingResult<void> encode(const testing::Pair& v, Encoder& e) {
    // Containers are handed out here without a result to check; failures come back from the encode
    // calls made on them.
    auto c = e.container();
    // Opened even when v.xs is empty, because decode asks for "xs" unconditionally and treats a
    // failure to open it as an error. The same holds for "meta".
    auto xs = c.nestedUnkeyedContainer("xs");
    for (auto x : v.xs) PLAIT_CODING_TRY(xs.encode(x));
    auto meta = c.nestedContainer("meta");
    for (const auto& [k, s] : v.meta) PLAIT_CODING_TRY(meta.encode(s, k));
    return {};
  }
  static CodingResult<testing::Pair> decode(const Decoder& d) {
    auto c = d.container();
    if (!c) return strata::unexpected(c.error());
    testing::Pair v;
    auto xs = c->nestedUnkeyedContainer("xs");
    if (!xs) return strata::unexpected(xs.error());
    // No length is stored, so the container's own end stops the loop. Each pass must decode one
    // element or return, since decoding is what moves the position forward.
    while (!xs->isAtEnd()) {
      auto x = xs->decode<std::int64_t>();
      if (!x) return strata::unexpected(x.error());
      v.xs.push_back(*x);
    }
    auto meta = c->nestedContainer("meta");
    if (!meta) return strata::unexpected(meta.error());
    // The keys are data and not known in advance, so they are taken from the container. Their
    // order doesn't matter, as std::map sorts them again.
    for (const auto& key : meta->allKeys()) {
      auto s = meta->decode<std::string>(key);
      if (!s) return strata::unexpected(s.error());
      v.meta.emplace(key.stringValue(), *s);
    }
    return v;
  }
};

template <>
struct Coding<testing::Grid> {
  // An empty row still opens its own list and so keeps its place: rows {{1, 2}, {}} are written as
  // [[1, 2], [], 2].
  static CodingResult<void> encode(const testing::Grid& v, Encoder& e) {
    auto c = e.container();
    auto rows = c.nestedUnkeyedContainer("rows");
    for (const auto& row : v.rows) {
      auto r = rows.nestedUnkeyedContainer();
      for (auto x : row) PLAIT_CODING_TRY(r.encode(x));
    }
    // This scalar lands in the right place only if every nested list moved the outer position on
    // by one. The cast gives it the type that decode asks for.
    PLAIT_CODING_TRY(rows.encode(static_cast<std::int64_t>(v.rows.size())));
    auto maps = c.nestedUnkeyedContainer("maps");
    for (const auto& m : v.maps) {
      auto k = maps.nestedContainer();
      for (const auto& [key, x] : m) PLAIT_CODING_TRY(k.encode(x, key));
    }
    // An explicit std::string, the type decode reads back, and not a character array.
    return maps.encode(std::string("end"));
  }
  static CodingResult<testing::Grid> decode(const Decoder& d) {
    // Reports a value that decoded well but contradicts the rest, with the path of the grid itself
    // and not of the element.
    const auto corrupted = [&](const std::string& what) {
      return strata::unexpected(CodingError(DecodingError::dataCorrupted({d.codingPath(), what})));
    };
    auto c = d.container();
    if (!c) return strata::unexpected(c.error());
    testing::Grid v;
    auto rows = c->nestedUnkeyedContainer("rows");
    if (!rows) return strata::unexpected(rows.error());
    // Stops one short of the end, since the last element is the count. For [[1, 2], [], 2] the
    // count is 3, so indexes 0 and 1 enter and 2 + 1 < 3 ends the loop. Adding to the index
    // instead of subtracting from the count means that a missing or zero count just skips the
    // loop.
    while (rows->currentIndex() + 1 < rows->count().value_or(0)) {
      auto r = rows->nestedUnkeyedContainer();
      if (!r) return strata::unexpected(r.error());
      // The reference stays valid because no other row is appended while this one is filled.
      auto& row = v.rows.emplace_back();
      while (!r->isAtEnd()) {
        auto x = r->decode<std::int64_t>();
        if (!x) return strata::unexpected(x.error());
        row.push_back(*x);
      }
    }
    // Must follow the loop: the container is read in sequence and now stands on the trailing
    // number.
    auto n = rows->decode<std::int64_t>();
    if (!n) return strata::unexpected(n.error());
    if (*n != static_cast<std::int64_t>(v.rows.size())) return corrupted("number of rows");
    auto maps = c->nestedUnkeyedContainer("maps");
    if (!maps) return strata::unexpected(maps.error());
    // Same rule as for the rows, with "end" in the last place: two maps make a list of three, and
    // only indexes 0 and 1 are opened as maps.
    while (maps->currentIndex() + 1 < maps->count().value_or(0)) {
      auto m = maps->nestedContainer();
      if (!m) return strata::unexpected(m.error());
      auto& map = v.maps.emplace_back();
      for (const auto& key : m->allKeys()) {
        auto x = m->decode<std::int64_t>(key);
        if (!x) return strata::unexpected(x.error());
        map.emplace(key.stringValue(), *x);
      }
    }
    auto end = maps->decode<std::string>();
    if (!end) return strata::unexpected(end.error());
    if (*end != "end") return corrupted("end of maps");
    return v;
  }
};

template <>
struct Coding<testing::Node> {
  // Fields are written even when empty, because decode requires each key. The last call encodes
  // children through this same specialization, so calls nest as deep as the value and end at empty
  // child lists.
  static CodingResult<void> encode(const testing::Node& v, Encoder& e) {
    auto c = e.container();
    PLAIT_CODING_TRY(c.encode(v.groups, "groups"));
    PLAIT_CODING_TRY(c.encode(v.counter, "counter"));
    PLAIT_CODING_TRY(c.encode(v.text, "text"));
    PLAIT_CODING_TRY(c.encode(v.pair, "pair"));
    PLAIT_CODING_TRY(c.encode(v.maybe, "maybe"));
    PLAIT_CODING_TRY(c.encode(v.dates, "dates"));
    PLAIT_CODING_TRY(c.encode(v.urls, "urls"));
    PLAIT_CODING_TRY(c.encode(v.blobs, "blobs"));
    PLAIT_CODING_TRY(c.encode(v.counters, "counters"));
    PLAIT_CODING_TRY(c.encode(v.grid, "grid"));
    return c.encode(v.children, "children");
  }
  static CodingResult<testing::Node> decode(const Decoder& d) {
    auto c = d.container();
    if (!c) return strata::unexpected(c.error());
    testing::Node v;
// Unlike LEAF_FIELD, the type comes from the member itself, so a list of optionals is decoded as
// that whole type. The name again doubles as the key and must match encode.
#define NODE_FIELD(name)                          \
  {                                               \
    auto x = c->decode<decltype(v.name)>(#name);  \
    if (!x) return strata::unexpected(x.error()); \
    v.name = std::move(*x);                       \
  }
    NODE_FIELD(groups)
    NODE_FIELD(counter)
    NODE_FIELD(text)
    NODE_FIELD(pair)
    NODE_FIELD(maybe)
    NODE_FIELD(dates)
    NODE_FIELD(urls)
    NODE_FIELD(blobs)
    NODE_FIELD(counters)
    NODE_FIELD(grid)
    NODE_FIELD(children)
#undef NODE_FIELD
    return v;
  }
};

}  // namespace inkslate::plait

namespace inkslate::plait::testing {

// Random values: shape decides keys, lengths of lists of maps and depth; contents the rest.
class ModelGenerator {
 public:
  ModelGenerator(std::uint64_t shapeSeed, std::uint64_t contentSeed)
      : shape_(shapeSeed), content_(contentSeed) {}

  // Draws from shape_ must never depend on a value drawn from content_. Otherwise two generators
  // with one shape seed would drift apart, and a readonly encode of the second value would miss
  // containers.
  Node node(int depth) {
    Node v;
    const int groups = pick(shape_, 0, 3);
    for (int g = 0; g < groups; ++g) {
      // A key may be drawn twice. The second draw then resizes and refills the same list, so there
      // can be fewer entries than groups.
      auto& leaves = v.groups["g" + std::to_string(pick(shape_, 0, 9))];
      leaves.resize(static_cast<std::size_t>(pick(shape_, 0, 3)));
      // The loop variable hides the method of the same name, hence this->.
      for (auto& leaf : leaves) leaf = this->leaf();
    }
    v.counter = Counter(pick(content_, -1000, 1000));
    v.text = PlaitText(word(1));
    for (int i = pick(content_, 0, 4); i > 0; --i) v.pair.xs.push_back(pick(content_, -50, 50));
    // Since C++17 the right side of an assignment is evaluated first, so the value is drawn before
    // its key and the sequence is fixed. A repeated key overwrites.
    for (int i = pick(content_, 0, 3); i > 0; --i) v.pair.meta[word(1)] = word(0);
    for (int i = pick(content_, 0, 4); i > 0; --i) {
      v.maybe.push_back(coin() ? std::optional<std::int64_t>(pick(content_, -9, 9)) : std::nullopt);
    }
    for (int i = pick(content_, 0, 2); i > 0; --i) v.dates.push_back(date());
    for (int i = pick(content_, 0, 2); i > 0; --i) v.urls.push_back(url());
    for (int i = pick(content_, 0, 2); i > 0; --i) v.blobs.push_back(blob());
    for (int i = pick(content_, 0, 2); i > 0; --i) v.counters.emplace_back(pick(content_, -99, 99));
    // The number of rows belongs to the shape, as each row is a list that must already exist under
    // readonly. The length of a row may vary because its elements are plain numbers.
    for (int i = pick(shape_, 0, 3); i > 0; --i) {
      auto& row = v.grid.rows.emplace_back();
      for (int k = pick(content_, 0, 3); k > 0; --k) row.push_back(pick(content_, -9, 9));
    }
    for (int i = pick(shape_, 0, 3); i > 0; --i) {
      auto& map = v.grid.maps.emplace_back();
      for (int k = pick(content_, 0, 2); k > 0; --k)
        map["m" + std::to_string(pick(content_, 0, 3))] = k;
    }
    if (depth > 0) {
      // From depth 3 upward at least one child is forced: node(4) always has a child and a
      // grandchild, while lower levels may stop early. With at most two children each, node(4)
      // holds no more than 1 + 2 + 4 + 8 + 16 = 31 nodes.
      const int children = pick(shape_, depth >= 3 ? 1 : 0, 2);
      for (int i = 0; i < children; ++i) v.children.push_back(node(depth - 1));
    }
    return v;
  }

 private:
  // Both bounds are included. The engine is a parameter so that each call shows which of the two
  // streams it uses.
  static int pick(std::mt19937_64& g, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(g);
  }
  bool coin() { return pick(content_, 0, 1) == 1; }
  std::string word(int minLength) {
    static const std::string letters = "abcxyz \xC3\xA9\xF0\x9F\x98\x80";
    std::string out;
    for (int i = pick(content_, minLength, 6); i > 0; --i) {
      // Values 0 to 6 pick one of the seven single-byte letters. 7 and 8 append a whole two-byte
      // or four-byte sequence, so a word never contains a split UTF-8 character.
      const int k = pick(content_, 0, 8);
      out += k < 7 ? std::string(1, letters[static_cast<std::size_t>(k)])
                   : (k == 7 ? "\xC3\xA9" : "\xF0\x9F\x98\x80");
    }
    if (minLength > 0 && out.empty()) out = "w";
    return out;
  }
  // Multiples of one half are exact in a double, so the drawn value carries no rounding.
  Date date() { return Date{pick(content_, -100000, 100000) * 0.5}; }
  Url url() {
    return *Url::parse("https://example.com/p" + std::to_string(pick(content_, 0, 99)) +
                       "?q=" + std::to_string(pick(content_, 0, 9)));
  }
  Data blob() {
    Data d;
    for (int i = pick(content_, 0, 5); i > 0; --i)
      d.bytes.push_back(static_cast<std::uint8_t>(pick(content_, 0, 255)));
    return d;
  }
  Leaf leaf() {
    Leaf l;
    l.flag = coin();
    // Widened before multiplying, as the product reaches about 10^12 and would overflow an int.
    if (coin()) l.n = std::int64_t{pick(content_, -1000000, 1000000)} * 1000003;
    // The largest result is 3 * 2^30 = 3221225472, which fits 32 unsigned bits but exceeds the
    // signed maximum, so a signed detour would show.
    if (coin()) l.u = static_cast<std::uint32_t>(pick(content_, 0, 1 << 30)) * 3u;
    if (coin()) l.s = word(0);
    // Scaling by powers of two from -60 to 60 spreads the magnitudes, and dividing by 7 usually
    // fills the mantissa. The result is always finite; a NaN would break comparison, as it never
    // equals itself.
    if (coin())
      l.f = std::ldexp(static_cast<double>(pick(content_, -100000, 100000)),
                       pick(content_, -60, 60)) /
            7.0;
    if (coin()) l.d = date();
    if (coin()) l.bytes = blob();
    if (coin()) l.url = url();
    return l;
  }

  std::mt19937_64 shape_;
  std::mt19937_64 content_;
};

}  // namespace inkslate::plait::testing
