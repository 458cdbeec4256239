// Loading and saving documents, incremental loads, forks and merges.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/plait.h"
#include "plait/engine/storage/row_budget.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/claiming_chunks.h"
#include "tests/engine/hydrate_patching.h"
#include "tests/engine/plait_writer.h"
#include "tests/engine/test_bytes.h"

namespace plait {
namespace {

using test::actor_n;
using test::make_change;
using Bytes = std::vector<std::uint8_t>;

struct History {
  change::Change c1 = make_change(actor_n(1), 1, 1, {}, 2);
  change::Change c2 = make_change(actor_n(2), 1, 3, {c1.hash()}, 1);
  change::Change c3 = make_change(actor_n(1), 2, 4, {c2.hash()}, 3);
};

Plait doc_of(const std::vector<change::Change>& changes, TextEncoding enc = TextEncoding::UnicodeCodePoint) {
  Plait doc(enc);
  patches::PatchLog log;
  auto applied = doc.apply_changes_log_patches(changes, log);
  EXPECT_TRUE(applied.has_value()) << applied.error().message();
  return doc;
}

Bytes concat(std::initializer_list<const change::Change*> changes) {
  Bytes out;
  for (const auto* c : changes) out.insert(out.end(), c->raw_bytes().begin(), c->raw_bytes().end());
  return out;
}

void expect_same(const Plait& a, const Plait& b) {
  EXPECT_EQ(a.get_heads(), b.get_heads());
  EXPECT_EQ(a.op_set().len(), b.op_set().len());
  EXPECT_EQ(a.op_set().actors(), b.op_set().actors());
  EXPECT_EQ(a.max_op(), b.max_op());
  EXPECT_EQ(a.change_graph().len(), b.change_graph().len());
}

TEST(PlaitSave, RoundTripsCompressedAndPlain) {
  History h;
  const Plait doc = doc_of({h.c1, h.c2, h.c3}, TextEncoding::Utf16CodeUnit);
  EXPECT_EQ(doc.op_set().len(), 6u);
  EXPECT_EQ(doc.get_heads(), std::vector<ChangeHash>{h.c3.hash()});
  for (const auto& bytes : {doc.save(), doc.save_nocompress()}) {
    auto back = Plait::load(bytes);
    ASSERT_TRUE(back) << back.error().message();
    expect_same(doc, *back);
    EXPECT_NE(back->get_actor(), doc.get_actor());
    EXPECT_EQ(back->save(), doc.save());
  }
  auto verified = doc.save_and_verify();
  ASSERT_TRUE(verified);
  EXPECT_EQ(*verified, doc.save());

  const Plait empty;
  auto back = Plait::load(empty.save());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->get_heads().empty());
}

// Documents saved elsewhere (the two sync seeds: one change without extra bytes, so their
// change columns carry the extra metadata column of empty values) save back byte for byte.
TEST(PlaitSave, StoredDocumentsSaveBackToTheirOwnBytes) {
  const Bytes note = test::hex(
      "85 6f 4a 83 c6 32 06 65 00 6e 01 10 00 00 00 00 00 00 40 00 80 00 00 00 00 00 00 00 01 48 eb 2a "
      "bb 0a 26 56 64 bb 9d 91 9e 53 8d ae 4b 75 28 9c 0c 39 a1 39 8c 3e ed 12 b2 b6 ff 94 dc 06 01 02 "
      "03 02 13 02 23 02 40 02 56 02 07 15 06 21 02 23 02 34 01 42 02 56 02 80 01 02 7f 00 7f 01 7f 01 "
      "7f 00 7f 00 7f 07 7f 04 74 65 78 74 7f 00 7f 01 01 7f 04 7f 00 7f 00 00");
  const Bytes workspace = test::hex(
      "85 6f 4a 83 95 36 bb 03 00 8b 01 01 10 00 00 00 00 00 00 40 00 80 00 00 00 00 00 00 00 01 08 2e "
      "c0 ab 8b 53 f7 5f 06 e2 a4 6b 57 0f f8 be 42 50 b8 f6 9b 4e 6b 14 84 21 16 f3 fa d9 c6 2c 06 01 "
      "02 03 02 13 02 23 02 40 02 56 02 07 15 20 21 02 23 05 34 01 42 02 56 02 80 01 02 7f 00 7f 01 7f "
      "04 7f 00 7f 00 7f 07 7c 06 61 73 73 65 74 73 06 63 6c 6f 73 65 64 09 70 6f 73 69 74 69 6f 6e 73 "
      "06 74 69 74 6c 65 73 04 00 7c 04 7f 7e 01 04 04 00 04 00 04 00 00");
  for (const Bytes& stored : {note, workspace}) {
    auto doc = Plait::load(stored);
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(test::to_hex(doc->save()), test::to_hex(stored));
    EXPECT_EQ(test::to_hex(doc->save_nocompress()), test::to_hex(stored));
  }
}

TEST(PlaitSave, QueuedChangesTravelWithTheSave) {
  History h;
  Plait doc = doc_of({h.c1, h.c3});  // c3 waits for c2
  EXPECT_EQ(doc.queue().size(), 1u);
  EXPECT_EQ(doc.get_heads(), std::vector<ChangeHash>{h.c1.hash()});
  auto kept = Plait::load(doc.save());
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->queue().size(), 1u);
  auto dropped = Plait::load(doc.save_with_options(true, false));
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(dropped->queue().empty());
  // The missing change arrives: the queued one follows.
  patches::PatchLog log;
  ASSERT_TRUE(kept->apply_changes_log_patches({h.c2}, log));
  EXPECT_TRUE(kept->queue().empty());
  EXPECT_EQ(kept->get_heads(), std::vector<ChangeHash>{h.c3.hash()});
}

