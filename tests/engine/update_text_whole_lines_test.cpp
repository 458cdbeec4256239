// Text updates on two forks of one text, merged: edits that each side makes to different whole
// lines (lines added and removed, lines that start alike, list items, headings, blank lines)
// merge into whole lines, in both merge orders and every text encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/forked_updates.h"

namespace plait {
namespace {

const ExId kRoot;
constexpr TextEncoding kEncodings[] = {TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit,
                                       TextEncoding::Utf16CodeUnit, TextEncoding::GraphemeCluster};

std::string name(TextEncoding enc) { return "encoding " + std::to_string(static_cast<int>(enc)); }

TEST(UpdateTextWholeLines, EditsOfDifferentLinesMergeIntoWholeLines) {
  struct Case {
    std::string base, one, other;
    std::vector<std::string> whole;  // what a user accepts
  };
  const std::vector<Case> cases{
      // A line added before a line the other side removes.
      {"- milk\n- bread\n", "- milk\n- butter\n- bread\n", "- milk\n", {"- milk\n- butter\n"}},
      // Neighbouring lines removed, one on each side.
      {"first\nremoved on B\nremoved on A\nkept\n",
       "first\nremoved on B\nkept\n",
       "first\nremoved on A\nkept\n",
       {"first\nkept\n"}},
      {"first\nline 50 typed on 0\n",
       "first\nline 58 typed on 3\nline 50 typed on 0\n",
       "first\n",
       {"first\nline 58 typed on 3\n"}},
      // Lines that start alike typed at one place on both sides.
      {"line 96 typed on 1\n",
       "line 96 typed on 1\nline 97 typed on 0\n",
       "line 96 typed on 1\nline 94 typed on 1\n",
       {"line 96 typed on 1\nline 97 typed on 0\nline 94 typed on 1\n",
        "line 96 typed on 1\nline 94 typed on 1\nline 97 typed on 0\n"}},
      // One side removes a line and adds one below the next; the other removes that next line.
      {"line 1 typed on 0\nline 2 typed on 0\nline 3 typed on 0\n",
       "line 2 typed on 0\nline 4 typed on 0\nline 3 typed on 0\n",
       "line 1 typed on 0\nline 3 typed on 0\n",
       {"line 4 typed on 0\nline 3 typed on 0\n"}},
      // List items that start alike, removed next to each other.
      {"- item 1\n- item 2\n- item 3\n", "- item 1\n- item 3\n", "- item 1\n- item 2\n", {"- item 1\n"}},
      // Check boxes: one side checks an item, the other adds one after it.
      {"- [ ] eggs\n- [ ] egg noodles\n",
       "- [x] eggs\n- [ ] egg noodles\n",
       "- [ ] eggs\n- [ ] eggplant\n- [ ] egg noodles\n",
       {"- [x] eggs\n- [ ] eggplant\n- [ ] egg noodles\n"}},
      // A section added before a heading whose section the other side removes.
      {"# Notes\n\n## Home\ntidy\n\n## Work\nmail\n",
       "# Notes\n\n## Home\ntidy\n\n## Hobby\npaint\n\n## Work\nmail\n",
       "# Notes\n\n## Home\ntidy\n\n",
       {"# Notes\n\n## Home\ntidy\n\n## Hobby\npaint\n\n"}},
      // Paragraphs between blank lines.
      {"a\n\nb\n\nc\n", "a\n\nb\n\nx\n\nc\n", "a\n\nc\n", {"a\n\nx\n\nc\n"}},
      {"a\n\nb\n\nc\n", "a\n\n\nb\n\nc\n", "a\n\nb\n\n", {"a\n\n\nb\n\n"}},
      // CR LF line ends and letters beyond ASCII.
      {"- milk\r\n- bread\r\n", "- milk\r\n- butter\r\n- bread\r\n", "- milk\r\n", {"- milk\r\n- butter\r\n"}},
      {"- caf\xC3\xA9\n- cr\xC3\xA8me\n",
       "- caf\xC3\xA9\n- cr\xC3\xAApe\n- cr\xC3\xA8me\n",
       "- caf\xC3\xA9\n",
       {"- caf\xC3\xA9\n- cr\xC3\xAApe\n"}},
  };
  for (const Case& c : cases) {
    for (const TextEncoding enc : kEncodings) {
      for (const bool one_first : {true, false}) {
        for (const bool swapped : {false, true}) {
          const std::string got = swapped ? test::merged_updates(enc, c.base, c.other, c.one, one_first)
                                          : test::merged_updates(enc, c.base, c.one, c.other, one_first);
          EXPECT_TRUE(std::find(c.whole.begin(), c.whole.end(), got) != c.whole.end())
              << "from\n" << c.base << "got\n" << got << name(enc) << (one_first ? ", one first" : ", other first");
        }
      }
    }
  }
}

// One side puts a line in above a line it edits at its start; the other edits that start too.
// The line put in is written whole, and the old line keeps its own characters, so the other's
// edit stays in the old line.
TEST(UpdateTextWholeLines, ALinePutInAboveALineEditedAtItsStartStaysWhole) {
  struct Case {
    std::string base, one, other, put_in;
  };
  const std::vector<Case> cases{
      // An item added above one it ticks, the same item ticked on the other side.
      {"# Notes\n- [ ] old\n", "# Notes\n- [ ] new\n- [x] old\n", "# Notes\n- [x] old\n", "- [ ] new\n"},
      // A step put first and the list renumbered, the first step renumbered on the other side.
      {"1. first\n2. second\n", "1. zero\n2. first\n3. second\n", "3. first\n2. second\n", "1. zero\n"},
  };
  for (const Case& c : cases) {
    for (const TextEncoding enc : kEncodings) {
      for (const bool one_first : {true, false}) {
        const std::string got = test::merged_updates(enc, c.base, c.one, c.other, one_first);
        EXPECT_NE(got.find(c.put_in), std::string::npos) << "got\n" << got << name(enc);
      }
    }
  }
}

// The lines of s, each with its line break.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t end = std::min(s.find('\n', at), s.size() - 1) + 1;
    lines.push_back(s.substr(at, end - at));
    at = end;
  }
  return lines;
}

