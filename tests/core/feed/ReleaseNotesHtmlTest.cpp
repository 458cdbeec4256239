/*
 * Checks that ReleaseNotesHtml::sanitize reduces release notes to a small set of text markup. The
 * caller passes a predicate that decides which link addresses may stay, and the local sanitize()
 * wrapper fixes it to https addresses. One test compares exact output for small fragments, the
 * other feeds in extreme nesting and checks the output's size.
 */
#include <gtest/gtest.h>

#include "core/feed/ReleaseNotesHtml.h"

namespace inkslate {
namespace {

std::string sanitize(std::string_view html) {
    // The predicate sees the address, and its answer decides the fate of the link: on false the a
    // element goes but its text stays, as with the file and http links below.
    return ReleaseNotesHtml::sanitize(html, [](std::string_view address) { return address.starts_with("https://"); });
}

TEST(ReleaseNotesHtmlTest, KeepsTextStructureAndSafeLinksOnly) {
    struct Case {
        const char* html;
        const char* kept;
    };
    const Case cases[] = {
        {"<h2>New</h2><p>Faster <b>search</b>, <em>less</em> <i>typing</i><br><strong>x</strong></p>",
         "<h2>New</h2><p>Faster <b>search</b>, <em>less</em> <i>typing</i><br><strong>x</strong></p>"},
        {"<ul><li>one</li><li>two<ol><li>three</li></ol></li></ul>",
         "<ul><li>one</li><li>two<ol><li>three</li></ol></li></ul>"},
        // Links keep only an accepted address.
        {"<a href=\"https://example.com/?a=1&amp;b=&quot;2&quot;\" onclick=\"x()\" style=\"color:red\">site</a>",
         "<a href=\"https://example.com/?a=1&amp;b=&quot;2&quot;\">site</a>"},
        {"<a href=\"file:///etc/passwd\">local</a> <a href=\"http://127.0.0.1:631/\">printer</a> <a>bare</a>",
         "local printer bare"},
        // Whatever names a resource goes, with its content.
        {"<p>a<img src=\"/dev/zero\">b</p>", "<p>ab</p>"},
        {"<style>@import url(/dev/zero);</style><link rel=stylesheet href=\"/tmp/x\"><p>text</p>", "<p>text</p>"},
        {"<script>alert(1)</script><iframe src=\"file:///\">inner</iframe><object data=x>o</object>z", "z"},
        {"<svg><image href=\"/dev/zero\"/></svg><video src=x poster=/dev/zero>v</video>ok", "ok"},
        // Other elements give up their markup and attributes but keep their text.
        {"<div style=\"background-image: url(/dev/zero)\"><table background=\"/dev/zero\"><tr><td>cell</td></tr>"
         "</table><p class=x>para</p></div>",
         "cell<p>para</p>"},
        {"<p>5 &lt; 6 &amp; &quot;quoted&quot;</p>", "<p>5 &lt; 6 &amp; &quot;quoted&quot;</p>"},
        {"plain text", "plain text"},
        {"", ""},
    };
    // The comparison is exact, so output must also be escaped again: &lt; in the input has to come
    // back as &lt;, not as a bare bracket.
    for (const Case& c : cases) EXPECT_EQ(sanitize(c.html), c.kept) << c.html;
}

TEST(ReleaseNotesHtmlTest, DeepNestingKeepsTheTextWithoutExhaustingTheStack) {
    std::string html;
    // These 40 rounds open 80 elements that would normally be kept, more than the sanitizer
    // retains at one depth.
    for (int i = 0; i < 40; ++i) html += "<ul><li>";
    for (int i = 0; i < 15000; ++i) html += "<div>";
    html += "deep";
    const std::string kept = sanitize(html);
    EXPECT_NE(kept.find("deep"), std::string::npos);
    // Of the 80 list tags 32 are kept. Both <ul> and <li> take 4 characters to open and 5 to
    // close, so the size is 32 * 9 + 4 for the word deep, or 292. The div elements add nothing.
    EXPECT_EQ(kept.size(), 32 * (4 + 5) + 4u);
}

}  // namespace
}  // namespace inkslate