TEST(PlaitLoad, EncodingIsKeptWhateverTheBytesStartWith) {
  History h;
  LoadOptions utf16;
  utf16.text_encoding = TextEncoding::Utf16CodeUnit;
  auto empty = Plait::load_with_options({}, utf16);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text_encoding(), TextEncoding::Utf16CodeUnit);
  auto changes = Plait::load_with_options(concat({&h.c1, &h.c2}), utf16);
  ASSERT_TRUE(changes) << changes.error().message();
  EXPECT_EQ(changes->text_encoding(), TextEncoding::Utf16CodeUnit);
  EXPECT_EQ(changes->get_heads(), std::vector<ChangeHash>{h.c2.hash()});
  auto doc = Plait::load_with_options(doc_of({h.c1}).save(), utf16);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->text_encoding(), TextEncoding::Utf16CodeUnit);

  // An empty document loading incrementally keeps its encoding and its actor.
  Plait target(TextEncoding::Utf8CodeUnit);
  const ActorId mine = target.get_actor();
  auto added = target.load_incremental(concat({&h.c1, &h.c2}));
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(*added, 3u);
  EXPECT_EQ(target.text_encoding(), TextEncoding::Utf8CodeUnit);
  EXPECT_EQ(target.get_actor(), mine);

  Plait copy = doc_of({h.c1, h.c2}, TextEncoding::Utf16CodeUnit);
  auto forked = copy.fork_at(copy.get_heads());
  ASSERT_TRUE(forked);
  EXPECT_EQ(forked->text_encoding(), TextEncoding::Utf16CodeUnit);
}

TEST(PlaitLoad, FailuresAndPartialLoads) {
  History h;
  auto err = [](const Bytes& b, LoadOptions o = {}) { return Plait::load_with_options(b, o).error(); };
  EXPECT_EQ(err({1, 2, 3}).message(), "unable to parse chunk: not enough data");
  Bytes bad = concat({&h.c1});
  bad[5] ^= 0xFF;  // the stored checksum
  EXPECT_EQ(err(bad).message(), "bad checksum");
  EXPECT_EQ(err(bad).kind(), PlaitError::Kind::Load);
  // A change whose dependency never arrives.
  EXPECT_EQ(err(concat({&h.c1, &h.c3})).message(), "change's deps should already be in the document");
  LoadOptions ignore;
  ignore.on_partial_load = OnPartialLoad::Ignore;
  auto waiting = Plait::load_with_options(concat({&h.c1, &h.c3}), ignore);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->queue().size(), 1u);
  // A broken chunk after a good document: an error, or the document alone.
  Bytes tail = doc_of({h.c1}).save();
  const Bytes second = concat({&h.c2});
  tail.insert(tail.end(), second.begin(), second.begin() + 10);
  EXPECT_EQ(err(tail).kind(), PlaitError::Kind::Load);
  auto partial = Plait::load_with_options(tail, ignore);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->get_heads(), std::vector<ChangeHash>{h.c1.hash()});
  // Reusing a seq with another change.
  const auto clash = make_change(actor_n(1), 1, 1, {}, 5);
  EXPECT_EQ(err(concat({&h.c1, &clash})).kind(), PlaitError::Kind::DuplicateSeqNumber);
}