// Two writers keep adding and removing lines that read alike in one note of a few hundred lines,
// each round on its own copy (a writer adds lines in one round and removes lines in another),
// then merge: every line stays whole and is there once, every removal holds, and the lines both
// kept keep their order.
TEST(UpdateTextWholeLines, TwoWritersAddingAndRemovingLinesForManyRounds) {
  for (const TextEncoding enc : kEncodings) {
    std::mt19937_64 rng(7 + static_cast<int>(enc));
    int typed = 0;
    const auto line = [&](int writer) {
      return "line " + std::to_string(typed++) + " typed on " + std::to_string(writer) + "\n";
    };
    AutoCommit a = AutoCommit::new_with_encoding(enc).with_actor(test::actor_n(1));
    const ExId text = *a.put_object(kRoot, "t", ObjType::Text);
    std::string start;
    for (int i = 0; i < 300; ++i) start += line(0);
    ASSERT_TRUE(a.splice_text(text, 0, 0, start));
    a.commit();
    AutoCommit b = a.fork().with_actor(test::actor_n(2));
    for (int round = 0; round < 30; ++round) {
      std::set<std::string> removed, added;
      const auto edit = [&](AutoCommit& doc, int writer) {
        std::vector<std::string> lines = lines_of(*doc.text(text));
        const bool removes = rng() % 2 == 0;
        for (int e = 0, n = 1 + static_cast<int>(rng() % 4); e < n; ++e) {
          const std::size_t at = rng() % (lines.size() + 1);
          if (removes) {
            if (at == lines.size()) continue;
            removed.insert(lines[at]);
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
          } else {
            const std::string l = line(writer);
            added.insert(l);
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), l);
          }
        }
        std::string s;
        for (const auto& l : lines) s += l;
        ASSERT_TRUE(doc.update_text(text, s));
        doc.commit();
      };
      const std::vector<std::string> before = lines_of(*a.text(text));
      edit(a, 1);
      edit(b, 2);
      AutoCommit& first = round % 2 ? a : b;
      AutoCommit& second = round % 2 ? b : a;
      ASSERT_TRUE(first.merge(second));
      ASSERT_TRUE(second.merge(first));
      ASSERT_EQ(*a.text(text), *b.text(text));
      const std::vector<std::string> now = lines_of(*a.text(text));
      std::vector<std::string> kept;  // the lines from before that stay, in the order they had
      for (const auto& l : before)
        if (!removed.count(l)) kept.push_back(l);
      std::vector<std::string> expected = kept;
      expected.insert(expected.end(), added.begin(), added.end());
      std::vector<std::string> got = now;
      std::sort(expected.begin(), expected.end());
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, expected) << name(enc) << " round " << round;
      std::vector<std::string> kept_now;
      for (const auto& l : now)
        if (!added.count(l)) kept_now.push_back(l);
      ASSERT_EQ(kept_now, kept) << name(enc) << " round " << round;
    }
  }
}

}  // namespace
}  // namespace plait
