/*
 * Checks the platform layer's text, pattern, address, scheduling and logging helpers against fixed
 * expectations. The text tests also pin what an offset counts: UTF-16 code units for patterns and
 * grapheme boundaries, UTF-8 bytes for word boundaries. The scheduler test moves a virtual clock
 * by hand, so nothing here waits for real time. The two Log tests borrow process-wide state,
 * standard error and the log sink, and give it back before they check what was caught.
 */
#include <gtest/gtest.h>

#include "platform/AttributeValue.h"
#include "platform/IcuRegex.h"
#include "platform/Log.h"
#include "platform/UnicodeText.h"
#include "platform/Utf.h"
#include "platform/VirtualScheduler.h"

using namespace inkslate;

TEST(Utf, RoundTripsAndReplacesIllFormedInput) {
    std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z
    EXPECT_EQ(utf16(text), u"a\u00E9\U0001F600z");
    EXPECT_EQ(utf8(utf16(text)), text);
    EXPECT_TRUE(isValidUtf8(text));
    // The literal is split because a hex escape swallows every hex digit after it: in one piece,
    // the b would become part of the escape.
    EXPECT_FALSE(isValidUtf8("a\xFF" "b"));
    EXPECT_EQ(utf16("a\xFF" "b"), u"a\uFFFDb");
    // A lone high surrogate has no UTF-8 form, so it turns into U+FFFD, bytes EF BF BD, and the x
    // after it survives.
    EXPECT_EQ(utf8(u"\xD800x"), "\xEF\xBF\xBDx");
}

TEST(IcuRegex, HasIcuSemantics) {
    auto digits = IcuRegex::compile("^\\d+$");
    ASSERT_TRUE(digits.has_value());
    EXPECT_TRUE(digits->matchesWhole(u"\u0663\u0664"));  // Arabic-Indic digits are digits
    auto dot = IcuRegex::compile("^a.b$");
    EXPECT_FALSE(dot->firstMatch(u"a\u2028b").has_value());  // a dot never matches U+2028
    auto groups = IcuRegex::compile("(x)?(y)");
    auto match = groups->firstMatch(u"zzy");
    ASSERT_TRUE(match.has_value());
    // A TextRange is a start and a length: y stands at index 2 of zzy and is one unit long.
    EXPECT_EQ(match->range, (TextRange{2, 1}));
    // Groups are counted from the first parenthesis, without the whole match, so index 0 is (x)?.
    // It took no part in the match and is absent, not an empty range.
    EXPECT_FALSE(match->groups[0].has_value());
    EXPECT_EQ(match->groups[1], (TextRange{2, 1}));
    // One match for each y: y, then xy, then y.
    EXPECT_EQ(groups->allMatches(u"yxyy").size(), 3u);
    EXPECT_FALSE(IcuRegex::compile("(").has_value());
    auto unixLines = IcuRegex::compile("^a.b$", static_cast<int>(IcuRegex::Option::UnixLines));
    EXPECT_TRUE(unixLines->firstMatch(u"a\u2028b").has_value());
    EXPECT_FALSE(unixLines->firstMatch(u"a\u2028b\u2028").has_value());  // $ only at the end
}

TEST(Url, AcceptsAddressesWithoutControlsOrAngleBrackets) {
    EXPECT_EQ(Url::parse("https://example.com/a b"), (Url{"https://example.com/a b"}));
    EXPECT_EQ(Url::parse("assets/x.png"), (Url{"assets/x.png"}));
    // E2 80 A8 is U+2028, a line separator outside ASCII, and FF is not UTF-8 at all.
    for (std::string_view bad : {"", "a\tb", "a<b", "a>b", "a\xE2\x80\xA8" "b", "\xFF"})
        EXPECT_FALSE(Url::parse(bad).has_value()) << bad;
}