// Bytes that do not read are an error on a document that has changes too, as on an empty one;
// whatever good chunks came before the damage stay applied.
TEST(PlaitLoad, IncrementalLoadOfDamagedBytesIsAnError) {
  History h;
  Bytes checksum = concat({&h.c2});
  checksum[5] ^= 0xFF;
  Bytes cut = concat({&h.c2, &h.c3});
  cut.resize(cut.size() - 3);
  const struct {
    const char* name;
    Bytes bytes;
    std::size_t changes_after;
  } cases[] = {
      {"garbage", {1, 2, 3, 4, 5, 6, 7, 8}, 1},
      {"bad checksum", checksum, 1},
      {"good then cut short", cut, 2},
  };
  for (const auto& c : cases) {
    Plait doc = doc_of({h.c1});
    auto added = doc.load_incremental(c.bytes);
    ASSERT_FALSE(added) << c.name << ": " << *added;
    EXPECT_EQ(added.error().kind(), PlaitError::Kind::Load) << c.name;
    EXPECT_EQ(doc.get_changes({}).size(), c.changes_after) << c.name;
  }
}

// A few bytes may claim any number of rows through their runs; what a load reads is bounded
// by the bytes it was given (and what the document already holds), so such claims fail fast
// instead of filling memory, while a large delete of what a document holds still loads.
TEST(PlaitLoad, InputsClaimingMoreRowsThanTheirBytesHoldAreRefused) {
  const struct {
    const char* name;
    Bytes bytes;
    const char* error;
  } cases[] = {
      {"a change claiming 2*10^7 ops", test::claiming_change(20'000'000), "more ops than the change's bytes can hold"},
      {"a change claiming 2^32-2 ops", test::claiming_change(4'294'967'294), "more ops than the change's bytes can hold"},
      {"a document claiming 2*10^7 changes", test::claiming_document(20'000'000),
       "more rows than the document's bytes can hold"},
  };
  History h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = Plait::load(c.bytes);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message().find(c.error), std::string::npos) << loaded.error().message();
    Plait doc = doc_of({h.c1});
    auto added = doc.load_incremental(c.bytes);
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().message().find(c.error), std::string::npos) << added.error().message();
  }
  // Claims within the bound load (the document's made-up head aside).
  ASSERT_TRUE(Plait::load(test::claiming_change(1000)));
  ASSERT_TRUE(Plait::load_unverified_heads(test::claiming_document(1000)));
}

TEST(PlaitLoad, ADeleteOfMoreElementsThanTheAllowanceLoadsIntoTheDocumentHoldingThem) {
  using S = ScalarValue;
  constexpr std::size_t kItems = 70'000;
  Plait src = Plait().with_actor(actor_n(5));
  auto quiet = patches::PatchLog::inactive();
  test::PlaitWriter make(src);
  const auto t = make.put(ObjId::root(), "l", {}, op_set2::Action::MakeList);
  ASSERT_TRUE(src.apply_changes_log_patches({make.finish()}, quiet));
  test::PlaitWriter fill(src);
  fill.insert(fill.resolve(t), 0, std::vector<S>(kItems, S::null()), false);
  ASSERT_TRUE(src.apply_changes_log_patches({fill.finish()}, quiet));
  auto loaded = Plait::load(src.save());
  ASSERT_TRUE(loaded) << loaded.error().message();
  Plait doc = std::move(*loaded);
  const auto before = src.get_heads();

  // One change deleting every element, as clearing a long list or text makes it.
  std::vector<storage::AuthoredOp> ops;
  for (std::uint64_t c = t.counter + 1; c <= t.counter + kItems; ++c) {
    storage::AuthoredOp del;
    del.obj = t;
    del.key = storage::AuthoredId{c, t.actor};
    del.action = static_cast<std::uint64_t>(op_set2::Action::Delete);
    del.pred = {storage::AuthoredId{c, t.actor}};
    ops.push_back(std::move(del));
  }
  const storage::ChangeMeta meta{t.actor, 3, t.counter + kItems + 1, 0, std::nullopt, before, {}};
  const auto deleted = change::Change::from_verified(*storage::encode_change_chunk(meta, ops));
  // Alone, the change claims more ops than its bytes may: it loads because the document holds them.
  ASSERT_GT(kItems, storage::RowBudget::for_chunk(deleted.raw_bytes().size()).left());
  auto added = doc.load_incremental(concat({&deleted}));
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(doc.get_heads(), std::vector<ChangeHash>{deleted.hash()});
}

