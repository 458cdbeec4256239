// Three to six documents, in each text encoding, make random concurrent edits through
// transactions (map puts and deletes, counters, list splices and puts, text splices with wide
// characters, characters put over others, typing that puts accents, joiners and flag halves
// apart from the characters they join, marks in every expand mode and unmarks, and marks whose
// end a peer put before their begin) and pass them on by every path a document offers:
// handed-out changes, saved increments, merges and sync sessions, in random order, with
// duplicates and delays.
// Each intake's patches, and the diff between the heads before and after it, must turn the
// hydrated document before into the one after, its text in the units the document counts;
// in the end all agree, down to the saved bytes of a fresh document merging each.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "plait/engine/patches/patch_debug.h"
#include "plait/engine/plait.h"
#include "plait/engine/storage/chunk.h"
#include "plait/engine/transaction/manual_transaction.h"
#include "tests/engine/hydrate_patching.h"
#include "tests/engine/mark_index_walk.h"
#include "tests/engine/plait_writer.h"

namespace plait {
namespace {

using S = ScalarValue;
using Bytes = std::vector<std::uint8_t>;
using test::PlaitWriter;

const std::vector<std::string> kKeys{"a", "b", "c"};

hydrate::Value patched(hydrate::Value v, const std::vector<patches::Patch>& ps,
                       TextEncoding enc = TextEncoding::UnicodeCodePoint) {
  for (const auto& p : ps) {
    // Marks are not part of the hydrated text; the mark reads are compared directly.
    if (std::holds_alternative<patches::action::Mark>(p.action)) continue;
    auto err = test::apply_patch(v, p, enc);
    EXPECT_FALSE(err) << err->message() << " applying " << patches::debug(p);
  }
  return test::without_conflicts(std::move(v));
}

class Sim {
 public:
  Sim(unsigned seed, TextEncoding enc, std::size_t writers) : rng_(seed), enc_(enc) {
    for (std::uint8_t r = 0; r < writers; ++r) {
      const auto actor = static_cast<std::uint8_t>(0x11 * (r + 1));
      docs_.push_back(Plait(enc).with_actor(ActorId(std::vector<std::uint8_t>{actor})));
    }
    // The first document makes the shared objects; the others start from that change.
    PlaitWriter w(docs_[0]);
    list_ = w.put(ObjId::root(), "list", {}, op_set2::Action::MakeList);
    text_ = w.put(ObjId::root(), "text", {}, op_set2::Action::MakeText);
    w.put(ObjId::root(), "n", S::counter(0));
    made(w.finish());
    for (auto& d : docs_) intake(d, [&](patches::PatchLog& log) { return d.apply_changes_log_patches({all_[0]}, log); });
  }

