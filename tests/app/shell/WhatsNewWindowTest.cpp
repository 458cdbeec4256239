/*
 * Loads release notes into the window from a local HTTP server and compares the text it ends up
 * showing. A test fills the server's table first, then creates the window on one of its addresses,
 * starts the load and lets the event loop run until loadFinished. Tests that need no network
 * construct the window without an address and call render or emit a link click directly. The last
 * test changes the process-wide theme and application palette and puts them back at the end.
 */
#include "app/shell/WhatsNewWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include "app/theme/Theme.h"
#include "core/feed/Appcast.h"
#include "tests/app/shell/LoopbackServer.h"

namespace inkslate {
namespace {

// Wraps the given items in a channel that declares the updater prefix, without which the prefixed
// elements would not be well-formed to a namespace-aware XML parser.
QByteArray feed(const QByteArray& items) {
    return R"(<?xml version="1.0"?><rss xmlns:updater="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>)" +
           items + "</channel></rss>";
}

class WhatsNewWindowTest : public ::testing::Test {
protected:
    // Each call replaces the window, so a test can load several addresses in turn without text
    // left over from the one before.
    QString loadFrom(const QString& path) {
        window = std::make_unique<WhatsNewWindow>(server.url(path).toStdString());
        return waitForLoad();
    }
    QString waitForLoad() {
        // The spy is attached before the load starts, so a signal sent at once would still be
        // counted.
        QSignalSpy finished(window.get(), &WhatsNewWindow::loadFinished);
        window->load();
        // The loading text must be there as soon as load returns, before the event loop has
        // delivered any answer.
        EXPECT_EQ(window->text(), QStringLiteral("Loading\u2026"));
        EXPECT_TRUE(finished.wait(5000));
        return window->text();
    }