// Damaged saves: every byte changed and every prefix either loads, saving and loading back
// with its heads, or fails with an error; none stops the process.
TEST(PlaitLoad, DamagedBytesGiveAnErrorOrADocument) {
  History h;
  const Plait doc = doc_of({h.c1, h.c2});
  for (const Bytes& good : {doc.save(), doc.save_nocompress(), concat({&h.c1, &h.c2})}) {
    std::vector<Bytes> variants;
    for (std::size_t i = 0; i < good.size(); ++i) {
      for (std::uint8_t x : {0x01, 0x80, 0xFF}) {
        Bytes b = good;
        b[i] ^= x;
        variants.push_back(std::move(b));
      }
      variants.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(i));
    }
    std::size_t loaded = 0;
    for (const auto& b : variants) {
      auto d = Plait::load(b);
      if (!d) continue;
      ++loaded;
      auto back = Plait::load(d->save());
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_EQ(back->get_heads(), d->get_heads());
    }
    EXPECT_LT(loaded, variants.size());
  }
}

// A file saved whole, with three keystrokes appended after it, each its own chunk. Damage in
// chunk k (a cut inside it, or a byte changed) keeps the whole chunks before it wherever a
// loader keeps anything; a loader that keeps nothing (all or nothing) fails, and no loader
// reads a damaged file as whole.
TEST(PlaitLoad, ADamagedChunkKeepsEveryWholeChunkBeforeIt) {
  AutoCommit writer = AutoCommit().with_actor(actor_n(1));
  const ExId text = *writer.put_object(ExId(), "text", ObjType::Text);
  ASSERT_TRUE(writer.splice_text(text, 0, 0, "ab"));
  writer.commit();
  const auto first = writer.get_heads();
  ASSERT_TRUE(writer.splice_text(text, 2, 0, "c"));
  writer.commit();
  std::vector<Bytes> chunks{writer.save()};
  const std::string typed = "def";
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const auto before = writer.get_heads();
    ASSERT_TRUE(writer.splice_text(text, 3 + i, 0, typed.substr(i, 1)));
    writer.commit();
    chunks.push_back(writer.save_after(before));
  }
  // The text once the document chunk and the first `appended` keystrokes are in.
  const auto kept_text = [&](std::size_t appended) { return "abc" + typed.substr(0, appended); };
  const std::string none = "(no text)";
  const auto read = [&](AutoCommit& d) {
    auto t = d.text(text);
    return t ? *t : none;
  };

  struct Outcome {
    bool ok = false;
    std::string text;
  };
  using Loader = std::function<Outcome(const Bytes&)>;
  const auto opened = [&](strata::expected<AutoCommit, PlaitError> d) {
    return d ? Outcome{true, read(*d)} : Outcome{false, none};
  };
  const auto into = [&](AutoCommit d, const Bytes& b) {
    const bool ok = d.load_incremental(b).has_value();
    return Outcome{ok, read(d)};
  };
  // keeps: whether the loader keeps what reads (else all or nothing); before: the text it
  // holds beforehand; appended_only: it takes the appended chunks alone, as a sync pull.
  const struct {
    const char* name;
    Loader load;
    bool keeps;
    std::string before;
    bool appended_only;
  } loaders[] = {
      {"load", [&](const Bytes& b) { return opened(AutoCommit::load(b)); }, false, none, false},
      {"load_with Error",
       [&](const Bytes& b) { return opened(AutoCommit::load_with(b, OnPartialLoad::Error, VerificationMode::Check)); },
       false, none, false},
      {"load_with Ignore",
       [&](const Bytes& b) { return opened(AutoCommit::load_with(b, OnPartialLoad::Ignore, VerificationMode::Check)); },
       true, none, false},
      {"load_incremental into an empty document", [&](const Bytes& b) { return into(AutoCommit(), b); }, true, none,
       false},
      {"load_incremental into a document holding the first change",
       [&](const Bytes& b) { return into(std::move(*writer.fork_at(first)), b); }, true, "ab", false},
      {"load_incremental of the appended chunks into the saved document",
       [&](const Bytes& b) { return into(std::move(*AutoCommit::load(chunks[0])), b); }, true, "abc", true},
  };

  const auto joined = [&](std::size_t from, std::size_t to) {
    Bytes out;
    for (std::size_t i = from; i < to; ++i) out.insert(out.end(), chunks[i].begin(), chunks[i].end());
    return out;
  };
  // Each damage of chunk k, the chunks before it whole.
  const struct {
    const char* name;
    std::function<Bytes(std::size_t)> damage;
  } damages[] = {
      {"cut one byte short",
       [&](std::size_t k) {
         Bytes b = joined(0, k + 1);
         b.pop_back();
         return b;
       }},
      {"cut in half",
       [&](std::size_t k) {
         Bytes b = joined(0, k);
         b.insert(b.end(), chunks[k].begin(), chunks[k].begin() + static_cast<std::ptrdiff_t>(chunks[k].size() / 2));
         return b;
       }},
      {"a byte in the middle changed",
       [&](std::size_t k) {
         Bytes b = joined(0, chunks.size());
         b[joined(0, k).size() + chunks[k].size() / 2] ^= 0x55;
         return b;
       }},
      {"its last byte changed",
       [&](std::size_t k) {
         Bytes b = joined(0, chunks.size());
         b[joined(0, k + 1).size() - 1] ^= 0xFF;
         return b;
       }},
      {"its magic changed",
       [&](std::size_t k) {
         Bytes b = joined(0, chunks.size());
         b[joined(0, k).size()] ^= 0x01;
         return b;
       }},
  };

  for (const auto& loader : loaders) {
    SCOPED_TRACE(loader.name);
    const std::size_t skip = loader.appended_only ? joined(0, 1).size() : 0;
    const auto part = [&](const Bytes& b) { return Bytes(b.begin() + static_cast<std::ptrdiff_t>(skip), b.end()); };
    const Outcome whole = loader.load(part(joined(0, chunks.size())));
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(whole.text, kept_text(typed.size()));
    for (std::size_t k = loader.appended_only ? 1 : 0; k < chunks.size(); ++k) {
      for (const auto& damage : damages) {
        SCOPED_TRACE(testing::Message() << damage.name << " in chunk " << k);
        const Outcome got = loader.load(part(damage.damage(k)));
        if (!loader.keeps) {
          EXPECT_FALSE(got.ok);
          EXPECT_EQ(got.text, none);
        } else if (k == 0) {
          // The document chunk is damaged: nothing reads, and the document stays as it was.
          EXPECT_FALSE(got.ok);
          EXPECT_EQ(got.text, loader.before);
        } else {
          // load_with Ignore asked to have the damage passed over; the others report it.
          EXPECT_EQ(got.ok, std::string(loader.name) == "load_with Ignore");
          EXPECT_EQ(got.text, kept_text(k - 1));
        }
      }
    }
  }
}