TEST(UnicodeText, CanonicalEquivalenceAndGraphemes) {
    EXPECT_TRUE(UnicodeText::canonicallyEqual(u"\u00E9", u"e\u0301"));
    EXPECT_FALSE(UnicodeText::canonicallyEqual(u"e", u"\u00E9"));
    // Both ends count as boundaries; in empty text they coincide at 0.
    EXPECT_EQ(UnicodeText::graphemeBoundaries(u""), (std::vector<std::size_t>{0}));
    // e + combining acute, a family emoji joined by ZWJs, then x.
    std::u16string text = u"e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467x";
    // In UTF-16 units: e and its accent take 2, the family takes three surrogate pairs and two
    // joiners, 8 in all, so it ends at 10, and x ends at 11.
    EXPECT_EQ(UnicodeText::graphemeBoundaries(text), (std::vector<std::size_t>{0, 2, 10, 11}));
}

TEST(UnicodeText, WordBoundariesOfUtf8) {
    EXPECT_EQ(UnicodeText::wordBoundaries(""), (std::vector<std::size_t>{0}));
    // Dictionary words of Chinese, of three bytes a character.
    EXPECT_EQ(UnicodeText::wordBoundaries("今天天气 ok"), (std::vector<std::size_t>{0, 6, 12, 13, 15}));
    // U+0600 is a cluster with the digits after it, though the word rules part them.
    EXPECT_EQ(UnicodeText::wordBoundaries("\u060012 x"), (std::vector<std::size_t>{0, 4, 5, 6}));
}

TEST(VirtualScheduler, RunsDueTasksInOrderAndSkipsCancelled) {
    VirtualScheduler scheduler;
    std::vector<std::string> ran;
    scheduler.after(0.5, [&] { ran.push_back("save"); });
    TaskHandle cancelled = scheduler.after(0.25, [&] { ran.push_back("cancelled"); });
    scheduler.after(0.25, [&] {
        ran.push_back("commit@" + std::to_string(scheduler.now()));
        scheduler.after(0.1, [&] { ran.push_back("chained"); });
    });
    cancelled.cancel();
    EXPECT_EQ(scheduler.pendingCount(), 2u);
    // The clock stops at each due time on its way: the task sees 0.25, not 0.3, so its follow-up
    // falls due at 0.35, ahead of the save at 0.5.
    scheduler.advance(0.3);
    EXPECT_EQ(ran, (std::vector<std::string>{"commit@0.250000"}));
    EXPECT_DOUBLE_EQ(scheduler.now(), 0.3);
    scheduler.advance(1);
    EXPECT_EQ(ran, (std::vector<std::string>{"commit@0.250000", "chained", "save"}));
    EXPECT_EQ(scheduler.runUntilIdle(), 0u);
}

TEST(Log, StandardErrorShowsNoDebugLinesUnlessAsked) {
    // With this variable set the expectation about debug lines would not hold, so the test stops
    // here.
    ASSERT_EQ(std::getenv("INKSLATE_DEBUG"), nullptr);
    ::testing::internal::CaptureStderr();
    Log("org.corvendal.inkslate", "Sync").debug("No stored sync session.");
    Log("org.corvendal.inkslate", "Sync").error("Failed to save notes: disk full");
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown.find("No stored sync session."), std::string::npos);
    EXPECT_NE(shown.find("disk full"), std::string::npos);
}

TEST(Log, CapturingSinkKeepsRecords) {
    auto sink = std::make_shared<CapturingLogSink>();
    auto previous = Log::setSink(sink);
    Log("org.corvendal.inkslate", "NoteStore").error("Failed to save notes: disk full");
    // Restored before the assertions, since a failing ASSERT returns at once and would leave later
    // tests with this sink.
    Log::setSink(previous);
    ASSERT_EQ(sink->records().size(), 1u);
    EXPECT_EQ(sink->records()[0].category, "NoteStore");
    EXPECT_EQ(sink->records()[0].level, LogLevel::Error);
}
