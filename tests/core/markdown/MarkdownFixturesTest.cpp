#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/markdown/MarkdownCodec.h"
#include "tests/core/markdown/CodecTestSupport.h"

using namespace inkslate;

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Real notes, written by hand in many Markdown dialects: reading and writing them normalises
// them once, and from then on reading and writing changes nothing.
TEST(MarkdownFixtures, ReadingAndWritingReachesAFixedPoint) {
    std::filesystem::path folder = std::filesystem::path(INKSLATE_SOURCE_DIR) / "tests/core/markdown/fixtures";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".md") continue;
        ++checked;
        std::string original = readFile(entry.path());
        AttributedString read = MarkdownCodec::attributedString(original);
        std::string once = MarkdownCodec::markdown(read);
        AttributedString reread = MarkdownCodec::attributedString(once);
        EXPECT_EQ(inkslate::testing::describe(reread), inkslate::testing::describe(read)) << entry.path().filename();
        EXPECT_EQ(MarkdownCodec::markdown(reread), once) << entry.path().filename();
    }
    EXPECT_GE(checked, 4);
}