TEST(PlaitSave, SaveAfterAndIncrementalLoad) {
  History h;
  const Plait doc = doc_of({h.c1, h.c2, h.c3});
  EXPECT_TRUE(doc.save_after(doc.get_heads()).empty());
  EXPECT_EQ(doc.save_after({}), concat({&h.c1, &h.c2, &h.c3}));
  ChangeHash unknown;
  unknown.bytes.fill(7);
  EXPECT_EQ(doc.save_after(std::vector<ChangeHash>{unknown}), concat({&h.c1, &h.c2, &h.c3}));
  EXPECT_EQ(doc.save_after(std::vector<ChangeHash>{h.c1.hash()}), concat({&h.c2, &h.c3}));

  Plait behind = doc_of({h.c1});
  auto added = behind.load_incremental(doc.save_after(behind.get_heads()));
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 4u);
  expect_same(behind, doc);
  EXPECT_EQ(*behind.load_incremental(doc.save()), 0u);  // nothing new
}

// A peer's saved document that holds every change here is taken whole, its columns loaded
// rather than its ops replayed: the same content, heads and changes as change by change, with
// this document's actor and the object ids read before. One lacking a change made here is
// merged instead.
TEST(PlaitLoad, ASavedDocumentHoldingEveryChangeHereIsTakenWhole) {
  AutoCommit seed = AutoCommit().with_actor(actor_n(1));
  const ExId text = *seed.put_object(ExId(), "text", ObjType::Text);
  seed.commit();
  const Bytes seeded = seed.save();
  auto reader = [&](int actor) { return std::move(*AutoCommit::load(seeded)).with_actor(actor_n(actor)); };

  AutoCommit writer = reader(2);
  ASSERT_TRUE(writer.update_text(text, "hello world"));
  writer.commit();
  ASSERT_TRUE(writer.update_text(text, "hello, wide world"));
  writer.commit();
  const Bytes saved = writer.save();

  AutoCommit whole = reader(3), replayed = reader(3);
  auto added = whole.load_incremental(saved);
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(*added, *replayed.load_incremental(writer.save_after(replayed.get_heads())));
  EXPECT_EQ(whole.get_heads(), replayed.get_heads());
  EXPECT_TRUE(whole.hydrate() == replayed.hydrate());
  EXPECT_EQ(*whole.text(text), "hello, wide world");
  EXPECT_EQ(*whole.load_incremental(saved), 0u);
  ASSERT_TRUE(whole.update_text(text, "hello, wide world!"));
  whole.commit();
  EXPECT_EQ(whole.get_last_local_change()->actor_id(), actor_n(3));

  AutoCommit ahead = reader(4);
  ASSERT_TRUE(ahead.update_text(text, "goodbye"));
  ahead.commit();
  ASSERT_TRUE(ahead.load_incremental(saved));
  EXPECT_EQ(ahead.get_heads().size(), 2u);
  const std::string merged = *ahead.text(text);
  EXPECT_NE(merged.find("wide"), std::string::npos);
  EXPECT_NE(merged.find("goodbye"), std::string::npos);

  // Bytes that do not load whole are taken change by change, and refused as before.
  Bytes damaged = saved;
  damaged.back() ^= 0xFF;
  AutoCommit refused = reader(5);
  EXPECT_FALSE(refused.load_incremental(damaged));
  EXPECT_EQ(*refused.text(text), "");
}

