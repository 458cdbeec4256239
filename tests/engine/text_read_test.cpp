// Reading a text now takes its winning rows from the index columns, whole runs at a time;
// reading it at the current heads walks every row. Both must give the same string whatever the
// rows hold: deleted and overwritten characters, long runs of characters of every width across
// slab edges, concurrent writers, marks, embedded objects and other values, every text
// encoding, a long history of two writers, and a document saved and loaded again (its value
// bytes then in one piece). Read at older heads, a text is what it was there, also where one
// run of typed, pasted or deleted characters holds changes on both sides of those heads.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "plait/engine/autocommit.h"
#include "tests/support/MegabyteMarkdown.h"

namespace plait {
namespace {

const ExId kRoot;

AutoCommit replica(std::uint8_t actor) {
  return AutoCommit().with_actor(ActorId(std::vector<std::uint8_t>{actor}));
}

void expect_same_text(AutoCommit& doc, const ExId& text, const std::string& want) {
  const auto heads = doc.get_heads();
  const auto now = doc.text(text);
  const auto walked = doc.text(text, heads);
  ASSERT_TRUE(now && walked);
  EXPECT_EQ(*now, *walked);
  EXPECT_EQ(*now, want);
}

TEST(TextRead, NowMatchesTheFullWalk) {
  struct Case {
    const char* name;
    std::function<void(AutoCommit&, const ExId&)> edit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"typed and corrected",
       [](AutoCommit& d, const ExId& t) {
         ASSERT_TRUE(d.splice_text(t, 0, 0, "hello wrld"));
         d.commit();
         ASSERT_TRUE(d.splice_text(t, 6, 4, "world"));
         ASSERT_TRUE(d.splice_text(t, 0, 1, "H"));
       },
       "Hello world"},
      {"overwritten in place",
       [](AutoCommit& d, const ExId& t) {
         ASSERT_TRUE(d.splice_text(t, 0, 0, "cat"));
         ASSERT_TRUE(d.put(t, Prop(std::size_t{1}), ScalarValue::str("u")));
       },
       "cut"},
      {"marked",
       [](AutoCommit& d, const ExId& t) {
         ASSERT_TRUE(d.splice_text(t, 0, 0, "bold move"));
         ASSERT_TRUE(d.mark(t, marks::Mark{0, 4, "bold", ScalarValue::boolean(true)},
                            transaction::ExpandMark::After));
         ASSERT_TRUE(d.splice_text(t, 4, 0, "er"));
       },
       "bolder move"},
      {"an object and a number among the characters",
       [](AutoCommit& d, const ExId& t) {
         ASSERT_TRUE(d.splice_text(t, 0, 0, "ab"));
         ASSERT_TRUE(d.insert_object(t, 1, ObjType::Map));
         ASSERT_TRUE(d.insert(t, 3, ScalarValue::int_(7)));
       },
       "a\xEF\xBF\xBC" "b\xEF\xBF\xBC"},
      {"emptied",
       [](AutoCommit& d, const ExId& t) {
         ASSERT_TRUE(d.splice_text(t, 0, 0, "gone"));
         d.commit();
         ASSERT_TRUE(d.splice_text(t, 0, 4, ""));
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutoCommit doc = replica(1);
    const ExId text = *doc.put_object(kRoot, "text", ObjType::Text);
    c.edit(doc, text);
    doc.commit();
    expect_same_text(doc, text, c.want);
    auto loaded = AutoCommit::load(doc.save());
    ASSERT_TRUE(loaded);
    expect_same_text(*loaded, text, c.want);
  }
}

TEST(TextRead, ConcurrentWritersMatchTheFullWalk) {
  AutoCommit a = replica(1);
  const ExId text = *a.put_object(kRoot, "text", ObjType::Text);
  ASSERT_TRUE(a.splice_text(text, 0, 0, "shared line"));
  a.commit();
  AutoCommit b = a.fork().with_actor(ActorId(std::vector<std::uint8_t>{2}));
  ASSERT_TRUE(a.put(text, Prop(std::size_t{0}), ScalarValue::str("S")));
  ASSERT_TRUE(a.splice_text(text, 6, 5, "text"));
  a.commit();
  ASSERT_TRUE(b.put(text, Prop(std::size_t{0}), ScalarValue::str("Z")));
  ASSERT_TRUE(b.splice_text(text, 11, 0, "!"));
  ASSERT_TRUE(b.mark(text, marks::Mark{0, 6, "em", ScalarValue::boolean(true)},
                     transaction::ExpandMark::None));
  b.commit();
  ASSERT_TRUE(a.merge(b));
  ASSERT_TRUE(b.merge(a));
  const auto both = *a.text(text);
  EXPECT_EQ(both, *b.text(text));
  expect_same_text(a, text, both);
  expect_same_text(b, text, both);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Versions written one after another through update_text, which deletes and inserts runs.
std::string versions(AutoCommit& d, const ExId& t, const std::vector<std::string>& texts) {
  for (const auto& v : texts) {
    EXPECT_TRUE(d.update_text(t, v));
    d.commit();
  }
  return texts.back();
}

class TextReadRuns : public testing::TestWithParam<TextEncoding> {};

TEST_P(TextReadRuns, NowMatchesTheFullWalk) {
  struct Case {
    const char* name;
    std::function<std::string(AutoCommit&, const ExId&)> edit;  // answers the text wanted
  };
  const std::vector<Case> cases = {
      {"deleted runs of many lengths across slab edges",
       [](AutoCommit& d, const ExId& t) {
         // Over 4 KB of one-byte characters, then runs of 1..97 deleted at scattered places.
         std::string want;
         for (int i = 0; i < 9000; ++i) want += static_cast<char>('a' + (i * 7) % 26);
         EXPECT_TRUE(d.splice_text(t, 0, 0, want));
         d.commit();
         for (std::size_t at = 5, n = 1; at + n < want.size(); at += 61 + n, n = n % 97 + 3) {
           EXPECT_TRUE(d.splice_text(t, at, static_cast<std::ptrdiff_t>(n), ""));
           want.erase(at, n);
         }
         d.commit();
         EXPECT_TRUE(d.splice_text(t, 0, 1, ""));  // the first and last rows as well
         EXPECT_TRUE(d.splice_text(t, want.size() - 2, 1, ""));
         return want.substr(1, want.size() - 2);
       }},
      {"characters of one to four bytes, in runs and mixed",
       [](AutoCommit& d, const ExId& t) {
         const std::string wide = repeat("\xE4\xB8\x96", 300) + repeat("\xF0\x9F\x8E\x89", 200);
         return versions(d, t,
                         {"h\xC3\xA9llo " + wide + " end",
                          "h\xC3\xA9ll\xC3\xB6 " + repeat("\xE4\xB8\x96", 120) + "x" +
                              repeat("\xF0\x9F\x8E\x89", 150) + " \xC3\xA9nd",
                          repeat("a\xC3\xA9\xE4\xB8\x96\xF0\x9F\x8E\x89", 90) + "tail"});
       }},
      {"marks over deleted and live runs",
       [](AutoCommit& d, const ExId& t) {
         const std::string v = versions(d, t, {repeat("plain words here ", 40), repeat("plain wards hare ", 40)});
         EXPECT_TRUE(d.mark(t, marks::Mark{3, 200, "bold", ScalarValue::boolean(true)},
                            transaction::ExpandMark::Both));
         EXPECT_TRUE(d.mark(t, marks::Mark{50, 400, "bold", ScalarValue()}, transaction::ExpandMark::After));
         d.commit();
         EXPECT_TRUE(d.splice_text(t, 60, 20, ""));
         return v.substr(0, 60) + v.substr(80);
       }},
      {"runs of other values and of several-character elements",
       [](AutoCommit& d, const ExId& t) {
         EXPECT_TRUE(d.splice_text(t, 0, 0, "abc"));
         // Each goes in after the "a", before the ones inserted earlier.
         for (int i = 0; i < 2; ++i) EXPECT_TRUE(d.insert(t, 1, ScalarValue::null()));
         for (int i = 0; i < 3; ++i) EXPECT_TRUE(d.insert(t, 1, ScalarValue::bytes({1, 2, 3})));
         for (int i = 0; i < 3; ++i) EXPECT_TRUE(d.insert(t, 1, ScalarValue::str("xyz")));
         return "a" + repeat("xyz", 3) + repeat("\xEF\xBF\xBC", 5) + "bc";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutoCommit doc = AutoCommit::new_with_encoding(GetParam()).with_actor(ActorId(std::vector<std::uint8_t>{1}));
    const ExId text = *doc.put_object(kRoot, "text", ObjType::Text);
    const std::string want = c.edit(doc, text);
    doc.commit();
    expect_same_text(doc, text, want);
    auto loaded = AutoCommit::load(doc.save());
    ASSERT_TRUE(loaded);
    expect_same_text(*loaded, text, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, TextReadRuns,
                         testing::Values(TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit,
                                         TextEncoding::Utf16CodeUnit, TextEncoding::GraphemeCluster));

// Two computers reword a note of many sections in turn, each taking in the other's round, so
// that deleted words pile up between the live ones; the reader's text after every round.
TEST(TextRead, LongHistoryOfTwoWritersRewording) {
  const std::string note = inkslate::test::megabyteMarkdown().substr(0, 20000);
  const std::vector<std::pair<std::string, std::string>> swaps = {
      {"the", "a"}, {"and", "or"}, {"a", "\xC3\xA4"}, {"e", "\xE2\x82\xAC"}, {"o", "0"}};
  AutoCommit a = replica(1);
  const ExId text = *a.put_object(kRoot, "text", ObjType::Text);
  ASSERT_TRUE(a.splice_text(text, 0, 0, note));
  a.commit();
  AutoCommit b = a.fork().with_actor(ActorId(std::vector<std::uint8_t>{2}));
  std::string now = note;
  for (std::size_t r = 0; r < 10; ++r) {
    AutoCommit& writer = r % 2 == 0 ? a : b;
    AutoCommit& reader = r % 2 == 0 ? b : a;
    const auto& [from, to] = swaps[r % swaps.size()];
    for (std::size_t at = now.find(from); at != std::string::npos; at = now.find(from, at + to.size()))
      now.replace(at, from.size(), to);
    ASSERT_TRUE(writer.update_text(text, now));
    writer.commit();
    ASSERT_TRUE(reader.load_incremental(writer.save_incremental()));
    ASSERT_EQ(*reader.text(text), now) << "round " << r;
  }
  expect_same_text(a, text, now);
  auto loaded = AutoCommit::load(a.save());
  ASSERT_TRUE(loaded);
  expect_same_text(*loaded, text, now);
}

// Two writers edit one text in random steps, each a change: pastes (some longer than a slab),
// typing that goes on where the last step typed, deletions of a stretch in one step or split
// over steps, backspaces (deleting right to left), overwrites, marks and embedded objects, and
// merges now and then. The text read at every heads met along the way is the text read there
// and then, on both writers and on a document loaded from one.
TEST(TextRead, OlderHeadsShowTheTextOfTheirTime) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    AutoCommit a = replica(1);
    const ExId text = *a.put_object(kRoot, "text", ObjType::Text);
    const std::string note = inkslate::test::megabyteMarkdown();
    ASSERT_TRUE(a.splice_text(text, 0, 0, note.substr(0, note.find('\n', 6000))));
    a.commit();
    AutoCommit b = a.fork().with_actor(ActorId(std::vector<std::uint8_t>{2}));
    std::vector<std::pair<std::vector<ChangeHash>, std::string>> seen;
    std::size_t typed_at[2] = {0, 0};  // where each writer's last typing ended
    for (int step = 0; step < 120; ++step) {
      const int w = static_cast<int>(pick(2));
      AutoCommit& doc = w == 0 ? a : b;
      const std::size_t len = doc.length(text);
      switch (pick(8)) {
        case 0:
          ASSERT_TRUE(doc.splice_text(text, pick(len + 1), 0, std::string(1 + pick(5000), static_cast<char>('a' + pick(26)))));
          break;
        case 1: {
          const std::size_t at = std::min(typed_at[w], len);
          ASSERT_TRUE(doc.splice_text(text, at, 0, pick(3) == 0 ? "\xC3\xA9t\xC3\xA9" : "typed"));
          typed_at[w] = at + (pick(3) == 0 ? 3 : 5);
          break;
        }
        case 2:
        case 3: {
          // The same place twice over: the second step deletes the stretch after the first.
          const std::size_t at = pick(len + 1), n = std::min<std::size_t>(1 + pick(40), len - at);
          ASSERT_TRUE(doc.splice_text(text, at, static_cast<std::ptrdiff_t>(n), ""));
          doc.commit();
          seen.emplace_back(doc.get_heads(), *doc.text(text));
          const std::size_t more = std::min<std::size_t>(1 + pick(40), doc.length(text) - at);
          ASSERT_TRUE(doc.splice_text(text, at, static_cast<std::ptrdiff_t>(more), ""));
          break;
        }
        case 4:
          for (std::size_t at = pick(len + 1), n = std::min<std::size_t>(at, 1 + pick(12)); n > 0; --n, --at) {
            ASSERT_TRUE(doc.splice_text(text, at - 1, 1, ""));
            if (pick(2) == 0) {
              doc.commit();
              seen.emplace_back(doc.get_heads(), *doc.text(text));
            }
          }
          break;
        case 5:
          if (len > 0) {
            ASSERT_TRUE(doc.put(text, Prop(pick(len)), ScalarValue::str(pick(2) ? "Q" : "\xE4\xB8\x96")));
          }
          break;
        case 6:
          if (pick(2) == 0 && len > 2) {
            const std::size_t at = pick(len - 1);
            ASSERT_TRUE(doc.mark(text, marks::Mark{at, at + 1 + pick(len - at - 1), "bold", ScalarValue::boolean(true)},
                                 transaction::ExpandMark::After));
          } else {
            ASSERT_TRUE(doc.insert_object(text, pick(len + 1), ObjType::Map));
          }
          break;
        default:
          doc.commit();
          ASSERT_TRUE(doc.merge(w == 0 ? b : a));
          break;
      }
      doc.commit();
      seen.emplace_back(doc.get_heads(), *doc.text(text));
    }
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
    auto loaded = AutoCommit::load(a.save());
    ASSERT_TRUE(loaded);
    for (AutoCommit* doc : {&a, &b, &*loaded}) {
      for (const auto& [heads, then] : seen) ASSERT_EQ(*doc->text(text, heads), then);
    }
  }
}

}  // namespace
}  // namespace plait
