// The sync drivers: first messages, silence once in step, whole-document sends, resets,
// acknowledgements, saved states, and replicas that converge through messages alone, also
// when a peer asks for a change that neither side holds.
#include "plait/engine/sync_driver.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "plait/engine/plait.h"
#include "tests/engine/map_puts.h"
#include "tests/engine/sync_doc.h"

namespace plait {
namespace {

using namespace plait::op_set2;
using sync::Capability;
using sync::MessageVersion;
using test::ChangeWriter;
using test::dump;
using test::SyncDoc;
using S = plait::ScalarValue;

const ActorId kA(std::vector<std::uint8_t>{0xaa});
const ActorId kB(std::vector<std::uint8_t>{0xbb});
const ActorId kC(std::vector<std::uint8_t>{0xcc});

storage::Change edit(SyncDoc& d, const ActorId& actor, const std::string& key, std::int64_t v) {
  ChangeWriter w(d, actor);
  w.put(ObjId::root(), key, S::int_(v));
  storage::Change c = w.finish();
  EXPECT_FALSE(d.apply({c}));
  return c;
}

// Exchanges messages until neither side has anything to say; answers the messages sent.
int sync_until_quiet(SyncDoc& a, sync::State& sa, SyncDoc& b, sync::State& sb) {
  int sent = 0;
  for (int round = 0; round < 50; ++round) {
    bool any = false;
    if (auto m = generate_sync_message(a, sa)) {
      any = true;
      ++sent;
      auto bytes = m->encode();
      auto back = sync::Message::decode(bytes);
      EXPECT_TRUE(back);
      EXPECT_FALSE(receive_sync_message(b, sb, *back, b.loader()));
    }
    if (auto m = generate_sync_message(b, sb)) {
      any = true;
      ++sent;
      EXPECT_FALSE(receive_sync_message(a, sa, *m, a.loader()));
    }
    if (!any) return sent;
  }
  ADD_FAILURE() << "the exchange never went quiet";
  return sent;
}

const std::vector<Capability> kOurs{Capability{1}, Capability{2}};

TEST(SyncDriver, TwoEmptyDocumentsSayHelloAndFallSilent) {
  SyncDoc a, b;
  sync::State sa, sb;
  auto ma = generate_sync_message(a, sa);
  auto mb = generate_sync_message(b, sb);
  ASSERT_TRUE(ma && mb);
  EXPECT_TRUE(ma->heads.empty());
  EXPECT_TRUE(ma->need.empty());
  ASSERT_EQ(ma->have.size(), 1u);
  EXPECT_TRUE(ma->have[0].last_sync.empty());
  EXPECT_EQ(ma->have[0].bloom, sync::BloomFilter());
  EXPECT_TRUE(ma->changes.empty());
  EXPECT_EQ(ma->supported_capabilities, kOurs);
  EXPECT_EQ(ma->version, MessageVersion::V1);
  // Type, no heads, no need, one have (no shared heads, an empty filter), no changes, then the
  // two capabilities.
  EXPECT_EQ(ma->encode(),
            (std::vector<std::uint8_t>{0x42, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02}));
  ASSERT_FALSE(receive_sync_message(b, sb, *ma, b.loader()));
  ASSERT_FALSE(receive_sync_message(a, sa, *mb, a.loader()));
  EXPECT_FALSE(generate_sync_message(a, sa));
  EXPECT_FALSE(generate_sync_message(b, sb));
}

TEST(SyncDriver, DivergedReplicasConvergeAndFallSilent) {
  SyncDoc a, b;
  for (int i = 0; i < 5; ++i) edit(a, kA, "a" + std::to_string(i), i);
  for (int i = 0; i < 3; ++i) edit(b, kB, "b" + std::to_string(i), i);
  sync::State sa, sb;
  const int sent = sync_until_quiet(a, sa, b, sb);
  EXPECT_LE(sent, 6);
  EXPECT_EQ(a.heads(), b.heads());
  EXPECT_EQ(dump(a.os), dump(b.os));
  // New edits on one side travel on the next exchange.
  edit(b, kB, "late", 1);
  sync_until_quiet(a, sa, b, sb);
  EXPECT_EQ(dump(a.os), dump(b.os));
  EXPECT_EQ(sa.shared_heads, a.heads());
}

TEST(SyncDriver, UnansweredMessageHoldsBackTheNext) {
  SyncDoc a, b;
  edit(b, kB, "x", 1);
  sync::State sa, sb;
  ASSERT_TRUE(generate_sync_message(a, sa));
  auto mb = generate_sync_message(b, sb);
  ASSERT_FALSE(receive_sync_message(a, sa, *mb, a.loader()));
  ASSERT_TRUE(generate_sync_message(a, sa));  // a message was received since
  EXPECT_TRUE(sa.in_flight);
  // In flight, heads unchanged: silent even though the peer's heads differ.
  EXPECT_FALSE(generate_sync_message(a, sa));
}

TEST(SyncDriver, PeerWithoutHistoryGetsTheWholeDocument) {
  SyncDoc a;
  edit(a, kA, "x", 1);
  edit(a, kA, "y", 2);
  sync::State sa;
  sa.their_heads = std::vector<ChangeHash>{};
  sa.their_need = std::vector<ChangeHash>{};
  sa.their_have = std::vector<sync::Have>{sync::Have{}};
  sa.their_capabilities = kOurs;
  auto m = generate_sync_message(a, sa);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, MessageVersion::V2);
  ASSERT_EQ(m->changes.size(), 1u);
  EXPECT_EQ(m->changes[0], a.save_for_sync());
  EXPECT_EQ(sa.sent_hashes, (std::set<ChangeHash>{a.history[0].hash(), a.history[1].hash()}));
  SyncDoc b;
  sync::State sb;
  ASSERT_FALSE(receive_sync_message(b, sb, *m, b.loader()));
  EXPECT_EQ(dump(a.os), dump(b.os));
}

TEST(SyncDriver, UnknownSharedHeadsGetAResetAndLeaveTheStateAlone) {
  SyncDoc a;
  const auto x = edit(a, kA, "x", 1);
  SyncDoc other;
  const auto lost = edit(other, kB, "z", 1);
  sync::State sa;
  sa.their_have = std::vector<sync::Have>{sync::Have{{lost.hash()}, {}}};
  sa.their_need = std::vector<ChangeHash>{};
  sa.their_heads = std::vector<ChangeHash>{lost.hash()};
  const sync::State before = sa;
  auto m = generate_sync_message(a, sa);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->heads, (std::vector<ChangeHash>{x.hash()}));
  EXPECT_TRUE(m->need.empty());
  EXPECT_EQ(m->have, (std::vector<sync::Have>{sync::Have{}}));
  EXPECT_TRUE(m->changes.empty());
  EXPECT_EQ(m->supported_capabilities, kOurs);
  EXPECT_EQ(m->version, MessageVersion::V1);
  std::vector<std::uint8_t> bytes{0x42, 0x01};
  const ChangeHash head = x.hash();
  bytes.insert(bytes.end(), head.bytes.begin(), head.bytes.end());
  bytes.insert(bytes.end(), {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02});
  EXPECT_EQ(m->encode(), bytes);
  EXPECT_EQ(sa.have_responded, before.have_responded);
  EXPECT_EQ(sa.in_flight, before.in_flight);
  EXPECT_EQ(sa.last_sent_heads, before.last_sent_heads);
}