TEST(PlaitLoad, PatchesOfWhatArrives) {
  History h;
  EXPECT_TRUE(Plait().current_state().empty());
  Plait doc;
  patches::PatchLog log;
  ASSERT_TRUE(doc.apply_changes_log_patches({h.c1}, log));
  EXPECT_EQ(log.events().size(), 2u);  // two keys put
  EXPECT_EQ(log.make_patches(doc.op_set(), nullptr).size(), doc.current_state().size());
  EXPECT_FALSE(doc.current_state().empty());

  patches::PatchLog loaded;
  LoadOptions options;
  options.patch_log = &loaded;
  ASSERT_TRUE(Plait::load_with_options(doc.save(), options));
  EXPECT_EQ(loaded.events().size(), 2u);
}

// A document of two actors with a counter, a map, a list and a text under the root.
Plait rich_doc() {
  using S = ScalarValue;
  Plait doc = Plait().with_actor(actor_n(9));
  const auto take = [&](change::Change c) {
    auto quiet = patches::PatchLog::inactive();
    ASSERT_TRUE(doc.apply_changes_log_patches({std::move(c)}, quiet));
  };
  test::PlaitWriter make(doc);
  const auto m = make.put(ObjId::root(), "m", {}, op_set2::Action::MakeMap);
  const auto l = make.put(ObjId::root(), "l", {}, op_set2::Action::MakeList);
  const auto t = make.put(ObjId::root(), "t", {}, op_set2::Action::MakeText);
  make.put(ObjId::root(), "n", S::counter(2));
  take(make.finish());
  doc.set_actor(actor_n(4));  // sorts before the first actor: every index moves
  test::PlaitWriter fill(doc);
  fill.put(fill.resolve(m), "x", S::int_(1));
  fill.insert(fill.resolve(l), 0, {S::int_(1), S::str("two")}, false);
  fill.insert(fill.resolve(t), 0, {S::str("h"), S::str("i")}, true);
  take(fill.finish());
  return doc;
}

hydrate::Value patched(const std::vector<patches::Patch>& ps) {
  hydrate::Value v = hydrate::Value::map();
  for (const auto& p : ps) {
    auto err = test::apply_patch(v, p, TextEncoding::UnicodeCodePoint);
    EXPECT_FALSE(err) << err->message();
  }
  return test::without_conflicts(std::move(v));
}

