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
#include "tests/engine/fuzz/write_stream.h"

namespace {
using namespace plait;
using namespace fuzz_writes;
// The base document and the reload at the end both take this encoding, so text and mark positions
// are counted alike when the two are compared.
constexpr std::uint8_t kTextEnc = 1;

// Makes the same writes with the same actor on every call, so changes a peer built on one copy at
// start-up find the history they depend on in the copy each input gets. The list passed in is
// replaced, not added to.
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (std::uint8_t s = 0; s < 6; ++s) {
    std::vector<Obj> objs;
    AutoCommit doc = make_base(objs);
    const auto heads = doc.get_heads();
    // A peer needs an actor of its own, here also a different one per seed, or its operations
    // would share ids with those of the base.
    AutoCommit peer = doc.fork().with_actor(ActorId(std::vector<std::uint8_t>{0xbb, s}));
    std::vector<std::uint8_t> script;
    for (int i = 0; i < 24; ++i) script.push_back(static_cast<std::uint8_t>(i * 37 + s * 11 + 5));
    Reader in(script.data(), script.size());
    while (in.more()) write(peer, in, objs);
    peer.commit();
    // Only what came after the base heads is saved, since the target rebuilds the base itself.
    auto changes = peer.save_after(heads);
    // The length goes first, low byte before high: 300 bytes of changes give 44, 1, which the
    // target reads back as 44 + 256.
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
  // A prefix longer than the input is cut to what is left: with size 10 and a prefix of 300, split
  // is 8 and no bytes remain for local writes. The size check above keeps the subtraction from
  // wrapping.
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
    // Objects made in this pass vanish with the rollback, so their ids go into a throwaway list.
    // The reader is a copy too, and the committed pass below starts again from the same bytes.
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
  // Text and marks are read by object id, and objects whose text the document itself can't read
  // are passed over.
  for (const auto& o : objs)
    if (o.type == ObjType::Text && doc.text(o.id) && (*back->text(o.id) != *doc.text(o.id) || *back->marks(o.id) != *doc.marks(o.id)))
      fail("text differs");
  if (back->save() != bytes) fail("resave");
  return 0;
}