  std::uint64_t pick(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
  std::size_t writers() const { return docs_.size(); }

  // One local transaction of one to three random writes, committed; its own patch log, and the
  // diff across it, must replay it onto the hydrated document before. Now and then it is made
  // at older heads (one change of the history), and a peer holding just those must take it.
  void edit(std::size_t r) {
    Plait& d = docs_[r];
    const auto heads_before = d.get_heads();
    const hydrate::Value before = d.hydrate();
    std::optional<std::vector<ChangeHash>> older;
    if (pick(6) == 0) {
      const auto history = d.get_changes(std::vector<ChangeHash>{});
      older = std::vector<ChangeHash>{history[pick(history.size())].hash()};
    }
    auto tx = older ? d.transaction_at(patches::PatchLog::active(), *older)
                    : d.transaction_log_patches(patches::PatchLog::active());
    for (std::uint64_t i = 0, n = 1 + pick(3); i < n; ++i) write(d, tx.inner_mut(), tx.patch_log());
    auto [hash, log] = std::move(tx).commit();
    if (!hash) return;
    auto c = d.get_change_by_hash(*hash);
    ASSERT_TRUE(c);
    made(*c);
    const hydrate::Value after = test::without_conflicts(d.hydrate());
    // A log at older heads tells the view at those heads, not the document.
    if (!older) {
      EXPECT_EQ(patched(before, d.make_patches(log), enc_), after);
    }
    EXPECT_EQ(patched(before, d.diff(heads_before, d.get_heads()), enc_), after);
    if (older) {
      auto peer = d.fork_at(*older);
      ASSERT_TRUE(peer);
      auto quiet = patches::PatchLog::inactive();
      auto taken = peer->apply_changes_log_patches({*c}, quiet);
      ASSERT_TRUE(taken) << taken.error().message();
      EXPECT_TRUE(peer->has_change(*hash));
    }
  }

  // A mark as only a peer writes one, its end before its begin, made as a change of r's own
  // and taken in like a received one.
  void reversed_mark(std::size_t r) {
    Plait& d = docs_[r];
    const ObjId text = test::object_id(d, text_);
    const std::uint64_t len = test::element_count(d, text);
    const std::uint64_t from = pick(len + 1);
    const std::uint64_t to = from + pick(len - from + 1);
    test::PlaitWriter w(d);
    w.reversed_mark(text, from, to, pick(2) ? "bold" : "link", pick(2) ? S::boolean(true) : S("y"), pick(2), pick(2));
    const change::Change c = w.finish();
    made(c);
    intake(d, [&](patches::PatchLog& log) { return d.apply_changes_log_patches({c}, log); });
  }

  void write(Plait& d, transaction::TransactionInner& tx, patches::PatchLog& log) {
    const ExId list = d.id_to_exid(test::object_id(d, list_).id);
    const ExId text = d.id_to_exid(test::object_id(d, text_).id);
    const ObjMeta root = *d.exid_to_obj(ExId());
    const Clock* scope = tx.scope() ? &*tx.scope() : nullptr;
    const std::uint64_t list_len = d.length_for(list, scope);
    const std::uint64_t text_len = d.length_for(text, scope);
    static const std::vector<std::string> kChars{"a", "b", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE6\x97\xA5"};
    // Characters that join what comes before them into one cluster, or pair up: an accent, a
    // joiner, halves of flags.
    static const std::vector<std::string> kJoining{"e", "\xCC\x81", "\xE2\x80\x8D", "\xF0\x9F\x91\xA9",
                                                   "\xF0\x9F\x87\xA9", "\xF0\x9F\x87\xAA"};
    switch (pick(10)) {
      case 0:
        EXPECT_TRUE(tx.local_op(d, log, root, kKeys[pick(3)], types::Put{S::int_(static_cast<std::int64_t>(pick(4)))}));
        break;
      case 1:
        EXPECT_TRUE(tx.local_op(d, log, root, kKeys[pick(3)], types::Delete{}));
        break;
      case 2: {
        // Counters and values of other kinds meet at "n" and in the list: an increment takes
        // in every value there and hides those that are no counter.
        const bool in_list = list_len > 0 && pick(2) == 0;
        const ObjMeta obj = in_list ? *d.exid_to_obj(list) : root;
        const Prop prop = in_list ? Prop(static_cast<std::size_t>(pick(list_len))) : Prop("n");
        switch (pick(4)) {
          case 0:
            EXPECT_TRUE(tx.local_op(d, log, obj, prop, types::Put{S::counter(static_cast<std::int64_t>(pick(5)))}));
            break;
          case 1:
            EXPECT_TRUE(tx.local_op(d, log, obj, prop, types::Put{S("v" + std::to_string(pick(3)))}));
            break;
          default: {
            auto r = tx.local_op(d, log, obj, prop, types::Increment{static_cast<std::int64_t>(pick(10)) - 3});
            EXPECT_TRUE(r || r.error().kind() == PlaitError::Kind::MissingCounter) << r.error().message();
            break;
          }
        }
        break;
      }
      case 3: {
        std::vector<S> values;
        for (std::uint64_t i = 0, n = pick(3); i < n; ++i) values.push_back(S::int_(static_cast<std::int64_t>(pick(100))));
        const std::uint64_t at = pick(list_len + 1);
        EXPECT_TRUE(tx.inner_splice(d, log, transaction::SpliceArgs{*d.exid_to_obj(list), at, static_cast<std::ptrdiff_t>(pick(3)), values, std::nullopt}));
        break;
      }
      case 4:
        if (list_len > 0) {
          EXPECT_TRUE(tx.local_op(d, log, *d.exid_to_obj(list), static_cast<std::size_t>(pick(list_len)),
                                  types::Put{S("s" + std::to_string(pick(10)))}));
        }
        break;
      case 5:
      case 6: {
        std::string chars;
        for (std::uint64_t i = 0, n = pick(4); i < n; ++i) chars += kChars[pick(kChars.size())];
        EXPECT_TRUE(tx.splice_text(d, log, text, pick(text_len + 1), static_cast<std::ptrdiff_t>(pick(3)), chars));
        break;
      }
      case 7: {
        // Typing: a keystroke at a time, each right behind the last, one element each.
        std::uint64_t at = pick(text_len + 1);
        for (std::uint64_t i = 0, n = 1 + pick(5); i < n; ++i) {
          const std::string& key = pick(3) ? kJoining[pick(kJoining.size())] : kChars[pick(kChars.size())];
          EXPECT_TRUE(tx.splice_text(d, log, text, at, 0, key));
          at += width(d.text_encoding(), key);
        }
        break;
      }
      case 8:
        // A character put over another, as a peer may write: puts made at once leave lower
        // values in the element, which show again when a writer that saw only the shown one
        // deletes it. Near the start, so that such puts meet.
        if (text_len > 0) {
          const auto at = static_cast<std::size_t>(pick(std::min<std::uint64_t>(text_len, 3)));
          EXPECT_TRUE(tx.local_op(d, log, *d.exid_to_obj(text), at, types::Put{S(kChars[pick(kChars.size())])}));
        }
        break;
      default: {
        static const std::vector<S> kValues{S::boolean(true), S(), S("x")};
        const std::uint64_t from = pick(text_len + 1);
        const std::uint64_t to = from + pick(text_len - from + 1);
        const marks::Mark m{from, to, pick(2) ? "bold" : "link", kValues[pick(kValues.size())]};
        EXPECT_TRUE(tx.mark(d, log, text, m, static_cast<transaction::ExpandMark>(pick(4))));
        break;
      }
    }
  }

  // Passes changes from src to dst by one of the five paths.
  void exchange(std::size_t src, std::size_t dst) {
    Plait& to = docs_[dst];
    Plait& from = docs_[src];
    switch (pick(5)) {
      case 0: {
        // A random handful of what the source hands out, shuffled, some twice, some held back.
        std::vector<change::Change> handed = from.get_changes(std::vector<ChangeHash>{});
        expect_as_made(handed);
        std::vector<change::Change> batch;
        for (std::uint64_t i = 0, n = 1 + pick(6); i < n; ++i) batch.push_back(handed[pick(handed.size())]);
        intake(to, [&](patches::PatchLog& log) { return to.apply_changes_log_patches(batch, log); });
        break;
      }
      case 1: {
        // What the source saved after heads it once had: a delayed increment.
        const std::vector<ChangeHash> since = pick(2) ? to.get_heads() : std::vector<ChangeHash>{};
        const Bytes bytes = from.save_after(since);
        intake(to, [&](patches::PatchLog& log) {
          auto added = to.load_incremental_log_patches(bytes, log);
          return added ? strata::expected<void, PlaitError>{} : strata::unexpected(added.error());
        });
        break;
      }
      case 2:
        intake(to, [&](patches::PatchLog& log) {
          auto heads = to.merge_and_log_patches(from, log);
          if (heads) {
            EXPECT_EQ(*heads, to.get_heads());
          }
          return heads ? strata::expected<void, PlaitError>{} : strata::unexpected(heads.error());
        });
        break;
      case 3:
        sync(src, dst);
        break;
      default:
        damaged_file(from, to);
        break;
    }
  }

  // A file of the source: a document chunk at older heads, the later changes appended a chunk
  // each, one chunk damaged. An empty document takes the whole chunks before the damage and
  // reports it; what it kept then travels on by a merge.
  void damaged_file(const Plait& from, Plait& to) {
    const auto history = from.get_changes(std::vector<ChangeHash>{});
    const std::vector<ChangeHash> at{history[pick(history.size())].hash()};
    auto base = from.fork_at(at);
    ASSERT_TRUE(base);
    Bytes file = base->save();
    std::vector<std::size_t> ends{file.size()};
    for (const auto& c : from.get_changes(at)) {
      file.insert(file.end(), c.raw_bytes().begin(), c.raw_bytes().end());
      ends.push_back(file.size());
    }
    const std::size_t k = pick(ends.size());
    const std::size_t begin = k == 0 ? 0 : ends[k - 1];
    const std::size_t middle = begin + (ends[k] - begin) / 2;
    if (pick(2)) {
      file.resize(middle);
    } else {
      file[middle] ^= 0x55;
    }
    Plait fresh;
    ASSERT_FALSE(fresh.load_incremental(file));
    const std::size_t kept = k == 0 ? 0 : base->get_changes(std::vector<ChangeHash>{}).size() + k - 1;
    ASSERT_EQ(fresh.get_changes(std::vector<ChangeHash>{}).size(), kept);
    intake(to, [&](patches::PatchLog& log) {
      auto heads = to.merge_and_log_patches(fresh, log);
      return heads ? strata::expected<void, PlaitError>{} : strata::unexpected(heads.error());
    });
  }

  // A session over the pair's kept states: messages travel encoded, each side answering in
  // turn, until neither has anything to say.
  void sync(std::size_t a, std::size_t b) {
    sync::State& sa = states_[{a, b}];
    sync::State& sb = states_[{b, a}];
    for (int round = 0; round < 40; ++round) {
      const bool a_said = say(a, sa, b, sb);
      const bool b_said = say(b, sb, a, sa);
      if (!a_said && !b_said) return;
    }
    ADD_FAILURE() << "sync never went quiet";
  }

  // Brings everyone up to date and checks they agree.
  void finish() {
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t r = 0; r < writers(); ++r)
        for (std::size_t s = 0; s < writers(); ++s)
          if (r != s) intake(docs_[r], [&](patches::PatchLog& log) {
              auto heads = docs_[r].merge_and_log_patches(docs_[s], log);
              return heads ? strata::expected<void, PlaitError>{} : strata::unexpected(heads.error());
            });
    Bytes fresh_save;
    for (std::size_t r = 0; r < writers(); ++r) {
      SCOPED_TRACE(r);
      Plait& d = docs_[r];
      EXPECT_TRUE(d.queue().empty());
      EXPECT_EQ(d.get_heads(), docs_[0].get_heads());
      EXPECT_EQ(d.hydrate(), docs_[0].hydrate());
      EXPECT_EQ(text_of(d), text_of(docs_[0]));
      const ExId text = d.id_to_exid(test::object_id(d, text_).id);
      EXPECT_EQ(*d.marks_for(text), *docs_[0].marks_for(docs_[0].id_to_exid(test::object_id(docs_[0], text_).id)));
      test::expect_mark_index_as_walked(d.op_set());
      expect_as_made(d.get_changes(std::vector<ChangeHash>{}));
      EXPECT_EQ(d.get_changes(std::vector<ChangeHash>{}).size(), all_.size());
      // A document merging this one saves the same bytes whatever order this one took them in.
      Plait fresh;
      ASSERT_TRUE(fresh.merge(d));
      if (r == 0) fresh_save = fresh.save();
      EXPECT_EQ(fresh.save(), fresh_save);
      LoadOptions options;
      options.text_encoding = enc_;
      auto loaded = Plait::load_with_options(d.save(), options);
      ASSERT_TRUE(loaded) << loaded.error().message();
      EXPECT_EQ(loaded->get_heads(), d.get_heads());
      EXPECT_EQ(loaded->hydrate(), d.hydrate());
    }
  }

 private:
  std::string text_of(const Plait& d) const {
    auto text = d.text_for(d.id_to_exid(test::object_id(d, text_).id));
    EXPECT_TRUE(text);
    return text ? *text : std::string();
  }

  void made(const change::Change& c) {
    all_.push_back(c);
    bytes_[c.hash()] = Bytes(c.raw_bytes().begin(), c.raw_bytes().end());
  }

  // Every change handed out is the very change made: same hash, same bytes.
  void expect_as_made(const std::vector<change::Change>& handed) {
    for (const auto& c : handed) {
      auto it = bytes_.find(c.hash());
      ASSERT_NE(it, bytes_.end()) << "a change nobody made";
      EXPECT_EQ(Bytes(c.raw_bytes().begin(), c.raw_bytes().end()), it->second);
    }
  }

  bool say(std::size_t from, sync::State& state, std::size_t to, sync::State& their_state) {
    auto m = docs_[from].generate_sync_message(state);
    if (!m) return false;
    expect_as_made_bytes(m->changes);
    auto decoded = sync::Message::decode(m->encode());
    EXPECT_TRUE(decoded);
    if (!decoded) return false;
    Plait& d = docs_[to];
    intake(d, [&](patches::PatchLog& log) { return d.receive_sync_message_log_patches(their_state, *decoded, log); });
    return true;
  }

  // A message carries change chunks, one by one or joined, or a whole saved document.
  void expect_as_made_bytes(const sync::ChunkList& entries) {
    for (const auto& entry : entries) {
      parse::Input in(entry);
      while (!in.empty()) {
        auto chunk = storage::parse_chunk(in);
        ASSERT_TRUE(chunk);
        in = chunk->rest;
        if (auto* c = std::get_if<storage::Change>(&chunk->value)) {
          auto verified = change::Change::try_from(std::move(*c).into_owned());
          ASSERT_TRUE(verified);
          expect_as_made({*verified});
        }
      }
    }
  }

  // Runs one intake; its patches and the diff across it both replay it onto the hydrated
  // document before.
  template <typename Fn>
  void intake(Plait& d, Fn&& take) {
    const auto heads_before = d.get_heads();
    const hydrate::Value before = d.hydrate();
    patches::PatchLog log;
    auto done = take(log);
    ASSERT_TRUE(done) << done.error().message();
    const hydrate::Value after = test::without_conflicts(d.hydrate());
    const hydrate::Value replayed = patched(before, d.make_patches(log), enc_);
    EXPECT_EQ(replayed, after);
    EXPECT_EQ(patched(before, d.diff(heads_before, d.get_heads()), enc_), after);
    // The replayed text counts the units the document counts, wherever its clusters fall.
    const ExId text = d.id_to_exid(test::object_id(d, text_).id);
    const auto* entry = replayed.as_map() ? replayed.as_map()->get("text") : nullptr;
    ASSERT_TRUE(entry);
    if (const auto* t = entry->value->as_text()) {
      EXPECT_EQ(t->value().make_string(), text_of(d));
      EXPECT_EQ(t->value().len(), d.length_for(text));
    }
  }

  std::mt19937_64 rng_;
  TextEncoding enc_;
  std::vector<Plait> docs_;
  std::map<std::pair<std::size_t, std::size_t>, sync::State> states_;
  storage::AuthoredId list_, text_;
  std::vector<change::Change> all_;
  std::map<ChangeHash, Bytes> bytes_;
};

TEST(PlaitConvergence, DocumentsAgreeWhicheverWayChangesTravel) {
  for (const auto enc : {TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit, TextEncoding::Utf16CodeUnit,
                         TextEncoding::GraphemeCluster}) {
    // Clusters are written by more hands; code units, counted as plainly as code points, by fewer runs.
    const bool clusters = enc == TextEncoding::GraphemeCluster;
    const unsigned seeds = clusters || enc == TextEncoding::UnicodeCodePoint ? 20 : 8;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
      const std::size_t writers = clusters ? 4 + seed % 3 : 3;
      SCOPED_TRACE(testing::Message() << "encoding " << static_cast<int>(enc) << " seed " << seed);
      Sim sim(seed, enc, writers);
      for (int step = 0; step < 200; ++step) {
        const std::size_t r = sim.pick(writers);
        if (sim.pick(3) == 0) {
          sim.exchange((r + 1 + sim.pick(writers - 1)) % writers, r);
        } else if (sim.pick(12) == 0) {
          sim.reversed_mark(r);
        } else {
          sim.edit(r);
        }
        if (testing::Test::HasFatalFailure()) return;
      }
      sim.finish();
      if (testing::Test::HasFailure()) return;
    }
  }
}

// Documents of one actor each, from 0x11 up, holding a list of one element, which write the
// map key "c" or that element.
struct Contenders {
  std::vector<Plait> docs;
  storage::AuthoredId list;
  bool in_list;