// With the grapheme encoding each element counts its own clusters, also when a cluster reaches
// across elements (a letter, then its accent as the next element, as a peer counting code
// points writes them): patches and hydrated texts must count alike.
TEST(PlaitLoad, GraphemeTextsCountByElementInPatchesAndHydratedValues) {
  using S = ScalarValue;
  const auto enc = TextEncoding::GraphemeCluster;
  Plait src = Plait(enc).with_actor(actor_n(9));
  std::vector<change::Change> cs;
  const auto step = [&](const std::function<void(test::PlaitWriter&)>& edit) {
    test::PlaitWriter w(src);
    edit(w);
    cs.push_back(w.finish());
    auto quiet = patches::PatchLog::inactive();
    ASSERT_TRUE(src.apply_changes_log_patches({cs.back()}, quiet));
  };
  storage::AuthoredId t;
  step([&](auto& w) { t = w.put(ObjId::root(), "t", {}, op_set2::Action::MakeText); });
  step([&](auto& w) { w.insert(w.resolve(t), 0, {S::str("e"), S::str("\u0301"), S::str("x")}, true); });
  step([&](auto& w) { w.insert(w.resolve(t), 3, {S::str("y")}, true); });

  const auto replay = [&](hydrate::Value v, const std::vector<patches::Patch>& ps) {
    for (const auto& p : ps) {
      auto err = test::apply_patch(v, p, enc);
      EXPECT_FALSE(err) << err->message();
    }
    return test::without_conflicts(std::move(v));
  };
  EXPECT_EQ(replay(hydrate::Value::map(), src.current_state()), test::without_conflicts(src.hydrate()));

  Plait doc = doc_of({cs[0], cs[1]}, enc);
  const hydrate::Value before = doc.hydrate();
  patches::PatchLog log;
  ASSERT_TRUE(doc.apply_changes_log_patches({cs[2]}, log));
  EXPECT_EQ(replay(before, doc.make_patches(log)), test::without_conflicts(doc.hydrate()));
  const auto heads1 = std::vector<ChangeHash>{cs[1].hash()};
  EXPECT_EQ(replay(before, doc.diff(heads1, doc.get_heads())), test::without_conflicts(doc.hydrate()));
}

TEST(PlaitLoad, AnActiveLogReceivesTheWholeLoadedDocument) {
  const Plait doc = rich_doc();
  const Bytes saved = doc.save();
  const Bytes changes = doc.save_after({});
  const std::vector<std::pair<const char*, std::function<Plait(patches::PatchLog&)>>> loads{
      {"document chunk", [&](patches::PatchLog& log) {
         return *Plait::load_with(saved, OnPartialLoad::Error, VerificationMode::Check, &log);
       }},
      {"change chunks", [&](patches::PatchLog& log) {
         return *Plait::load_with(changes, OnPartialLoad::Error, VerificationMode::Check, &log);
       }},
      {"into an empty document", [&](patches::PatchLog& log) {
         Plait empty;
         EXPECT_TRUE(empty.load_incremental_log_patches(saved, log));
         return empty;
       }},
  };
  for (const auto& [name, load] : loads) {
    SCOPED_TRACE(name);
    auto log = patches::PatchLog::active();
    const Plait loaded = load(log);
    EXPECT_EQ(log.actors(), loaded.op_set().actors());
    // The walk's path map stands for the events it logged.
    EXPECT_EQ(log.path_map().size(), 3u);
    EXPECT_EQ(log.path_hint(), log.events().size());
    EXPECT_EQ(patched(loaded.make_patches(log)), test::without_conflicts(doc.hydrate()));

    auto quiet = patches::PatchLog::inactive();
    load(quiet);
    EXPECT_TRUE(quiet.events().empty());
    EXPECT_TRUE(quiet.path_map().empty());
  }
}

