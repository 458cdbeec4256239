// Random writes of every kind through one document in every text encoding, over texts of wide
// characters, accents, CR LF and joined emoji: text splices and updates, marks of every expand
// mode with unmarks, block markers, strings of several characters as one element, map puts and
// deletes, counters, list splices and objects.
// Some transactions are rolled back (the saved bytes and values are as before), some are made
// at earlier heads (and a peer holding only those takes them), some meet a peer's concurrent
// writes. After every step the patches since
// the last look, and a diff from the start computed afresh, turn what a caller showed into what
// the document holds, marks included, as does a diff between two points of history; now and
// then a save loads back to the same document.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/patches/patch_debug.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/hydrate_patching.h"

namespace plait {
namespace {

using transaction::ExpandMark;
const ExId kRoot;
const std::string kBlock = "\xEF\xBF\xBC";

const std::vector<std::string> kPieces{"a", "b", "e", " ", "\r\n", "\r", "\n", "\xCC\x81" /* accent */,
                                       "\xF0\x9F\x98\x80", "\xE2\x80\x8D" /* ZWJ */, "\xC3\xA9", "\xE6\x97\xA5",
                                       "\xF0\x9F\x87\xA9" /* half a flag */};

using UnitMarks = std::vector<patches::MarkSet>;  // the marks on each text unit

std::string show(const UnitMarks& marks) {
  std::string out;
  for (const auto& set : marks) {
    out += "[";
    for (const auto& [name, value] : set) out += name + "=" + value.to_string() + ";";
    out += "]";
  }
  return out;
}

bool on_text(const patches::Patch& p) {
  return p.path.size() == 1 && p.path[0].second.is_map() && p.path[0].second.key() == "text";
}

// A caller's view of the text shows a block marker as U+FFFC; what lies inside a marker is not
// shown.
bool inside_marker(const patches::Patch& p) {
  return p.path.size() > 1 && p.path[0].second.is_map() && p.path[0].second.key() == "text";
}

void as_shown_text(patches::Patch& p, TextEncoding enc) {
  if (const auto* ins = std::get_if<patches::action::Insert>(&p.action); ins && on_text(p)) {
    std::string blocks;
    for (std::size_t i = 0; i < ins->values.size(); ++i) blocks += kBlock;
    p.action = patches::action::SpliceText{ins->index, ConcreteTextValue(blocks, enc), std::nullopt};
  }
}

class Edits {
 public:
  Edits(TextEncoding enc, unsigned seed)
      : enc_(enc),
        rng_(seed),
        // An actor sorting first or last among the peers that join.
        doc_(AutoCommit::new_with_encoding(enc).with_actor(test::actor_n(seed % 2 ? 0x01 : 0xF0))) {
    text_ = *doc_.put_object(kRoot, "text", ObjType::Text);
    list_ = *doc_.put_object(kRoot, "list", ObjType::List);
    EXPECT_TRUE(doc_.put(kRoot, "n", ScalarValue::counter(0)));
    doc_.commit();
    doc_.update_diff_cursor();
    start_ = doc_.get_heads();
    start_value_ = shown_ = doc_.hydrate();
  }

  void step() {
    std::optional<std::vector<ChangeHash>> isolated;
    if (pick(8) == 0) {
      const auto history = doc_.get_changes({});
      isolated = std::vector<ChangeHash>{history[pick(history.size())].hash()};
      doc_.isolate(*isolated);
      steps_ += "isolate ";
    }
    const auto saved = doc_.save();
    const auto value = doc_.hydrate();
    for (std::size_t i = 0, n = 1 + pick(4); i < n && !testing::Test::HasFatalFailure(); ++i) write();
    std::optional<ChangeHash> made;
    if (pick(4) == 0) {
      steps_ += "rollback ";
      doc_.rollback();
      ASSERT_EQ(doc_.save(), saved) << steps_;
      ASSERT_TRUE(doc_.hydrate() == value) << steps_;
    } else {
      made = doc_.commit();
    }
    if (isolated) doc_.integrate();
    if (isolated && made) {
      taken_by_a_peer_at(*isolated, *made);
      if (testing::Test::HasFatalFailure()) return;
    }
    if (pick(6) == 0) {
      // A peer writes at the same time; both transactions are open when they merge.
      AutoCommit peer = doc_.fork();
      ASSERT_TRUE(peer.splice_text(text_, pick(peer.length(text_) + 1), 0, pieces(2)));
      ASSERT_TRUE(peer.mark(text_, marks::Mark{0, peer.length(text_), "bold", ScalarValue::int_(9)}, ExpandMark::Both));
      ASSERT_TRUE(doc_.splice_text(text_, pick(doc_.length(text_) + 1), 0, "Z"));
      ASSERT_TRUE(doc_.merge(peer));
      steps_ += "merge ";
    }
    check();
  }

