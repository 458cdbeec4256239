// Random text writes through AutoCommit in every encoding, against a naive model: the text as
// a list of characters and mark boundaries, where inserts are placed by the expansion rule
// and marks are found by walking from the start. Text, length, marks at every unit, marks
// per name, spans and the mark index's open marks at every row must agree; rolled-back
// transactions (some holding pastes of several kilobytes) and dropped ones leave reads and
// saves as they were, and every commit is taken by a replica.
// A peer now and then sends a mark whose end comes before its begin.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/transaction/manual_transaction.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/mark_index_walk.h"
#include "tests/engine/plait_writer.h"

namespace plait {
namespace {

using transaction::ExpandMark;
const ExId kRoot;

// Each of these is its own grapheme cluster next to any other.
const std::vector<std::string> kChars{"a", "b", "z", " ", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"};
const std::string kBlock = "\xEF\xBF\xBC";

struct Item {
  enum Kind { Char, Begin, End } kind = Char;
  std::string ch;  // Char: one character, U+FFFC for a block marker
  int mark = 0;    // Begin, End: the mark's number (creation order is op order)
  bool expand = false;
};

struct MarkInfo {
  std::string name;
  ScalarValue value;
};

class Model {
 public:
  explicit Model(TextEncoding enc) : enc_(enc) {}

  std::size_t chars() const {
    return static_cast<std::size_t>(std::count_if(items_.begin(), items_.end(), [](const Item& i) { return i.kind == Item::Char; }));
  }
  std::size_t units(std::size_t chars_before) const {
    std::size_t u = 0, n = 0;
    for (const Item& i : items_)
      if (i.kind == Item::Char && n++ < chars_before) u += width(enc_, i.ch);
    return u;
  }
  std::string text() const {
    std::string s;
    for (const Item& i : items_)
      if (i.kind == Item::Char) s += i.ch;
    return s;
  }

  // Places new items at character index c: after the last anchor of the gap there.
  void insert(std::size_t c, const std::vector<Item>& items) {
    std::size_t g = 0;
    for (std::size_t n = 0; n < c; ++g)
      if (items_[g].kind == Item::Char) ++n;
    std::vector<std::pair<std::size_t, int>> anchors{{g, -1}};  // (insert position, begin's mark)
    for (std::size_t q = g; q < items_.size() && items_[q].kind != Item::Char; ++q) {
      const Item& it = items_[q];
      if (it.kind == Item::Begin) {
        if (it.expand) anchors.emplace_back(q + 1, it.mark);
      } else {
        // A mark that covers nothing in this gap never takes the new item in.
        auto own = std::find_if(anchors.begin(), anchors.end(), [&](const auto& a) { return a.second == it.mark; });
        if (own != anchors.end()) {
          anchors.erase(own, anchors.end());
        } else if (!it.expand) {
          anchors.emplace_back(q + 1, -1);
        }
      }
    }
    if (anchors.empty()) anchors.emplace_back(g, -1);
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(anchors.back().first), items.begin(), items.end());
  }
  // A peer's mark with its end right after character from - 1 and its begin right after
  // character to - 1, each before the mark items there: a peer's ops are the newest.
  void reversed_mark(std::size_t from, std::size_t to, const MarkInfo& m, bool expand_begin, bool expand_end) {
    const int id = static_cast<int>(marks_.size());
    marks_.push_back(m);
    auto place = [&](std::size_t c, const Item& item) {
      std::size_t g = 0;
      for (std::size_t n = 0; n < c; ++g)
        if (items_[g].kind == Item::Char) ++n;
      items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(g), item);
    };
    place(to, Item{Item::Begin, "", id, expand_begin});
    place(from, Item{Item::End, "", id, expand_end});
  }
  void erase(std::size_t c, std::size_t n) {
    std::size_t k = 0;
    for (auto it = items_.begin(); it != items_.end() && n > 0;) {
      if (it->kind == Item::Char && k++ >= c) {
        it = items_.erase(it);
        --n;
      } else {
        ++it;
      }
    }
  }
  void mark(std::size_t from, std::size_t to, const MarkInfo& m, ExpandMark e) {
    const int id = static_cast<int>(marks_.size());
    marks_.push_back(m);
    insert(from, {Item{Item::Begin, "", id, e == ExpandMark::Before || e == ExpandMark::Both}});
    const Item end{Item::End, "", id, e == ExpandMark::After || e == ExpandMark::Both};
    if (from != to) return insert(to, {end});
    // Over nothing the end follows its begin directly.
    auto begin = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.kind == Item::Begin && i.mark == id; });
    items_.insert(begin + 1, end);
  }

  // "<n" and ">n" for mark n's begin and end ("+" when it expands), characters as they are.
  std::string dump() const {
    std::string s;
    for (const Item& i : items_) {
      if (i.kind == Item::Char) s += i.ch;
      else s += std::string(i.kind == Item::Begin ? "<" : ">") + std::to_string(i.mark) + (i.expand ? "+" : "") + marks_[i.mark].name + " ";
    }
    return s;
  }
  // The marks in force at each character, unmarks left out, as "name=value;" texts.
  std::vector<std::string> marks_per_char() const {
    std::map<int, bool> open;
    std::vector<std::string> out;
    for (const Item& i : items_) {
      if (i.kind == Item::Begin) open[i.mark] = true;
      if (i.kind == Item::End) open.erase(i.mark);
      if (i.kind != Item::Char) continue;
      std::map<std::string, ScalarValue> in_force;
      for (const auto& [id, _] : open) in_force[marks_[id].name] = marks_[id].value;
      std::string s;
      for (const auto& [name, v] : in_force)
        if (!v.is(ScalarKind::Null)) s += name + "=" + v.to_string() + ";";
      out.push_back(s);
    }
    return out;
  }

 private:
  TextEncoding enc_;
  std::vector<Item> items_;
  std::vector<MarkInfo> marks_;
};

