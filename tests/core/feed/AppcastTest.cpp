/*
 * Checks how Appcast::parse turns the XML text of an update feed into AppcastItem values. The
 * tests build a document as a string, most of them by wrapping item markup with feed(), and then
 * inspect the returned items. Well-formed items come first, then absent, repeated and empty
 * elements, then truncated, wrongly encoded and entity-laden input. Damaged input shows up as
 * fewer items, unset optionals or replaced characters, so the tests look at what remains and
 * expect no error value.
 */
#include <gtest/gtest.h>

#include "core/feed/Appcast.h"

namespace inkslate {
namespace {

using namespace std::chrono;

// Wraps item markup in an RSS channel that binds the updater prefix to its namespace. The channel
// has a title and description of its own, so a parser that mixed channel text into items would
// fail the comparisons below.
std::string feed(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:updater=\"https://inkslate.invalid/xml-namespaces/updater\">\n"
           "<channel><title>Inkslate</title><description>Channel text</description>\n" +
           items + "</channel></rss>\n";
}

TEST(AppcastTest, ReadsItemsInDocumentOrder) {
    auto items = Appcast::parse(feed(R"(
<item>
  <title>Inkslate 1.2</title>
  <pubDate>Tue, 03 Jun 2025 10:00:00 +0000</pubDate>
  <updater:version>120</updater:version>
  <updater:shortVersionString>1.2</updater:shortVersionString>
  <description><![CDATA[  <h2>New</h2><ul><li>Search</li></ul>
  ]]></description>
  <updater:releaseNotesLink> https://example.com/notes/1.2.html </updater:releaseNotesLink>
</item>
<item><title>Inkslate 1.1</title><pubDate>Sun, 01 Jun 2025 12:30:00 +0200</pubDate></item>)"));
    ASSERT_EQ(items.size(), 2u);
    const AppcastItem& first = items[0];
    EXPECT_EQ(first.title, "Inkslate 1.2");
    EXPECT_EQ(first.version, "120");
    EXPECT_EQ(first.shortVersion, "1.2");
    EXPECT_EQ(first.displayVersion(), "1.2");
    // The expected value is in UTC: a +0000 offset leaves 10:00 as it is.
    EXPECT_EQ(first.date, sys_days{year{2025} / June / 3} + hours{10});
    // The CDATA section has spaces before its markup and a line break after it, and neither
    // survives, so notes are trimmed at both ends.
    EXPECT_EQ(first.notesHTML, "<h2>New</h2><ul><li>Search</li></ul>");
    EXPECT_EQ(first.notesLink, Url{"https://example.com/notes/1.2.html"});

    const AppcastItem& second = items[1];
    // A missing version is an empty string, while the short version, notes and link are optionals
    // that stay unset.
    EXPECT_EQ(second.version, "");
    EXPECT_EQ(second.displayVersion(), "");
    EXPECT_FALSE(second.shortVersion || second.notesHTML || second.notesLink);
    // The offset is subtracted to reach UTC: 12:30 at +0200 becomes 10:30.
    EXPECT_EQ(second.date, sys_days{year{2025} / June / 1} + hours{10} + minutes{30});
}

TEST(AppcastTest, EmptyInputs) {
    EXPECT_TRUE(Appcast::parse("").empty());
    EXPECT_TRUE(Appcast::parse(feed("")).empty());
    EXPECT_TRUE(Appcast::parse("not xml at all").empty());
}

TEST(AppcastTest, VersionElementsAndEnclosureAttributes) {
    struct Case {
        std::string item;
        std::string version;
        std::optional<std::string> shortVersion;
    };
    const std::string enclosure =
        R"(<enclosure url="https://example.com/a.zip" updater:version="7" updater:shortVersionString="0.7"/>)";
    // An element assigns its value whenever it is met, even an empty one, while an enclosure
    // attribute only fills a gap, so order matters. With the enclosure's 7 first, a later element
    // 9 gives 9 and a later empty element gives an empty version. With the empty element first,
    // the attribute still fills in 7. For the short version, an empty element leaves a set but
    // empty string, which differs from nullopt.
    const Case cases[] = {
        {enclosure, "7", "0.7"},
        {"<updater:version>8</updater:version>" + enclosure, "8", "0.7"},
        {enclosure + "<updater:version>9</updater:version>", "9", "0.7"},
        {"<updater:version></updater:version>" + enclosure, "7", "0.7"},
        {enclosure + "<updater:version></updater:version>", "", "0.7"},
        {"<updater:shortVersionString>1.0</updater:shortVersionString>" + enclosure, "7", "1.0"},
        {enclosure + "<updater:shortVersionString></updater:shortVersionString>", "7", ""},
        {R"(<enclosure url="x"/>)", "", std::nullopt},
        // Another prefix is not the framework's.
        {"<su:version>5</su:version>", "", std::nullopt},
    };
    for (const Case& c : cases) {
        auto items = Appcast::parse(feed("<item>" + c.item + "</item>"));
        ASSERT_EQ(items.size(), 1u) << c.item;
        EXPECT_EQ(items[0].version, c.version) << c.item;
        EXPECT_EQ(items[0].shortVersion, c.shortVersion) << c.item;
    }
}

TEST(AppcastTest, DescriptionsAndDates) {
    auto items = Appcast::parse(feed(
        "<item><description>   \n\t </description><pubDate>2025-06-03</pubDate></item>"
        "<item><description>a<b>x</b>y</description><pubDate>Tue, 03 Jun 2025 10:00:00 +0000</pubDate>"
        "<pubDate>garbage</pubDate><updater:releaseNotesLink>&lt;bad&gt;</updater:releaseNotesLink></item>"));
    ASSERT_EQ(items.size(), 2u);
    // A description of white space alone counts as no notes, so callers see an unset optional and
    // never an empty string here.
    EXPECT_FALSE(items[0].notesHTML);
    // An ISO date is not the RSS date form, so it gives no date, yet the item itself is kept.
    EXPECT_FALSE(items[0].date);
    // Only the character data after the last child element's start remains.
    EXPECT_EQ(items[1].notesHTML, "xy");
    EXPECT_FALSE(items[1].date);  // a later unreadable date replaces an earlier one
    // The entities decode to <bad>, which is not accepted as an address, so the link stays unset.
    EXPECT_FALSE(items[1].notesLink);
}

TEST(AppcastTest, BrokenFeedsKeepWhatEndedBefore) {
    std::string full = feed("<item><title>One</title></item><item><title>Two</title></item>");
    // Adding 8 passes the seven characters of <title> and one letter, so the text stops after the
    // T of Two, inside an open item.
    std::string truncated = full.substr(0, full.find("<title>Two") + 8);
    auto items = Appcast::parse(truncated);
    // Only an item whose end tag was read is reported. The half-read second one is dropped, and
    // the first survives the parse error.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "One");

    // A second item start before the first ends drops the first.
    items = Appcast::parse(feed("<item><title>Lost</title><item><title>Kept</title></item>"));
    // The markup leaves one item unclosed, so the test fixes only the first result and not how
    // many follow.
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].title, "Kept");
}

TEST(AppcastTest, InvalidUtf8InCdataIsRepaired) {
    auto items = Appcast::parse(feed("<item><description><![CDATA[caf\xe9 <b>ok</b>]]></description></item>"));
    ASSERT_EQ(items.size(), 1u);
    // The lone byte E9 is not valid UTF-8. It becomes one U+FFFD, and the markup after it is
    // untouched.
    EXPECT_EQ(items[0].notesHTML, "caf\uFFFD <b>ok</b>");
}

// A feed in another encoding is decoded by its declaration, its CDATA blocks too.
TEST(AppcastTest, Latin1FeedDecodesTitlesAndCdataAlike) {
    // Both spellings are tried because encoding names are matched without regard to case.
    for (const char* declaration : {"ISO-8859-1", "iso-8859-1"}) {
        std::string latin1 = std::string("<?xml version=\"1.0\" encoding=\"") + declaration +
                             "\"?>\n<rss><channel><item><title>Caf\xe9</title>"
                             "<description><![CDATA[<p>Caf\xe9</p>]]></description></item></channel></rss>";
        auto items = Appcast::parse(latin1);
        ASSERT_EQ(items.size(), 1u) << declaration;
        EXPECT_EQ(items[0].title, "Caf\u00e9");
        // Byte E9 is é in Latin-1. Had the CDATA bytes been taken as UTF-8, the notes would hold
        // U+FFFD as in the test above.
        EXPECT_EQ(items[0].notesHTML, "<p>Caf\u00e9</p>");
    }
}

TEST(AppcastTest, NeverLoadsExternalEntities) {
    std::string hostile =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE rss [<!ENTITY ext SYSTEM \"file:///etc/hostname\"> <!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]>\n"
        "<rss><channel><item><title>A&ext;B</title></item></channel></rss>";
    auto items = Appcast::parse(hostile);
    // A host name file normally ends in a line feed, so one in a title would show that the file's
    // content had been read in.
    for (const AppcastItem& item : items) EXPECT_EQ(item.title.find('\n'), std::string::npos);
    // Rejecting the whole document is acceptable too. If the item is returned, the entity must
    // have expanded to nothing, leaving A and B adjacent.
    if (!items.empty()) {
        EXPECT_EQ(items[0].title, "AB");
    }
}

}  // namespace
}  // namespace inkslate