 private:
  std::uint64_t pick(std::uint64_t n) { return n ? rng_() % n : 0; }

  std::string pieces(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += kPieces[pick(kPieces.size())];
    return s;
  }

  ScalarValue scalar() {
    switch (pick(5)) {
      case 0: return ScalarValue::str(pieces(pick(3)));
      case 1: return ScalarValue::int_(static_cast<std::int64_t>(pick(5)));
      case 2: return ScalarValue::null();
      case 3: return ScalarValue::f64(0.5);
      default: return ScalarValue::counter(static_cast<std::int64_t>(pick(3)));
    }
  }

  // A text near the current one: a few pieces in or out, at character boundaries.
  std::string edited(std::string s) {
    const auto boundary = [&](std::size_t b) {
      while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
      return b;
    };
    if (pick(4) == 0) return pieces(pick(8));
    if (!s.empty() && pick(2)) s.insert(boundary(pick(s.size())), pieces(1 + pick(2)));
    if (!s.empty() && pick(2)) {
      const std::size_t b = boundary(pick(s.size()));
      std::size_t e = b + 1;
      while (e < s.size() && (static_cast<unsigned char>(s[e]) & 0xC0) == 0x80) ++e;
      s.erase(b, e - b);
    }
    return s;
  }

  void write() {
    const std::uint64_t len = doc_.length(text_), items = doc_.length(list_);
    const std::string key = "k" + std::to_string(pick(3));
    switch (pick(14)) {
      case 0: case 1: case 2: {
        const auto at = pick(len + 1);
        const auto del = static_cast<std::ptrdiff_t>(pick(4)) - 1;
        const auto done = doc_.splice_text(text_, at, del, pieces(pick(4)));
        // Only a delete reaching before the start fails.
        ASSERT_EQ(done.has_value(), del >= 0 || at >= 1) << steps_;
        steps_ += "splice ";
        break;
      }
      case 3: {
        const std::string to = edited(*doc_.text(text_));
        ASSERT_TRUE(doc_.update_text(text_, to));
        ASSERT_EQ(*doc_.text(text_), to) << steps_;
        steps_ += "update ";
        break;
      }
      case 4: {
        const auto a = pick(len + 1), b = pick(len + 1);
        const ScalarValue v = pick(4) == 0 ? ScalarValue::null() : ScalarValue::int_(static_cast<std::int64_t>(pick(3)));
        ASSERT_TRUE(doc_.mark(text_, marks::Mark{std::min(a, b), std::max(a, b), pick(2) ? "bold" : "link", v},
                              static_cast<ExpandMark>(pick(4))));
        steps_ += "mark ";
        break;
      }
      case 5: {
        const auto block = doc_.split_block(text_, pick(len + 1));
        ASSERT_TRUE(block);
        if (pick(2)) { ASSERT_TRUE(doc_.put(*block, "type", ScalarValue::str("h1"))); }
        steps_ += "split ";
        break;
      }
      case 6:
        if (len) { ASSERT_TRUE(doc_.join_block(text_, pick(len))); }
        steps_ += "join ";
        break;
      case 7: ASSERT_TRUE(doc_.put(kRoot, key, scalar())); steps_ += "put "; break;
      case 8: ASSERT_TRUE(doc_.increment(kRoot, "n", static_cast<std::int64_t>(pick(5)) - 2)); steps_ += "inc "; break;
      case 9: ASSERT_TRUE(doc_.delete_(kRoot, key)); steps_ += "del "; break;
      case 10:
        ASSERT_EQ(doc_.splice(list_, pick(items + 1), static_cast<std::ptrdiff_t>(pick(3)), {scalar(), scalar()}).has_value(), true);
        steps_ += "list ";
        break;
      case 11:
        if (items) {
          const Prop at(static_cast<std::size_t>(pick(items)));
          const auto is_counter = [&] {
            const auto v = doc_.get(list_, at);
            return *v && (*v)->first.is_scalar() && (*v)->first.scalar().is(ScalarKind::Counter);
          }();
          if (is_counter && pick(2)) {
            ASSERT_TRUE(doc_.increment(list_, at, 1));
          } else if (pick(2)) {
            ASSERT_TRUE(doc_.put(list_, at, scalar()));
          } else {
            ASSERT_TRUE(doc_.delete_(list_, at));
          }
          steps_ += "item ";
        }
        break;
      case 12: {
        // Several characters as one element, as a peer may write them.
        const std::string run = pieces(1 + pick(3));
        if (!run.empty()) { ASSERT_TRUE(doc_.insert(text_, pick(len + 1), ScalarValue::str(run))); }
        steps_ += "element ";
        break;
      }
      default: {
        ASSERT_TRUE(doc_.put_object(kRoot, "obj" + std::to_string(pick(2)), pick(2) ? ObjType::Map : ObjType::Text));
        if (pick(2)) { ASSERT_TRUE(doc_.put_object(list_, Prop(std::size_t{0}), ObjType::Map).has_value() == (items > 0)); }
        steps_ += "object ";
        break;
      }
    }
  }