std::string show(const patches::MarkSet& set) {
  std::string s;
  for (const auto& [name, v] : set)
    if (!v.is(ScalarKind::Null)) s += name + "=" + v.to_string() + ";";
  return s;
}

struct Writer {
  TextEncoding enc;
  std::mt19937_64 rng;
  AutoCommit doc = AutoCommit::new_with_encoding(enc).with_actor(test::actor_n(1));
  AutoCommit replica = AutoCommit::new_with_encoding(enc).with_actor(test::actor_n(2));
  ExId text;
  Model model{enc};
  std::int64_t counter = 0;
  std::string log_;  // the writes so far, shown on a failure

  Writer(TextEncoding e, unsigned seed) : enc(e), rng(seed) {
    text = *doc.put_object(kRoot, "text", ObjType::Text);
    EXPECT_TRUE(doc.put(kRoot, "n", ScalarValue::counter(0)));
    commit();
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

  void write() {
    const std::size_t len = model.chars();
    switch (pick(6)) {
      case 0:
      case 1: {
        const std::size_t at = pick(len + 1);
        const std::size_t del = pick(std::min<std::size_t>(3, len - at) + 1);
        std::string ins;
        std::vector<Item> items;
        for (std::size_t i = 0, n = pick(4); i < n; ++i) {
          items.push_back(Item{Item::Char, kChars[pick(kChars.size())], 0, false});
          ins += items.back().ch;
        }
        const std::size_t del_units = model.units(at + del) - model.units(at);
        ASSERT_TRUE(doc.splice_text(text, model.units(at), static_cast<std::ptrdiff_t>(del_units), ins));
        log_ += "splice(" + std::to_string(at) + "," + std::to_string(del) + "," + ins + ") ";
        // The new text goes in first, where the old still stands, then the old goes.
        if (!items.empty()) model.insert(at, items);
        model.erase(at + items.size(), del);
        break;
      }
      case 2: {
        static const std::vector<ScalarValue> kValues{ScalarValue::boolean(true), ScalarValue(), ScalarValue::str("x"),
                                                       ScalarValue::int_(2)};
        const std::size_t from = pick(len + 1);
        const std::size_t to = from + pick(len - from + 1);
        const MarkInfo m{pick(2) ? "bold" : "link", kValues[pick(kValues.size())]};
        const auto e = static_cast<ExpandMark>(pick(4));
        ASSERT_TRUE(doc.mark(text, marks::Mark{model.units(from), model.units(to), m.name, m.value}, e));
        if (e != ExpandMark::None || from != to) model.mark(from, to, m, e);
        log_ += "mark(" + std::to_string(from) + "," + std::to_string(to) + "," + m.name + "," + std::to_string(static_cast<int>(e)) + ") ";
        break;
      }
      case 3: {
        const std::size_t at = pick(len + 1);
        ASSERT_TRUE(doc.split_block(text, model.units(at)));
        log_ += "split(" + std::to_string(at) + ") ";
        model.insert(at, {Item{Item::Char, kBlock, 0, false}});
        break;
      }
      case 4:
        if (len > 0) {
          const std::size_t at = pick(len);
          ASSERT_TRUE(doc.join_block(text, model.units(at)));
          log_ += "join(" + std::to_string(at) + ") ";
          model.erase(at, 1);
        }
        break;
      default: {
        const auto by = static_cast<std::int64_t>(pick(9)) - 4;
        ASSERT_TRUE(doc.increment(kRoot, "n", by));
        counter += by;
        break;
      }
    }
  }

  // Several kilobytes of characters of every width pasted at once, as the model has them too.
  void long_paste() {
    const std::size_t at = pick(model.chars() + 1);
    std::vector<Item> items;
    std::string ins;
    for (std::size_t i = 0, n = 1000 + pick(2000); i < n; ++i) {
      items.push_back(Item{Item::Char, kChars[pick(kChars.size())], 0, false});
      ins += items.back().ch;
    }
    ASSERT_TRUE(doc.splice_text(text, model.units(at), 0, ins));
    model.insert(at, items);
    log_ += "paste(" + std::to_string(at) + "," + std::to_string(items.size()) + ") ";
  }

  // A transaction of the document as saved pastes at length, deletes across the paste's start
  // and marks over it, and is dropped without a commit: nothing of it stays.
  void dropped_paste() {
    LoadOptions options;
    options.text_encoding = enc;
    auto loaded = Plait::load_with_options(doc.save(), options);
    ASSERT_TRUE(loaded) << loaded.error().message();
    Plait& p = *loaded;
    const auto saved = p.save();
    {
      auto tx = p.transaction();
      auto& inner = tx.inner_mut();
      const std::size_t at = model.units(pick(model.chars() + 1));
      std::string ins;
      for (std::size_t i = 0, n = 1000 + pick(2000); i < n; ++i) ins += kChars[pick(kChars.size())];
      ASSERT_TRUE(inner.splice_text(p, tx.patch_log(), text, at, 0, ins));
      ASSERT_TRUE(inner.splice_text(p, tx.patch_log(), text, at / 2, static_cast<std::ptrdiff_t>(at - at / 2 + 7), "x"));
      ASSERT_TRUE(inner.mark(p, tx.patch_log(), text, marks::Mark{at / 2, at / 2 + 500, "bold", ScalarValue::int_(1)},
                             ExpandMark::Both));
    }
    EXPECT_EQ(*p.text_for(text), model.text()) << log_;
    EXPECT_EQ(p.save(), saved) << log_;
  }

  // A peer (sorting before both writers) marks with its end before its begin; both documents
  // take the change.
  void peer_mark() {
    auto peer = Plait::load(doc.save());
    ASSERT_TRUE(peer) << peer.error().message();
    Plait p = std::move(*peer).with_actor(test::actor_n(0));
    const std::size_t from = pick(model.chars() + 1);
    const std::size_t to = from + pick(model.chars() - from + 1);
    const MarkInfo m{pick(2) ? "bold" : "link", pick(3) ? ScalarValue::str("p") : ScalarValue()};
    const bool expand_begin = pick(2), expand_end = pick(2);
    test::PlaitWriter w(p);
    w.reversed_mark(p.exid_to_obj(text)->id, from, to, m.name, m.value, expand_begin, expand_end);
    const auto change = w.finish();
    const std::vector<std::uint8_t> bytes(change.raw_bytes().begin(), change.raw_bytes().end());
    for (AutoCommit* d : {&doc, &replica}) {
      auto taken = d->load_incremental(bytes);
      ASSERT_TRUE(taken) << taken.error().message();
    }
    model.reversed_mark(from, to, m, expand_begin, expand_end);
    log_ += "peer(" + std::to_string(from) + "," + std::to_string(to) + "," + m.name + ") ";
  }

  void commit() {
    const auto hash = doc.commit();
    if (!hash) return;
    auto change = doc.get_change_by_hash(*hash);
    ASSERT_TRUE(change);
    const std::vector<std::uint8_t> bytes(change->raw_bytes().begin(), change->raw_bytes().end());
    auto taken = replica.load_incremental(bytes);
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_EQ(replica.get_heads(), doc.get_heads());
  }

  // rows: also the mark index against a walk of the rows (reading the op set commits).
  void check(AutoCommit& d, bool rows = false) {
    ASSERT_EQ(*d.text(text), model.text());
    ASSERT_EQ(d.length(text), model.units(model.chars()));
    EXPECT_EQ((*d.get(kRoot, "n"))->first.scalar().as_counter().current, counter);
    // Marks at every unit: a wide character answers for each of its units.
    const auto per_char = model.marks_per_char();
    for (std::size_t c = 0, u = 0; c < per_char.size(); ++c) {
      const std::size_t w = model.units(c + 1) - model.units(c);
      for (std::size_t k = 0; k < w; ++k, ++u) {
        ASSERT_EQ(show(*d.get_marks(text, u)), per_char[c]) << "unit " << u << " model " << model.dump() << " log " << log_;
      }
    }
    // Marks per name: the model's per-character sets as runs, names in order.
    struct Range {
      std::string value;
      std::size_t from, to;
    };
    std::map<std::string, std::vector<Range>> runs;
    for (std::size_t c = 0; c < per_char.size(); ++c) {
      const std::size_t from = model.units(c), to = model.units(c + 1);
      for (std::string rest = per_char[c]; !rest.empty();) {
        const auto eq = rest.find('='), semi = rest.find(';');
        const std::string name = rest.substr(0, eq), value = rest.substr(eq + 1, semi - eq - 1);
        rest = rest.substr(semi + 1);
        auto& list = runs[name];
        if (!list.empty() && list.back().value == value && list.back().to == from)
          list.back().to = to;
        else
          list.push_back(Range{value, from, to});
      }
    }
    std::vector<std::string> expected, got;
    for (const auto& [name, list] : runs)
      for (const auto& r : list)
        expected.push_back(name + "=" + r.value + "@" + std::to_string(r.from) + "-" + std::to_string(r.to));
    const auto marks = *d.marks(text);
    for (const auto& m : marks)
      got.push_back(m.name + "=" + m.value.to_string() + "@" + std::to_string(m.start) + "-" + std::to_string(m.end));
    ASSERT_EQ(got, expected);
    // Spans: runs of equal marks between block markers.
    std::vector<std::string> want_spans, spans;
    const std::string all = model.text();
    for (std::size_t c = 0, byte = 0; c < per_char.size(); ++c) {
      const std::size_t n = all.compare(byte, kBlock.size(), kBlock) == 0 ? kBlock.size() : 0;
      std::size_t len = n;
      if (!n) {
        len = 1;
        while ((static_cast<unsigned char>(all[byte + len]) & 0xC0) == 0x80) ++len;
      }
      const std::string ch = all.substr(byte, len);
      byte += len;
      if (ch == kBlock) {
        want_spans.push_back("block@" + std::to_string(model.units(c)));
      } else if (!want_spans.empty() && want_spans.back().rfind("run[" + per_char[c] + "]", 0) == 0) {
        want_spans.back() += ch;
      } else {
        want_spans.push_back("run[" + per_char[c] + "]" + ch);
      }
    }
    const auto spans_now = *d.spans(text);
    for (const auto& s : spans_now) {
      if (const auto* r = std::get_if<iter::TextRun>(&s))
        spans.push_back("run[" + (r->marks ? show(*r->marks) : std::string()) + "]" + r->text);
      else
        spans.push_back("block@" + std::to_string(std::get<iter::Block>(s).index));
    }
    ASSERT_EQ(spans, want_spans);
    // The mark index's open marks at every row equal a walk of the rows up to it.
    if (!rows) return;
    test::expect_mark_index_as_walked(d.document().op_set());
  }
};

TEST(TextWritesModel, RandomWritesAgreeWithTheModelInEveryEncoding) {
  for (const auto enc : {TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit, TextEncoding::Utf16CodeUnit,
                         TextEncoding::GraphemeCluster}) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(testing::Message() << "encoding " << static_cast<int>(enc) << " seed " << seed);
      Writer r(enc, seed);
      for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        const Model kept = r.model;
        const std::int64_t kept_counter = r.counter;
        const auto saved = r.doc.save();
        const auto shown = r.doc.hydrate();
        // Now and then a long paste among the writes, which the step then takes back (the
        // checks of every unit wait for the text to be short again).
        const bool long_paste = r.pick(6) == 0;
        for (std::size_t i = 0, n = 1 + r.pick(3); i < n; ++i) {
          if (long_paste && i == n / 2) r.long_paste();
          if (testing::Test::HasFatalFailure()) return;
          r.write();
          if (testing::Test::HasFatalFailure()) return;
          if (!long_paste) r.check(r.doc);
          if (testing::Test::HasFatalFailure()) return;
        }
        if (!long_paste) r.check(r.doc);
        if (testing::Test::HasFatalFailure()) return;
        if (long_paste || r.pick(5) == 0) {
          r.doc.rollback();
          r.log_ += "ROLLBACK ";
          r.model = kept;
          r.counter = kept_counter;
          EXPECT_EQ(r.doc.hydrate(), shown);
          EXPECT_EQ(r.doc.save(), saved);
        } else {
          r.commit();
          if (r.pick(4) == 0) r.peer_mark();
          if (testing::Test::HasFatalFailure()) return;
        }
        r.check(r.doc, true);
        if (testing::Test::HasFatalFailure()) return;
        if (r.pick(10) == 0) r.dropped_paste();
        if (testing::Test::HasFatalFailure()) return;
      }
      r.check(r.replica, true);
      LoadOptions options;
      options.text_encoding = enc;
      auto loaded = AutoCommit::load_with_options(r.doc.save(), options);
      ASSERT_TRUE(loaded) << loaded.error().message();
      r.check(*loaded, true);
    }
  }
}

}  // namespace
}  // namespace plait
