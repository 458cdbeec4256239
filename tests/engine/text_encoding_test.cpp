#include "plait/engine/text_encoding.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace plait {
namespace {

// The clusters of the break iterator run over the whole text at once.
std::vector<std::string_view> whole_text_clusters(std::string_view s) {
  std::vector<std::string_view> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText* text = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
  it->setText(text, status);
  std::int32_t start = it->first();
  for (std::int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
    out.push_back(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    start = end;
  }
  utext_close(text);
  return out;
}

// Texts of ASCII around characters that join what stands before or after them (accents, joiners,
// variation selectors, keycaps, prepended signs, Hangul jamo, flag halves), CR and LF apart and
// together, and bytes that are no UTF-8, cut into the same clusters as the whole text's.
TEST(GraphemeClusterSlices, CutAsTheBreakIteratorCutsTheWholeText) {
  const std::vector<std::string> pieces = {
      "a", "b", " ", ".", "1", "\r", "\n", "\r\n", "\xC3\xA9", "\xCC\x81", "\xE2\x80\x8D", "\xEF\xB8\x8F", "\xE2\x83\xA3",
      "\xF0\x9F\x98\x80", "\xF0\x9F\x91\xA9", "\xF0\x9F\x87\xA9", "\xF0\x9F\x87\xAA", "\xD8\x80", "\xE1\x84\x80",
      "\xE1\x85\xA1", "\xE0\xA4\x95", "\xE0\xA5\x8D", "\xFF", "\xC3"};
  std::mt19937 rng(7);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 24);
    for (int i = 0; i < length; ++i) {
      // Mostly ASCII, as prose is.
      text += rng() % 3 ? pieces[rng() % 5] : pieces[rng() % pieces.size()];
    }
    const auto got = grapheme_cluster_slices(text);
    const auto expected = whole_text_clusters(text);
    ASSERT_EQ(std::vector<std::string>(got.begin(), got.end()), std::vector<std::string>(expected.begin(), expected.end()))
        << "in \"" << text << "\"";
    // Every cluster is a slice of the text, in order.
    std::size_t at = 0;
    for (const std::string_view cluster : got) {
      ASSERT_EQ(cluster.data(), text.data() + at);
      at += cluster.size();
    }
    ASSERT_EQ(at, text.size());
  }
}

}  // namespace
}  // namespace plait
