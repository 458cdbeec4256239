#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/notes/TextEquality.h"
#include "platform/UnicodeText.h"
#include "platform/Utf.h"

namespace inkslate {
namespace {

// The whole texts decomposed and compared: what sameText must answer, however it gets there.
bool naiveSameText(const std::string& a, const std::string& b) {
    return UnicodeText::nfd(utf16(a)) == UnicodeText::nfd(utf16(b));
}

TEST(TextEqualityTest, ComparesUnderCanonicalEquivalenceWhereverTheTextsDiffer) {
    struct Case {
        std::string a;
        std::string b;
        bool same;
    };
    const std::string big(200000, 'x');
    const Case cases[] = {
        {"", "", true},
        {"", "\u00e9", false},
        {"plain", "plain", true},
        {"plain", "plainer", false},
        {"caf\u00e9", "cafe\u0301", true},
        {"the caf\u00e9 is open", "the cafe\u0301 is open", true},
        {"the caf\u00e9 is open", "the cafe\u0302 is open", false},
        // Marks of different classes in either order are the same text; the shared first letter
        // must not be cut off from them.
        {"xe\u0301\u0323y", "xe\u0323\u0301y", true},
        {"e\u0301\u0323", "e\u0323\u0301", true},
        // The shared end begins with a mark that belongs to the letters before it.
        {"e\u0301", "a\u0301", false},
        {"\u00e9 end", "e\u0301 end", true},
        {"\u212b", "A\u030a", true},  // the Angstrom sign and A with ring above
        {big + "\u00e9" + big, big + "e\u0301" + big, true},
        {big + "\u00e9" + big, big + "\u00e8" + big, false},
        {"\u00e9" + big + "a", "\u00e9" + big + "b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameText(c.a, c.b), c.same) << c.a.substr(0, 40) << " | " << c.b.substr(0, 40);
        EXPECT_EQ(sameText(c.b, c.a), c.same) << c.a.substr(0, 40) << " | " << c.b.substr(0, 40);
    }
}

TEST(TextEqualityTest, AgreesWithComparingWholeDecompositionsOnRandomTexts) {
    // Letters that compose, marks of two classes, composed letters, and ASCII around them.
    const std::vector<std::string> pieces = {"a", "e", " ", "\u00e9", "\u00e8", "\u0301", "\u0300",
                                             "\u0323", "\u1ec7", "\u212b", "A", "\u030a"};
    std::mt19937 random(7);
    auto text = [&](std::size_t length) {
        std::string out;
        for (std::size_t i = 0; i < length; ++i) out += pieces[random() % pieces.size()];
        return out;
    };
    int equal = 0;
    for (int round = 0; round < 20000; ++round) {
        // A shared start and end around short middles, as an edit leaves them.
        const std::string start = text(random() % 4), end = text(random() % 4);
        const std::string a = start + text(random() % 4) + end;
        const std::string b = start + text(random() % 4) + end;
        const bool expected = naiveSameText(a, b);
        equal += expected;
        ASSERT_EQ(sameText(a, b), expected) << a << " | " << b;
    }
    EXPECT_GT(equal, 100);  // the equivalent pairs the alphabet makes were tried too
}

}  // namespace
}  // namespace inkslate