  Contenders(std::size_t count, bool in_list) : in_list(in_list) {
    for (std::size_t i = 1; i <= count; ++i)
      docs.push_back(Plait().with_actor(ActorId(std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x11 * i)})));
    test::PlaitWriter make(docs[0]);
    list = make.put(ObjId::root(), "list", {}, op_set2::Action::MakeList);
    take_everywhere(make.finish());
    test::PlaitWriter fill(docs[0]);
    fill.insert(test::object_id(docs[0], list), 0, {S::int_(1)}, false);
    take_everywhere(fill.finish());
  }
  void take_everywhere(const change::Change& c) {
    for (Plait& d : docs) take(d, {c});
  }
  static void take(Plait& d, const std::vector<change::Change>& changes) {
    auto ignored = patches::PatchLog::inactive();
    ASSERT_TRUE(d.apply_changes_log_patches(changes, ignored));
  }
  // A value written over what the document shows there, or its removal.
  change::Change write(Plait& d, std::optional<S> v) const {
    test::PlaitWriter w(d);
    if (in_list) {
      w.update(test::object_id(d, list), 0, false, v);
    } else {
      w.put(ObjId::root(), "c", v.value_or(S()), v ? op_set2::Action::Set : op_set2::Action::Delete);
    }
    return w.finish();
  }
  // The batch taken in by target: its patches turn what it showed into what it holds.
  static void expect_patches_replay(Plait& target, const std::vector<change::Change>& batch) {
    const hydrate::Value before = target.hydrate();
    patches::PatchLog log;
    ASSERT_TRUE(target.apply_changes_log_patches(batch, log));
    EXPECT_EQ(patched(before, target.make_patches(log)), test::without_conflicts(target.hydrate()));
  }
};