TEST(PlaitLoad, AnInactiveLogStaysEmptyThroughMergesAndSync) {
  const Plait doc = rich_doc();
  auto quiet = patches::PatchLog::inactive();
  Plait merged;
  ASSERT_TRUE(merged.merge_and_log_patches(doc, quiet));
  ASSERT_TRUE(merged.apply_changes_log_patches({make_change(actor_n(1), 1, 10, doc.get_heads(), 1)}, quiet));
  Plait incremental = doc_of({});
  ASSERT_TRUE(incremental.load_incremental_log_patches(doc.save_after({}), quiet));

  Plait peer;
  sync::State ours, theirs;
  for (int round = 0; round < 4; ++round) {
    Plait& from = round % 2 ? peer : merged;
    Plait& to = round % 2 ? merged : peer;
    if (auto m = from.generate_sync_message(round % 2 ? theirs : ours)) {
      ASSERT_TRUE(to.receive_sync_message_log_patches(round % 2 ? ours : theirs, *m, quiet));
    }
  }
  EXPECT_EQ(peer.get_heads(), merged.get_heads());
  EXPECT_TRUE(quiet.events().empty());
  EXPECT_TRUE(quiet.actors().empty());
}

TEST(PlaitLoad, ALogOfAnotherDocumentIsRefusedBeforeAnythingIsWritten) {
  History h;
  Plait doc = doc_of({h.c1});
  patches::PatchLog foreign;
  ASSERT_TRUE(foreign.update_actors({actor_n(7)}));
  foreign.delete_map(ObjId{OpId{1, 0}}, "k");  // names actor 7
  const auto applied = doc.apply_changes_log_patches({h.c2}, foreign);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "patch logs cannot be shared between documents");
  EXPECT_FALSE(doc.has_change(h.c2.hash()));
  EXPECT_EQ(foreign.events().size(), 1u);
}

TEST(PlaitHistory, HashForOpId) {
  History h;
  const Plait doc = doc_of({h.c1, h.c2});
  EXPECT_FALSE(doc.hash_for_opid(ExId()));
  EXPECT_EQ(doc.hash_for_opid(ExId(2, actor_n(1), 0)), h.c1.hash());
  EXPECT_EQ(doc.hash_for_opid(ExId(3, actor_n(2), 1)), h.c2.hash());
  EXPECT_FALSE(doc.hash_for_opid(ExId(3, actor_n(9), 1)));
  EXPECT_FALSE(doc.hash_for_opid(ExId(std::uint64_t{1} << 33, actor_n(1), 0)));
}

TEST(PlaitFork, ForkAtAndMerge) {
  History h;
  Plait doc = doc_of({h.c1, h.c2});
  auto at_c1 = doc.fork_at(std::vector<ChangeHash>{h.c1.hash()});
  ASSERT_TRUE(at_c1);
  EXPECT_EQ(at_c1->get_heads(), std::vector<ChangeHash>{h.c1.hash()});
  EXPECT_EQ(at_c1->op_set().len(), 2u);
  auto none = doc.fork_at({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->get_heads().empty());
  ChangeHash unknown;
  unknown.bytes.fill(0xab);
  EXPECT_EQ(doc.fork_at(std::vector<ChangeHash>{unknown}).error().message(), "invalid hash " + unknown.to_string());

  // The fork at c1 lacks c2; merging brings exactly it, and a second merge nothing.
  EXPECT_EQ(at_c1->get_changes_added(doc).size(), 1u);
  auto heads = at_c1->merge(doc);
  ASSERT_TRUE(heads);
  EXPECT_EQ(*heads, doc.get_heads());
  EXPECT_TRUE(at_c1->get_changes_added(doc).empty());
  EXPECT_EQ(*at_c1->merge(doc), doc.get_heads());
  EXPECT_EQ(*doc.merge(doc.fork()), doc.get_heads());

  // Concurrent work on both sides meets in the middle.
  Plait other = doc.fork();
  auto quiet = patches::PatchLog::inactive();
  ASSERT_TRUE(other.apply_changes_log_patches({make_change(actor_n(7), 1, 4, {h.c2.hash()}, 1)}, quiet));
  ASSERT_TRUE(doc.apply_changes_log_patches({h.c3}, quiet));
  ASSERT_TRUE(doc.merge(other));
  ASSERT_TRUE(other.merge(doc));
  EXPECT_EQ(doc.get_heads().size(), 2u);
  expect_same(doc, other);
  // Own saves list changes by arrival; fresh documents merging each save the same bytes.
  Plait from_doc, from_other;
  ASSERT_TRUE(from_doc.merge(doc));
  ASSERT_TRUE(from_other.merge(other));
  EXPECT_EQ(from_doc.save(), from_other.save());

  EXPECT_EQ(doc.changes_for_hashes(std::vector<ChangeHash>{unknown}).error().kind(), PlaitError::Kind::ChangeGraph);
}

}  // namespace
}  // namespace plait