TEST(SyncDriver, SentChangesWaitForAcknowledgementOrAnEmptyPeer) {
  SyncDoc a, b;
  const auto x = edit(a, kA, "x", 1);
  edit(b, kB, "b", 1);
  sync::State sa, sb;
  // Hello both ways, then a sends x.
  auto ha = generate_sync_message(a, sa);
  auto hb = generate_sync_message(b, sb);
  ASSERT_FALSE(receive_sync_message(a, sa, *hb, a.loader()));
  auto m1 = generate_sync_message(a, sa);
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->changes.size(), 1u);
  EXPECT_TRUE(sa.sent_hashes.count(x.hash()));
  // The peer answers without having x yet (its hello was lost): x is not sent again.
  ASSERT_FALSE(receive_sync_message(a, sa, *hb, a.loader()));
  auto m2 = generate_sync_message(a, sa);
  EXPECT_TRUE(!m2 || m2->changes.empty());
  // A peer that reports no heads at all with its heads known gets everything offered again.
  sync::Message empty;
  ASSERT_FALSE(receive_sync_message(a, sa, empty, a.loader()));
  EXPECT_TRUE(sa.sent_hashes.empty());
  EXPECT_TRUE(sa.last_sent_heads.empty());
  (void)ha;
}

TEST(SyncDriver, MissingDepsLeaveOutQueuedChanges) {
  SyncDoc a;
  const auto x = edit(a, kA, "x", 1);
  const auto y = edit(a, kA, "y", 2);
  SyncDoc b;
  EXPECT_TRUE(b.get_missing_deps({}).empty());
  ASSERT_FALSE(b.apply({y}));
  EXPECT_EQ(b.get_missing_deps({}), (std::vector<ChangeHash>{x.hash()}));
  // A head that is itself queued is not missing.
  const std::vector<ChangeHash> heads{y.hash()};
  EXPECT_EQ(b.get_missing_deps(heads), (std::vector<ChangeHash>{x.hash()}));
}

