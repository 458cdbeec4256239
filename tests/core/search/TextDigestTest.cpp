#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "core/search/TextDigest.h"

namespace inkslate {
namespace {

TEST(TextDigestTest, MatchesTheReferenceFunction) {
    // Key 00 01 .. 0f, message empty: the published 128-bit test value, as two little-endian words.
    TextDigest digest = TextDigest::of("", 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull);
    EXPECT_EQ(digest.first, 0xe6a825ba047f81a3ull);
    EXPECT_EQ(digest.second, 0x930255c71472f66dull);
}

TEST(TextDigestTest, EveryByteAndTheLengthCount) {
    // Every prefix (each tail length, each block boundary) and every one-byte change of a text
    // gives a digest of its own; the same text gives the same one.
    std::string text;
    for (int i = 0; i < 40; ++i) text.push_back(static_cast<char>('a' + i % 26));
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    auto add = [&](const std::string& bytes) {
        TextDigest digest = TextDigest::of(bytes);
        EXPECT_EQ(digest, TextDigest::of(std::string(bytes)));
        EXPECT_TRUE(seen.emplace(digest.first, digest.second).second) << bytes.size();
    };
    for (std::size_t length = 0; length <= text.size(); ++length) add(text.substr(0, length));
    add(std::string(8, '\0'));
    for (std::size_t at = 0; at < text.size(); ++at) {
        std::string changed = text;
        changed[at] = '#';
        add(changed);
    }
}

}  // namespace
}  // namespace inkslate
