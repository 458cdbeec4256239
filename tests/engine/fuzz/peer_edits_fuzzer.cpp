// Changes from a peer (any bytes) taken into a document, then local writes of every kind on
// top: rolled back they leave no trace; committed, the save loads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "tests/engine/fuzz/fuzz_seeds.h"

namespace {

using namespace plait;

const char* const kChars[] = {"a", "b", " ", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xCC\x81", "\n", "\xF0\x9F\x87\xAB"};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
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

void fail(const char* what) {
  std::fprintf(stderr, "peer edits: %s\n", what);
  std::abort();
}

// One write to doc. objs grows by the objects it makes.
void write(AutoCommit& doc, Reader& in, std::vector<Obj>& objs) {
  const Obj& o = objs[in.next() % objs.size()];
  const std::size_t len = doc.length(o.id);
  const std::size_t at = in.next() % (len + 2);  // now and then past the end
  const bool seq = o.type == ObjType::List || o.type == ObjType::Text;
  const Prop prop = seq ? Prop(at) : Prop("k" + std::to_string(in.next() % 4));
  switch (in.next() % 14) {
    case 0:
      (void)doc.put(o.id, prop, in.value());
      break;
    case 1: {
      const auto type = static_cast<ObjType>(in.next() % 4);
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

void same(AutoCommit& doc, AutoCommit& ref, const std::vector<Obj>& objs, const char* where) {
  if (!(doc.hydrate() == ref.hydrate())) fail(where);
  for (const auto& o : objs) {
    if (doc.length(o.id) != ref.length(o.id)) fail(where);
    if (o.type == ObjType::Text) {
      auto a = doc.text(o.id), b = ref.text(o.id);
      if (a.has_value() != b.has_value() || (a && *a != *b)) fail(where);
      auto ma = doc.marks(o.id), mb = ref.marks(o.id);
      if (ma.has_value() != mb.has_value() || (ma && *ma != *mb)) fail(where);
    }
  }
}

}  // namespace
namespace {
using namespace plait;
constexpr std::uint8_t kTextEnc = 1;

struct Base {
  std::vector<std::uint8_t> save;
  std::vector<Obj> objs;
};

AutoCommit make_base(std::vector<Obj>& objs) {
  AutoCommit doc = AutoCommit::new_with_encoding(TextEncoding(kTextEnc)).with_actor(ActorId(std::vector<std::uint8_t>{0xaa}));
  auto t = *doc.put_object(ExId(), Prop("t"), ObjType::Text);
  auto l = *doc.put_object(ExId(), Prop("l"), ObjType::List);
  auto m = *doc.put_object(ExId(), Prop("m"), ObjType::Map);
  (void)doc.splice_text(t, 0, 0, "hello w\xF0\x9F\x98\x80rld");
  (void)doc.mark(t, marks::Mark{1, 4, "bold", ScalarValue::boolean(true)}, transaction::ExpandMark::After);
  (void)doc.insert(l, 0, ScalarValue::int_(1));
  (void)doc.insert(l, 1, ScalarValue::counter(3));
  (void)doc.put(m, Prop("c"), ScalarValue::counter(1));
  (void)doc.put(ExId(), Prop("k"), ScalarValue::str("v"));
  doc.commit();
  objs = {{ExId(), ObjType::Map}, {t, ObjType::Text}, {l, ObjType::List}, {m, ObjType::Map}};
  return doc;
}

const std::vector<std::uint8_t>& base_bytes() {
  static const std::vector<std::uint8_t> b = [] {
    std::vector<Obj> objs;
    return make_base(objs).save();
  }();
  return b;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (std::uint8_t s = 0; s < 6; ++s) {
    std::vector<Obj> objs;
    AutoCommit doc = make_base(objs);
    const auto heads = doc.get_heads();
    AutoCommit peer = doc.fork().with_actor(ActorId(std::vector<std::uint8_t>{0xbb, s}));
    std::vector<std::uint8_t> script;
    for (int i = 0; i < 24; ++i) script.push_back(static_cast<std::uint8_t>(i * 37 + s * 11 + 5));
    Reader in(script.data(), script.size());
    while (in.more()) write(peer, in, objs);
    peer.commit();
    auto changes = peer.save_after(heads);
    std::vector<std::uint8_t> seed{static_cast<std::uint8_t>(changes.size() & 0xff), static_cast<std::uint8_t>(changes.size() >> 8)};
    seed.insert(seed.end(), changes.begin(), changes.end());
    for (int i = 0; i < 16; ++i) seed.push_back(static_cast<std::uint8_t>(i * 13 + s));
    seeds.push_back(std::move(seed));
  }
  plait::fuzz::seed_corpus(*argc, *argv, seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 8192) return 0;
  const std::size_t split = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
  const std::span<const std::uint8_t> changes(data + 2, split);
  Reader in(data + 2 + split, size - 2 - split);
  std::vector<Obj> objs;
  AutoCommit doc = make_base(objs);
  LoadOptions options;
  options.text_encoding = TextEncoding(kTextEnc);
  auto loaded = doc.load_incremental(changes);
  if (!loaded) return 0;
  // What the peer made is written on too.
  for (const char* key : {"t", "l", "m", "k", "k0", "k1", "k2", "k3"}) {
    auto got = doc.get(ExId(), Prop(key));
    if (got && *got && (*got)->first.is_object()) {
      objs.push_back({(*got)->second, (*got)->first.obj_type()});
    }
  }
  const auto before = doc.save();
  {
    // Rolled back, writes leave no trace.
    Reader copy = in;
    std::vector<Obj> temp = objs;
    for (int n = 0; n < 6 && copy.more(); ++n) write(doc, copy, temp);
    doc.rollback();
    if (doc.save() != before) fail("rollback after peer changes");
  }
  while (in.more()) write(doc, in, objs);
  doc.commit();
  const auto bytes = doc.save();
  auto back = AutoCommit::load_with_options(bytes, options);
  if (!back) fail("load");
  if (!(back->hydrate() == doc.hydrate())) fail("loaded differs");
  for (const auto& o : objs)
    if (o.type == ObjType::Text && doc.text(o.id) && (*back->text(o.id) != *doc.text(o.id) || *back->marks(o.id) != *doc.marks(o.id)))
      fail("text differs");
  if (back->save() != bytes) fail("resave");
  return 0;
}