TEST(SyncDriver, SavedStateKeepsOnlyTheSharedHeads) {
  SyncDoc a, b;
  edit(a, kA, "x", 1);
  sync::State sa, sb;
  sync_until_quiet(a, sa, b, sb);
  ASSERT_FALSE(sa.shared_heads.empty());
  auto back = sync::State::decode(sa.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->shared_heads, sa.shared_heads);
  EXPECT_TRUE(back->sent_hashes.empty());
  EXPECT_FALSE(back->their_heads);
  ASSERT_TRUE(back->their_have);
  EXPECT_TRUE(back->their_have->empty());
  // Resuming from saved states: in step already, so a short exchange and silence.
  sync::State ra = *back;
  sync::State rb = *sync::State::decode(sb.encode());
  edit(a, kA, "y", 2);
  sync_until_quiet(a, ra, b, rb);
  EXPECT_EQ(dump(a.os), dump(b.os));
}

// A change both sides wait for used to silence the side asked for it: it could not assemble
// the changes to send, so neither side ever sent again.
TEST(SyncDriver, ANeededChangeNeitherSideHoldsDoesNotStallTheExchange) {
  SyncDoc c;
  const auto x = edit(c, kC, "x", 1);
  const auto y = edit(c, kC, "y", 2);  // depends on x
  SyncDoc a, b;
  edit(a, kA, "a", 1);
  ASSERT_FALSE(a.apply({y}));  // queued: x is missing
  edit(b, kB, "b", 1);
  sync::State sa, sb;
  sync_until_quiet(a, sa, b, sb);
  EXPECT_EQ(a.heads(), b.heads());
  EXPECT_EQ(a.get_missing_deps({}), (std::vector<ChangeHash>{x.hash()}));
  // Once x turns up at b, the next exchange brings it to a, whose queue then drains.
  ASSERT_FALSE(b.apply({x}));
  sync_until_quiet(a, sa, b, sb);
  EXPECT_TRUE(a.q.empty());
  EXPECT_TRUE(a.head_set.count(y.hash()));
}

TEST(SyncDriver, ThreeReplicasEditingConvergeThroughMessages) {
  std::mt19937 rng(7);
  SyncDoc docs[3];
  const ActorId actors[] = {kA, kB, kC};
  sync::State states[3][3];
  for (int step = 0; step < 60; ++step) {
    const int r = static_cast<int>(rng() % 3);
    edit(docs[r], actors[r], std::string(1, static_cast<char>('a' + rng() % 5)), step);
    const int p = static_cast<int>(rng() % 3);
    const int q = static_cast<int>((p + 1 + rng() % 2) % 3);
    // One message one way. A lost message drops the connection: both sides start again
    // from their saved states, as a reconnect does.
    if (auto m = generate_sync_message(docs[p], states[p][q])) {
      if (rng() % 4) {
        ASSERT_FALSE(receive_sync_message(docs[q], states[q][p], *m, docs[q].loader()));
      } else {
        states[p][q] = *sync::State::decode(states[p][q].encode());
        states[q][p] = *sync::State::decode(states[q][p].encode());
      }
    }
  }
  for (int round = 0; round < 2; ++round)
    for (int p = 0; p < 3; ++p)
      for (int q = p + 1; q < 3; ++q) sync_until_quiet(docs[p], states[p][q], docs[q], states[q][p]);
  EXPECT_EQ(dump(docs[0].os), dump(docs[1].os));
  EXPECT_EQ(dump(docs[0].os), dump(docs[2].os));
  EXPECT_EQ(docs[0].heads(), docs[2].heads());
}

}  // namespace
}  // namespace plait