  // A change made at older heads names only what they hold: a peer holding just them takes it.
  void taken_by_a_peer_at(const std::vector<ChangeHash>& heads, const ChangeHash& made) {
    auto peer = doc_.fork_at(heads);
    ASSERT_TRUE(peer);
    const auto change = doc_.get_change_by_hash(made);
    ASSERT_TRUE(change);
    const auto taken = peer->load_incremental(change->raw_bytes());
    ASSERT_TRUE(taken) << taken.error().message() << " after " << steps_;
  }

  UnitMarks marks_now() {
    UnitMarks out(doc_.length(text_));
    const auto all = doc_.marks(text_);
    for (const auto& m : *all) {
      EXPECT_LE(m.end, out.size()) << steps_;
      for (auto i = m.start; i < m.end && i < out.size(); ++i) out[i][m.name] = m.value;
    }
    return out;
  }

  void apply(std::vector<patches::Patch> ps) {
    for (auto& p : ps) {
      if (inside_marker(p)) continue;
      if (on_text(p)) {
        if (const auto* s = std::get_if<patches::action::SpliceText>(&p.action)) {
          patches::MarkSet in_force;
          if (s->marks)
            for (const auto& [name, v] : *s->marks)
              if (v.kind() != ScalarKind::Null) in_force[name] = v;
          shown_marks_.insert(shown_marks_.begin() + static_cast<std::ptrdiff_t>(s->index), s->value.len(), in_force);
        } else if (const auto* d = std::get_if<patches::action::DeleteSeq>(&p.action)) {
          shown_marks_.erase(shown_marks_.begin() + static_cast<std::ptrdiff_t>(d->index),
                             shown_marks_.begin() + static_cast<std::ptrdiff_t>(d->index + d->length));
        } else if (const auto* ins = std::get_if<patches::action::Insert>(&p.action)) {
          shown_marks_.insert(shown_marks_.begin() + static_cast<std::ptrdiff_t>(ins->index),
                              ins->values.size() * width(enc_, kBlock), patches::MarkSet{});
        } else if (const auto* m = std::get_if<patches::action::Mark>(&p.action)) {
          for (const auto& mk : m->marks)
            for (std::uint64_t i = mk.start; i < mk.end && i < shown_marks_.size(); ++i) {
              if (mk.value.kind() == ScalarKind::Null)
                shown_marks_[i].erase(mk.name);
              else
                shown_marks_[i][mk.name] = mk.value;
            }
        }
      }
      if (std::holds_alternative<patches::action::Mark>(p.action)) continue;
      as_shown_text(p, enc_);
      const auto err = test::apply_patch(shown_, p, enc_);
      ASSERT_FALSE(err) << err->message() << " applying " << patches::debug(p) << " after " << steps_;
    }
    shown_ = test::without_conflicts(std::move(shown_));
  }