// A batch removes the value a key or list element shows and brings a concurrent one with a
// lower id: the lower one must show in the batch's patches, not only a conflict flag.
TEST(PlaitConvergence, BatchRemovingTheWinnerShowsTheLowerValue) {
  for (const bool in_list : {false, true}) {
    SCOPED_TRACE(in_list);
    Contenders c(4, in_list);
    Plait &low = c.docs[0], &high = c.docs[1], &remover = c.docs[2], &target = c.docs[3];
    const change::Change lower = c.write(low, S::int_(97));
    const change::Change higher = c.write(high, S::int_(74));
    Contenders::take(remover, {higher});
    const change::Change removal = c.write(remover, std::nullopt);
    Contenders::take(target, {higher});
    Contenders::expect_patches_replay(target, {lower, removal});
  }
}

// A batch removes the value a key or list element shows, so the one below it shows again, and
// brings a concurrent value lower still: the one below shows (with the batch's increments where
// it is a counter), not only a conflict flag over the removed value.
TEST(PlaitConvergence, BatchRemovingTheWinnerShowsTheValueBelowIt) {
  for (const bool in_list : {false, true}) {
    SCOPED_TRACE(in_list);
    Contenders c(6, in_list);
    Plait &lowest = c.docs[0], &below = c.docs[1], &shown = c.docs[2], &remover = c.docs[3],
          &incrementer = c.docs[4], &target = c.docs[5];
    const change::Change under = c.write(below, S::counter(5));
    const change::Change over = c.write(shown, S::int_(74));
    const change::Change lower_still = c.write(lowest, S::int_(97));
    Contenders::take(remover, {over});
    std::vector<change::Change> batch{lower_still, c.write(remover, std::nullopt)};
    if (!in_list) {
      Contenders::take(incrementer, {under});
      test::PlaitWriter w(incrementer);
      w.put(ObjId::root(), "c", S::int_(3), op_set2::Action::Increment);
      batch.push_back(w.finish());
    }
    Contenders::take(target, {under, over});
    Contenders::expect_patches_replay(target, batch);
  }
}

}  // namespace
}  // namespace plait