namespace plait {
namespace {

std::vector<std::uint8_t> chunks_of(const std::vector<storage::Change>& changes) {
  std::vector<std::uint8_t> out;
  for (const auto& c : changes) out.insert(out.end(), c.bytes().begin(), c.bytes().end());
  return out;
}

// Two documents made of different changes converge through their own sync members and then
// save the same bytes.
TEST(SyncDriver, DocumentsConvergeThroughTheirSyncMembers) {
  SyncDoc src_a, src_b;
  for (int i = 0; i < 4; ++i) edit(src_a, kA, "a" + std::to_string(i), i);
  for (int i = 0; i < 3; ++i) edit(src_b, kB, "b" + std::to_string(i), i);
  Plait a, b;
  ASSERT_TRUE(a.load_incremental(chunks_of(src_a.history)));
  ASSERT_TRUE(b.load_incremental(chunks_of(src_b.history)));
  sync::State sa, sb;
  int messages = 0;
  for (bool any = true; any && messages < 20;) {
    any = false;
    if (auto m = a.generate_sync_message(sa)) {
      any = true;
      ++messages;
      ASSERT_TRUE(b.receive_sync_message(sb, *sync::Message::decode(m->encode())));
    }
    if (auto m = b.generate_sync_message(sb)) {
      any = true;
      ++messages;
      ASSERT_TRUE(a.receive_sync_message(sa, *m));
    }
  }
  EXPECT_LE(messages, 6);
  EXPECT_EQ(a.get_heads(), b.get_heads());
  EXPECT_EQ(a.get_heads().size(), 2u);
  // Own saves list changes by arrival; new documents merging each save the same bytes.
  Plait ma, mb;
  ASSERT_TRUE(ma.merge(a));
  ASSERT_TRUE(mb.merge(b));
  EXPECT_EQ(ma.save(), mb.save());
  EXPECT_TRUE(a.get_missing_deps({}).empty());
  const auto head = a.get_heads().front();
  auto change = a.get_change_by_hash(head);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->hash(), head);
  EXPECT_FALSE(a.get_change_by_hash(ChangeHash{}));
}

// Messages both ways until neither document has anything to say; the number sent.
int plait_sync_until_quiet(Plait& a, sync::State& sa, Plait& b, sync::State& sb) {
  int messages = 0;
  for (bool any = true; any && messages < 1000;) {
    any = false;
    for (int side = 0; side < 2; ++side) {
      Plait& from = side == 0 ? a : b;
      if (auto m = from.generate_sync_message(side == 0 ? sa : sb)) {
        any = true;
        ++messages;
        auto decoded = sync::Message::decode(m->encode());
        EXPECT_TRUE(decoded && (side == 0 ? b : a).receive_sync_message(side == 0 ? sb : sa, *decoded));
      }
    }
  }
  return messages;
}

// A document restored from an older copy while its saved sync state is newer claims shared
// heads it has lost. Speaking first, it lets its peer take its old heads as shared, so no
// reset follows. The peer sees the loss from the heads and needs it is sent, and sends every
// lost change in one round (it used to send one change per message pair). With or without
// an edit made after the restore, which hides the restored document's heads from its peer.
TEST(SyncDriver, ARestoredCopyWithANewerSyncStateCatchesUpInOneRound) {
  const ActorId a_id(std::vector<std::uint8_t>(16, 0xaa));
  const ActorId b_id(std::vector<std::uint8_t>(16, 0xbb));
  for (const bool edit_after_restore : {false, true}) {
    SCOPED_TRACE(edit_after_restore ? "edited after the restore" : "as restored");
    Plait a = Plait().with_actor(a_id);
    Plait b = Plait().with_actor(b_id);
    patches::PatchLog log;
    ASSERT_TRUE(a.apply_changes_log_patches(test::map_put_changes(test::MapPuts(a_id, 1, 1)), log));
    sync::State sa, sb;
    plait_sync_until_quiet(a, sa, b, sb);
    const auto backup = b.save();
    ASSERT_TRUE(a.apply_changes_log_patches(
        test::map_put_changes(test::MapPuts(a_id, 200, 1, 20).after(2, 2, a.get_heads())), log));
    plait_sync_until_quiet(a, sa, b, sb);
    ASSERT_EQ(a.get_heads(), b.get_heads());

    Plait restored = *Plait::load(backup);
    restored.set_actor(b_id);
    if (edit_after_restore) {
      ASSERT_TRUE(restored.apply_changes_log_patches(
          test::map_put_changes(test::MapPuts(b_id, 1, 1).after(1, 2, restored.get_heads()).from_key(7)), log));
    }
    sync::State ra = *sync::State::decode(sa.encode());
    sync::State rb = *sync::State::decode(sb.encode());
    const int messages = plait_sync_until_quiet(restored, rb, a, ra);
    EXPECT_EQ(a.get_heads(), restored.get_heads());
    EXPECT_EQ(restored.get_changes({}).size(), edit_after_restore ? 202u : 201u);
    EXPECT_LE(messages, 8);
  }
}

// Only the first few haves of a message are consulted: a hostile peer's thousands of filters
// cost no more than a handful, and a filter past them holds nothing, so its changes are sent.
TEST(SyncDriver, HavesPastTheFirstFewAreNotConsulted) {
  SyncDoc a;
  std::vector<ChangeHash> made;
  for (int i = 0; i < 3; ++i) made.push_back(edit(a, kA, "k" + std::to_string(i), i).hash());
  for (const std::size_t haves : {std::size_t{1}, std::size_t{100'000}}) {
    sync::State sa;
    sa.their_heads = std::vector<ChangeHash>{};
    sa.their_need = std::vector<ChangeHash>{};
    sa.their_capabilities = std::vector<Capability>{Capability{1}};
    std::vector<sync::Have> have(haves - 1, sync::Have{{}, sync::build_bloom_filter(std::vector<ChangeHash>{ChangeHash{}})});
    have.push_back(sync::Have{{}, sync::build_bloom_filter(made)});
    sa.their_have = have;
    auto m = generate_sync_message(a, sa);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->changes.size(), haves == 1 ? 0u : 3u) << haves << " haves";
  }
}

}  // namespace
}  // namespace plait