    test::LoopbackServer server;
    std::unique_ptr<WhatsNewWindow> window;
};

TEST_F(WhatsNewWindowTest, UnconfiguredBuildSaysSo) {
    WhatsNewWindow window(std::nullopt);
    window.load();
    // Read without waiting: with no address, load settles the text before it returns.
    EXPECT_EQ(window.text(), "Release notes aren't available in this build.");
}

TEST_F(WhatsNewWindowTest, InlineAndLinkedNotesRenderInFeedOrder) {
    server.answers["/feed.xml"] = {200, feed(R"(
        <item><title>Two</title><updater:version>20</updater:version><updater:shortVersionString>2.0</updater:shortVersionString>
          <pubDate>Tue, 03 Jun 2025 10:00:00 +0000</pubDate><description><![CDATA[<p>Inline notes</p>]]></description></item>
        <item><title>One</title><updater:version>1.0</updater:version>
          <updater:releaseNotesLink>/notes/1.html</updater:releaseNotesLink></item>)")};
    // The feed links to these notes by path alone, so they are found only if the link is resolved
    // against the feed's own address.
    server.answers["/notes/1.html"] = {200, "<p>Linked notes <a href=\"https://example.com\">site</a></p>"};
    QString text = loadFrom("/feed.xml");
    // The short version 2.0 wins over the version 20, and the dash introduces the date.
    qsizetype two = text.indexOf("Inkslate 2.0 \u2014 ");
    qsizetype inlineNotes = text.indexOf("Inline notes");
    // This item has neither short version nor date, so its heading falls back to the plain version
    // and ends right after it.
    qsizetype one = text.indexOf("Inkslate 1.0\n");
    qsizetype linked = text.indexOf("Linked notes");
    // The positions must rise from heading to notes, release by release. indexOf gives -1 for
    // missing text, so this first check rules that out and the later ones follow from it.
    EXPECT_GE(two, 0);
    EXPECT_GT(inlineNotes, two);
    EXPECT_GT(one, inlineNotes);
    EXPECT_GT(linked, one);
    EXPECT_FALSE(text.contains("No release notes."));
}

TEST_F(WhatsNewWindowTest, FailedAnswersAreReported) {
    // The body is a valid feed on purpose: the status alone must make the load fail.
    server.answers["/error"] = {500, feed("<item><updater:version>9</updater:version></item>")};
    EXPECT_EQ(loadFrom("/missing"), "Couldn't load release notes: the server answered with status 404");
    EXPECT_EQ(loadFrom("/error"), "Couldn't load release notes: the server answered with status 500");
    // A well-formed feed without items is a success with its own message, not an error.
    server.answers["/empty"] = {200, "<rss><channel></channel></rss>"};
    EXPECT_EQ(loadFrom("/empty"), "No releases yet.");
}

TEST_F(WhatsNewWindowTest, NotesLinksOnlyOverTheWebAndFailuresLeaveNoNotes) {
    QTemporaryFile secret;
    ASSERT_TRUE(secret.open());
    // A recognisable text in a real, readable file: if the file link were followed, these words
    // would show up in the window.
    secret.write("<p>private file contents</p>");
    secret.flush();
    server.answers["/feed.xml"] = {200, feed(
        "<item><updater:version>3</updater:version><updater:releaseNotesLink>file://" +
        secret.fileName().toUtf8() + "</updater:releaseNotesLink></item>"
        "<item><updater:version>2</updater:version><updater:releaseNotesLink>/gone.html</updater:releaseNotesLink></item>")};
    QString text = loadFrom("/feed.xml");
    EXPECT_FALSE(text.contains("private file contents"));
    // One for the file link, which is not followed, and one for the linked page that answers 404.
    // A failed notes page leaves its release listed and does not fail the whole load.
    EXPECT_EQ(text.count("No release notes."), 2);
}

TEST_F(WhatsNewWindowTest, SecondLoadReplacesTheFirst) {
    server.answers["/feed.xml"] = {200, feed("<item><updater:version>5</updater:version></item>")};
    window = std::make_unique<WhatsNewWindow>(server.url("/feed.xml").toStdString());
    QSignalSpy finished(window.get(), &WhatsNewWindow::loadFinished);
    window->load();
    // Called before the event loop has run, so the first load is still under way and has to give
    // way to this one.
    window->load();
    ASSERT_TRUE(finished.wait(5000));
    // One signal and one heading show that the first load neither finished on its own nor added
    // its releases to the second's.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(window->text().count("Inkslate 5"), 1);
}

TEST_F(WhatsNewWindowTest, LinksOpenOnlyForWebAndMail) {
    WhatsNewWindow window(std::nullopt);
    std::vector<QUrl> opened;
    // Replacing the opener records the addresses and keeps the test from starting a browser or
    // mail program.
    window.openURL = [&](const QUrl& url) { opened.push_back(url); };
    for (const char* link : {"https://a.example", "http://b.example", "mailto:x@example.com", "file:///etc/passwd",
                             "javascript:alert(1)", "ssh://host"})
        emit window.textView().anchorClicked(QUrl(link));
    // Of the six links the two web ones and the mail one pass, in the order clicked, so index 2 is
    // the mail address.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2].scheme(), "mailto");
}

TEST(ReleaseNotesViewTest, LoadsNoResources) {
    ReleaseNotesView view;
    // An invalid variant means that nothing was loaded, for a local file as well as for a web
    // address.
    EXPECT_FALSE(view.loadResource(QTextDocument::ImageResource, QUrl("file:///etc/hostname")).isValid());
    EXPECT_FALSE(view.loadResource(QTextDocument::StyleSheetResource, QUrl("https://x.example/a.css")).isValid());
}

TEST(WhatsNewWindowAppearanceTest, TextAndBackgroundFollowTheDesktopAndThePalette) {
    const QPalette before = QApplication::palette();
    Theme::followDesktop();
    WhatsNewWindow window(std::nullopt);
    window.render(Appcast::parse(R"(<rss><channel><item><updater:version>2.0</updater:version>)"
                                 R"(<description><![CDATA[<p>Faster search</p>]]></description></item></channel></rss>)"));
    // Reads the colour stored with the rendered text in the document, which a change of the
    // widget's palette alone would not touch.
    auto textColour = [&] {
        QTextCursor cursor = window.textView().document()->find("Faster search");
        return cursor.charFormat().foreground().color();
    };
    // Dark comes first, so the loop ends in the light appearance; the checks after it resolve
    // colours with false for that reason.
    for (bool dark : {true, false}) {
        QPalette desktop;
        desktop.setColor(QPalette::Window, dark ? QColor(35, 35, 38) : QColor(246, 245, 244));
        desktop.setColor(QPalette::WindowText, dark ? QColor(238, 238, 236) : QColor(30, 30, 30));
        QApplication::setPalette(desktop);
        EXPECT_EQ(window.palette().color(QPalette::Window), Theme::background().resolved(dark)) << dark;
        EXPECT_EQ(textColour(), Theme::foreground().resolved(dark)) << dark;
    }
    // The window is not rendered again by the test, so the new colours must come from its own
    // response to the theme, with the text still in place.
    Theme::apply(Palette::green);
    EXPECT_EQ(window.palette().color(QPalette::Window), Theme::background().resolved(false));
    EXPECT_EQ(textColour(), Theme::foreground().resolved(false));
    EXPECT_TRUE(window.text().contains("Faster search"));
    Theme::apply(Palette::yellow);
    QApplication::setPalette(before);
}

}  // namespace
}  // namespace inkslate
