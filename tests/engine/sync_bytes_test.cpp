// Fixed runs of the sync protocol keep every byte they send and store. How changes are kept,
// rebuilt, checked or chosen for sending may change; the messages, the saved documents and so
// the change hashes may not: peers and stored files rely on them. The digests below were taken
// from the engine as it was when they were written.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "plait/engine/autocommit.h"
#include "plait/engine/plait.h"
#include "tests/engine/map_puts.h"

namespace plait {
namespace {

using S = ScalarValue;

struct Digest {
  std::uint64_t value = 0xcbf29ce484222325ull;  // FNV-1a
  std::size_t messages = 0;

  void add(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) value = (value ^ b) * 0x100000001b3ull;
    value = (value ^ bytes.size()) * 0x100000001b3ull;
  }
};

void apply(Plait& doc, std::vector<change::Change> changes) {
  patches::PatchLog log;
  ASSERT_TRUE(doc.apply_changes_log_patches(std::move(changes), log));
}

// Doc is a document or the sync wrapper of an auto-committing one.
template <class From, class To>
bool say(From& from, sync::State& s_from, To& to, sync::State& s_to, Digest& d) {
  auto m = from.generate_sync_message(s_from);
  if (!m) return false;
  const auto bytes = m->encode();
  d.add(bytes);
  ++d.messages;
  auto decoded = sync::Message::decode(bytes);
  EXPECT_TRUE(decoded);
  if (decoded) {
    EXPECT_TRUE(to.receive_sync_message(s_to, *decoded));
  }
  return true;
}

template <class A, class B>
bool sync_rounds(A& a, sync::State& sa, B& b, sync::State& sb, Digest& d) {
  for (int round = 0; round < 50; ++round) {
    const bool from_a = say(a, sa, b, sb, d);
    const bool from_b = say(b, sb, a, sa, d);
    if (!from_a && !from_b) return true;
  }
  ADD_FAILURE() << "sync never went quiet";
  return false;
}

// Syncs until quiet, then adds the saved documents.
void sync_to_quiet(Plait& a, sync::State& sa, Plait& b, sync::State& sb, Digest& d) {
  if (!sync_rounds(a, sa, b, sb, d)) return;
  EXPECT_EQ(a.get_heads(), b.get_heads());
  d.add(a.save());
  d.add(a.save_nocompress());
  d.add(b.save());
}

const ActorId kLeft(std::vector<std::uint8_t>(16, 0xaa));
const ActorId kRight(std::vector<std::uint8_t>(16, 0xbb));

// Many one-put changes on each side into the same 50 keys, as a long-diverged pair.
TEST(SyncBytes, OnePutChangesIntoSharedKeys) {
  Plait a, b;
  apply(a, test::map_put_changes(test::MapPuts(kLeft, 3000, 1, 50)));
  apply(b, test::map_put_changes(test::MapPuts(kRight, 2000, 1, 50)));
  sync::State sa, sb;
  Digest d;
  sync_to_quiet(a, sa, b, sb, d);
  EXPECT_EQ(d.messages, 4u);
  EXPECT_EQ(d.value, 0xef07e536ad390bcaull) << std::hex << d.value;
}

// Long changes of new keys on one side, short ones on the other; then more on both and a
// second session from saved states.
TEST(SyncBytes, LongChangesThenASecondSession) {
  Plait a, b;
  apply(a, test::map_put_changes(test::MapPuts(kLeft, 20'000, 1000)));
  apply(b, test::map_put_changes(test::MapPuts(kRight, 500, 10).from_key(100'000)));
  sync::State sa, sb;
  Digest d;
  sync_to_quiet(a, sa, b, sb, d);
  auto sa2 = sync::State::decode(sa.encode());
  auto sb2 = sync::State::decode(sb.encode());
  ASSERT_TRUE(sa2 && sb2);
  const auto heads = a.get_heads();
  apply(a, test::map_put_changes(test::MapPuts(kLeft, 300, 30).after(21, 20'501, heads).from_key(200'000)));
  apply(b, test::map_put_changes(test::MapPuts(kRight, 40, 4).after(51, 20'501, heads).from_key(300'000)));
  sync_to_quiet(a, *sa2, b, *sb2, d);
  EXPECT_EQ(d.value, 0x883572c4108c2c7bull) << std::hex << d.value;
}

// Random edits of every kind by two writers, synced now and then; a third document with no
// history joins at the end and is sent the whole document.
TEST(SyncBytes, MixedEditsAndANewPeer) {
  std::mt19937_64 rng(7);
  auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
  AutoCommit a = AutoCommit().with_actor(kLeft);
  const ExId list = *a.put_object(ExId(), "list", ObjType::List);
  const ExId text = *a.put_object(ExId(), "text", ObjType::Text);
  ASSERT_TRUE(a.put(ExId(), "n", S::counter(0)));
  a.commit();
  AutoCommit b = a.fork().with_actor(kRight);
  sync::State sa, sb;
  Digest d;
  for (int step = 0; step < 400; ++step) {
    AutoCommit& doc = pick(2) ? a : b;
    for (std::uint64_t i = 0, n = 1 + pick(3); i < n; ++i) {
      const std::uint64_t list_len = doc.document().length_for(list);
      const std::uint64_t text_len = doc.document().length_for(text);
      switch (pick(6)) {
        case 0:
          ASSERT_TRUE(doc.put(ExId(), "k" + std::to_string(pick(5)), S::int_(static_cast<std::int64_t>(pick(100)))));
          break;
        case 1:
          ASSERT_TRUE(doc.increment(ExId(), "n", static_cast<std::int64_t>(pick(7)) - 3));
          break;
        case 2:
          ASSERT_TRUE(doc.insert(list, pick(list_len + 1), S("v" + std::to_string(pick(9)))));
          break;
        case 3:
          if (list_len > 0) {
            ASSERT_TRUE(doc.delete_(list, static_cast<std::size_t>(pick(list_len))));
          }
          break;
        case 4:
          ASSERT_TRUE(doc.splice_text(text, pick(text_len + 1), static_cast<std::ptrdiff_t>(pick(std::min<std::uint64_t>(text_len, 2) + 1) % (text_len + 1)), "ab\xC3\xA9"));
          break;
        default: {
          const std::uint64_t from = pick(text_len + 1);
          const marks::Mark m{from, from + pick(text_len - from + 1), "bold", S::boolean(true)};
          ASSERT_TRUE(doc.mark(text, m, static_cast<transaction::ExpandMark>(pick(4))));
          break;
        }
      }
    }
    doc.commit_with(CommitOptions{std::nullopt, static_cast<std::int64_t>(step)});
    if (pick(25) == 0) {
      auto wa = a.sync();
      auto wb = b.sync();
      ASSERT_TRUE(sync_rounds(wa, sa, wb, sb, d));
    }
  }
  {
    auto wa = a.sync();
    auto wb = b.sync();
    ASSERT_TRUE(sync_rounds(wa, sa, wb, sb, d));
  }
  EXPECT_EQ(a.get_heads(), b.get_heads());
  d.add(a.save());
  d.add(b.save_nocompress());
  Plait c;
  sync::State sc, sa3;
  {
    auto wa = a.sync();
    ASSERT_TRUE(sync_rounds(c, sc, wa, sa3, d));
  }
  EXPECT_EQ(c.get_heads(), a.get_heads());
  d.add(c.save());
  EXPECT_GT(d.messages, 40u);
  EXPECT_EQ(d.value, 0xc3fe35ef21a8662full) << std::hex << d.value;

  // A loaded copy holds no kept bytes and rebuilds every change it sends; a peer holding only
  // the first change must hear the same messages from it as from the document that kept them.
  auto loaded = Plait::load(a.save());
  ASSERT_TRUE(loaded);
  const auto first = a.get_changes(std::vector<ChangeHash>{});
  ASSERT_FALSE(first.empty());
  Digest kept, rebuilt;
  {
    Plait peer;
    apply(peer, {first.front()});
    sync::State s_peer, s_a;
    auto wa = a.sync();
    ASSERT_TRUE(sync_rounds(peer, s_peer, wa, s_a, kept));
  }
  {
    Plait peer;
    apply(peer, {first.front()});
    sync::State s_peer, s_loaded;
    ASSERT_TRUE(sync_rounds(peer, s_peer, *loaded, s_loaded, rebuilt));
  }
  EXPECT_GT(kept.messages, 2u);
  EXPECT_EQ(kept.value, rebuilt.value);
}

}  // namespace
}  // namespace plait