  void check() {
    apply(doc_.diff_incremental());
    if (testing::Test::HasFatalFailure()) return;
    const auto now = test::without_conflicts(doc_.hydrate());
    ASSERT_TRUE(now == shown_) << steps_;
    // A block marker's own marks reach no patch.
    UnitMarks marks = marks_now();
    const auto spans = doc_.spans(text_);
    for (const auto& span : *spans)
      if (const auto* b = std::get_if<iter::Block>(&span))
        for (std::size_t k = 0; k < width(enc_, kBlock); ++k) marks[b->index + k].clear(), shown_marks_[b->index + k].clear();
    ASSERT_EQ(show(shown_marks_), show(marks)) << steps_;

    auto fresh = start_value_;
    for (auto p : doc_.diff(start_, doc_.get_heads())) {
      if (std::holds_alternative<patches::action::Mark>(p.action) || inside_marker(p)) continue;
      as_shown_text(p, enc_);
      const auto err = test::apply_patch(fresh, p, enc_);
      ASSERT_FALSE(err) << err->message() << " applying " << patches::debug(p) << " after " << steps_;
    }
    ASSERT_TRUE(test::without_conflicts(fresh) == now) << steps_;

    // Between two points of history, either way, one of them perhaps two heads.
    const auto history = doc_.get_changes({});
    if (pick(3) == 0 && history.size() > 3) {
      std::vector<ChangeHash> from{history[pick(history.size())].hash()}, to{history[pick(history.size())].hash()};
      if (pick(2)) to.push_back(history[pick(history.size())].hash());
      std::sort(to.begin(), to.end());
      to.erase(std::unique(to.begin(), to.end()), to.end());
      auto value = doc_.hydrate(from);
      for (auto p : doc_.diff(from, to)) {
        if (std::holds_alternative<patches::action::Mark>(p.action) || inside_marker(p)) continue;
        as_shown_text(p, enc_);
        const auto err = test::apply_patch(value, p, enc_);
        ASSERT_FALSE(err) << err->message() << " applying " << patches::debug(p) << " after " << steps_;
      }
      ASSERT_TRUE(test::without_conflicts(value) == test::without_conflicts(doc_.hydrate(to))) << steps_;
    }

    if (pick(5) == 0) {
      LoadOptions options;
      options.text_encoding = enc_;
      const auto bytes = doc_.save();
      auto back = AutoCommit::load_with_options(bytes, options);
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_TRUE(back->hydrate() == doc_.hydrate()) << steps_;
      EXPECT_EQ(*back->marks(text_), *doc_.marks(text_)) << steps_;
      EXPECT_EQ(back->save(), bytes) << steps_;
    }
  }

  TextEncoding enc_;
  std::mt19937_64 rng_;
  AutoCommit doc_;
  ExId text_, list_;
  std::vector<ChangeHash> start_;
  hydrate::Value start_value_, shown_;
  UnitMarks shown_marks_;
  std::string steps_;
};

// In a cluster-counting document each element counts its own clusters, and typing can make one
// cluster of several elements: the diff of such a text must hand out the same units, or a
// caller's next index lands elsewhere. Halves of flags typed alone and in pairs pair up by
// their count from the first of them, which no look at two neighbours can tell.
TEST(EditsAndPatches, ADiffKeepsTheUnitsOfClustersTypedApart) {
  const std::string flag_half = "\xF0\x9F\x87\xA9";
  for (const std::vector<std::string>& typed :
       {std::vector<std::string>{flag_half, flag_half + flag_half, flag_half, "x"},
        std::vector<std::string>{"e", "\xCC\x81", "\r", "\n", flag_half, flag_half}}) {
    AutoCommit doc = AutoCommit::new_with_encoding(TextEncoding::GraphemeCluster);
    const ExId text = *doc.put_object(kRoot, "text", ObjType::Text);
    doc.commit();
    const auto start = doc.get_heads();
    hydrate::Value shown = doc.hydrate();
    for (const auto& piece : typed) ASSERT_TRUE(doc.splice_text(text, doc.length(text), 0, piece));
    doc.commit();
    for (const auto& p : doc.diff(start, doc.get_heads())) ASSERT_FALSE(test::apply_patch(shown, p, TextEncoding::GraphemeCluster));
    EXPECT_TRUE(shown == doc.hydrate());
    EXPECT_EQ(shown.as_map()->get("text")->value->as_text()->value().len(), doc.length(text));
  }
}

TEST(EditsAndPatches, RandomWritesRollbacksAndMergesReplayInEveryEncoding) {
  for (const auto enc : {TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit, TextEncoding::Utf16CodeUnit,
                         TextEncoding::GraphemeCluster}) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE(testing::Message() << "encoding " << static_cast<int>(enc) << " seed " << seed);
      Edits edits(enc, seed);
      for (int i = 0; i < 60 && !testing::Test::HasFailure(); ++i) edits.step();
      if (testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace plait
