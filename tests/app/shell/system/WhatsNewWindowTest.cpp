/*
 * Checks how the release notes window loads a feed, renders its items and limits what their
 * content can reach. The fixture's tests serve feeds from a loopback server, call load() and read
 * the window's plain text once loadFinished arrives. Others call render() directly, with no feed
 * address, to look at resources and colours. Where text is not enough, the tests walk the
 * document's blocks and fragments to find link addresses and pictures. Clicks are caught by
 * replacing openURL, so nothing is opened for real.
 */
#include "app/shell/system/WhatsNewWindow.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTextBlock>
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

// Declares the namespace behind the updater: prefix, so the tests can pass bare items.
QByteArray feed(const QByteArray& items) {
    return R"(<?xml version="1.0"?><rss xmlns:updater="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>)" +
           items + "</channel></rss>";
}

class WhatsNewWindowTest : public ::testing::Test {
protected:
    // Builds a new window for each address, so nothing shown by an earlier load can be mistaken
    // for the result.
    QString loadFrom(const QString& path) {
        window = std::make_unique<WhatsNewWindow>(server.url(path).toStdString());
        return waitForLoad();
    }
    QString waitForLoad() {
        // Created before load() so that it can't miss the signal. The text is checked right after
        // load() returns, which also means that a result may not arrive before the event loop
        // runs.
        QSignalSpy finished(window.get(), &WhatsNewWindow::loadFinished);
        window->load();
        EXPECT_EQ(window->text(), QStringLiteral("Loading\u2026"));
        EXPECT_TRUE(finished.wait(5000));
        return window->text();
    }

    // Declared before the window, so it is destroyed after it and outlives requests still in
    // progress.
    test::LoopbackServer server;
    std::unique_ptr<WhatsNewWindow> window;
};

TEST_F(WhatsNewWindowTest, UnconfiguredBuildSaysSo) {
    // A local window without a feed address hides the fixture's. Its text is read with no wait, so
    // load() has to answer at once here.
    WhatsNewWindow window(std::nullopt);
    window.load();
    EXPECT_EQ(window.text(), "Release notes aren't available in this build.");
}

TEST_F(WhatsNewWindowTest, InlineAndLinkedNotesRenderInFeedOrder) {
    server.answers["/feed.xml"] = {200, feed(R"(
        <item><title>Two</title><updater:version>20</updater:version><updater:shortVersionString>2.0</updater:shortVersionString>
          <pubDate>Tue, 03 Jun 2025 10:00:00 +0000</pubDate><description><![CDATA[<p>Inline notes</p>]]></description></item>
        <item><title>One</title><updater:version>1.0</updater:version>
          <updater:releaseNotesLink>/notes/1.html</updater:releaseNotesLink></item>)")};
    // The feed names this page by path alone, so the link has to be resolved against the feed's
    // own address.
    server.answers["/notes/1.html"] = {200, "<p>Linked notes <a href=\"https://example.com\">site</a></p>"};
    QString text = loadFrom("/feed.xml");
    // The heading takes the short version 2.0 over the plain version 20, and the dash leads to the
    // date. The other item has neither short version nor date, so its heading is 1.0 and the line
    // ends there.
    qsizetype two = text.indexOf("Inkslate 2.0 \u2014 ");
    qsizetype inlineNotes = text.indexOf("Inline notes");
    qsizetype one = text.indexOf("Inkslate 1.0\n");
    qsizetype linked = text.indexOf("Linked notes");
    // indexOf gives -1 for missing text. With the first position at least 0 and each later one
    // greater, all four pieces are present and in feed order.
    EXPECT_GE(two, 0);
    EXPECT_GT(inlineNotes, two);
    EXPECT_GT(one, inlineNotes);
    EXPECT_GT(linked, one);
    EXPECT_FALSE(text.contains("No release notes."));
}

TEST_F(WhatsNewWindowTest, FailedAnswersAreReported) {
    // The body is a usable feed on purpose: the status alone has to make the load fail.
    server.answers["/error"] = {500, feed("<item><updater:version>9</updater:version></item>")};
    EXPECT_EQ(loadFrom("/missing"), "Couldn't load release notes: the server answered with status 404");
    EXPECT_EQ(loadFrom("/error"), "Couldn't load release notes: the server answered with status 500");
    server.answers["/empty"] = {200, "<rss><channel></channel></rss>"};
    EXPECT_EQ(loadFrom("/empty"), "No releases yet.");
}

TEST_F(WhatsNewWindowTest, NotesLinksOnlyOverTheWebAndFailuresLeaveNoNotes) {
    QTemporaryFile secret;
    ASSERT_TRUE(secret.open());
    secret.write("<p>private file contents</p>");
    secret.flush();
    server.answers["/feed.xml"] = {200, feed(
        "<item><updater:version>3</updater:version><updater:releaseNotesLink>file://" +
        secret.fileName().toUtf8() + "</updater:releaseNotesLink></item>"
        "<item><updater:version>2</updater:version><updater:releaseNotesLink>/gone.html</updater:releaseNotesLink></item>")};
    QString text = loadFrom("/feed.xml");
    EXPECT_FALSE(text.contains("private file contents"));
    // One placeholder for the refused file link and one for /gone.html, for which the server has
    // no answer. Neither failure keeps its release out of the list.
    EXPECT_EQ(text.count("No release notes."), 2);
}

TEST_F(WhatsNewWindowTest, SecondLoadReplacesTheFirst) {
    server.answers["/feed.xml"] = {200, feed("<item><updater:version>5</updater:version></item>")};
    window = std::make_unique<WhatsNewWindow>(server.url("/feed.xml").toStdString());
    QSignalSpy finished(window.get(), &WhatsNewWindow::loadFinished);
    window->load();
    // Comes before the event loop has run, so the first request is still open. Were it not
    // abandoned, the release would be listed or loadFinished emitted a second time.
    window->load();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(window->text().count("Inkslate 5"), 1);
}

TEST_F(WhatsNewWindowTest, LinksGoOverHttpsOrBackToTheFeedOnly) {
    window = std::make_unique<WhatsNewWindow>(server.url("/feed.xml").toStdString());
    std::vector<QString> opened;
    window->openURL = [&](const QUrl& url) { opened.push_back(url.toString()); };
    // A plain http address that is acceptable because it lies on the feed's own server. The list
    // below also holds http addresses on another host and on another port, which are not.
    const QString sameOrigin = server.url("/notes.html");
    for (const QString& link : {QStringLiteral("https://a.example"), QStringLiteral("http://b.example"),
                                QStringLiteral("mailto:x@example.com"), QStringLiteral("file:///etc/passwd"),
                                QStringLiteral("javascript:alert(1)"), QStringLiteral("ssh://host"),
                                QStringLiteral("http://127.0.0.1:1/"), sameOrigin})
        emit window->textView().anchorClicked(QUrl(link));
    // Two of the eight links get through, in the order they were clicked.
    EXPECT_EQ(opened, (std::vector<QString>{QStringLiteral("https://a.example"), sameOrigin}));

    // A notes link to another local program is not fetched; links in the notes keep their
    // address only where a click could open it.
    server.answers["/feed.xml"] = {200, feed(
        "<item><updater:version>2</updater:version><updater:releaseNotesLink>http://127.0.0.1:1/notes"
        "</updater:releaseNotesLink></item>"
        "<item><updater:version>1</updater:version><description><![CDATA[<p><a href=\"https://example.com\">web</a> "
        "<a href=\"file:///etc/passwd\">file</a></p>]]></description></item>")};
    const QString text = waitForLoad();
    // The placeholder belongs to version 2, whose notes link was refused; version 1 brings its
    // notes inline.
    EXPECT_EQ(text.count("No release notes."), 1);
    QStringList anchors;
    // Link addresses don't appear in plain text, so they are read from the format of each
    // fragment. The file link's words may stay, but without an address.
    for (QTextBlock block = window->textView().document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor()) anchors << it.fragment().charFormat().anchorHref();
        }
    }
    EXPECT_EQ(anchors, QStringList{QStringLiteral("https://example.com")});
}

// Notes that name this computer's files as pictures or style sheets read none of them: a FIFO
// would hang the window for good, /dev/zero would be read without end, a picture would show.
TEST(WhatsNewWindowResourcesTest, NotesNamingLocalFilesReadNothing) {
    QTemporaryDir folder;
    const QByteArray fifo = folder.filePath("canary").toLocal8Bit();
    // Opening a FIFO for reading blocks until someone opens it for writing, so any attempt to read
    // this one is certain to be noticed.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const QString picture = folder.filePath("picture.png");
    QImage(8, 8, QImage::Format_RGB32).save(picture);
    // Should anything open the FIFO for reading, this lets it go after a deadline, and every
    // later opening at once, and says so.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::atomic<bool> canaryOpened{false};
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        std::chrono::milliseconds wait = std::chrono::seconds(5);
        // wait_for returns false when the time runs out with done still unset, so the body runs at
        // each deadline and the loop ends once the test has finished.
        while (!finished.wait_for(lock, wait, [&] { return done; })) {
            // Without O_NONBLOCK this open would itself block until a reader came, and the
            // watchdog would hang along with the test.
            int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);  // succeeds only while a reader waits
            if (fd >= 0) {
                canaryOpened = true;
                ::close(fd);
            }
            wait = std::chrono::milliseconds(20);
        }
    });

    // Names local files in each way the markup allows here: pictures, a linked style sheet, an
    // import, a table background and an inline style. %1 is the FIFO and %2 a valid picture, which
    // would show if it were read.
    const QString notes = QStringLiteral(
        "<p>Before<img src=\"%1\"><img src=\"file://%1\"></p><link rel=\"stylesheet\" href=\"%1\">"
        "<style>@import url(%1);</style><table background=\"%1\"><tr><td>cell</td></tr></table>"
        "<p style=\"background-image: url(/dev/zero)\"><img src=\"/dev/zero\"><img src=\"%2\">After</p>")
        .arg(QString::fromLocal8Bit(fifo), picture);
    WhatsNewWindow window(std::nullopt);
    AppcastItem item;
    item.version = "1";
    item.notesHTML = notes.toStdString();
    window.resize(480, 520);
    window.render({item});
    // Resources may be fetched as late as layout or painting. Asking for the size forces the
    // layout and grab() forces the painting, so both happen while the watchdog is on guard.
    window.textView().document()->documentLayout()->documentSize();
    window.grab();
    {
        // Set under the mutex, so the watchdog can't check done, miss the notification and then
        // sleep until its next deadline.
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    watchdog.join();

    EXPECT_FALSE(canaryOpened);
    EXPECT_TRUE(window.text().contains("Before"));
    EXPECT_TRUE(window.text().contains("After"));
    // The picture could have been read without touching the FIFO, so the document is searched for
    // image fragments too.
    for (QTextBlock block = window.textView().document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
    }
}

TEST(ReleaseNotesViewTest, LoadsNoResources) {
    ReleaseNotesView view;
    // An invalid QVariant means that no data was supplied. Both a local file and a web address are
    // tried.
    EXPECT_FALSE(view.loadResource(QTextDocument::ImageResource, QUrl("file:///etc/hostname")).isValid());
    EXPECT_FALSE(view.loadResource(QTextDocument::StyleSheetResource, QUrl("https://x.example/a.css")).isValid());
}

TEST(WhatsNewWindowAppearanceTest, TextAndBackgroundFollowTheDesktopAndThePalette) {
    // The application palette and the theme are shared by the whole process, so the test sets both
    // again at its end.
    const QPalette before = QApplication::palette();
    Theme::followDesktop();
    WhatsNewWindow window(std::nullopt);
    window.render(Appcast::parse(R"(<rss><channel><item><updater:version>2.0</updater:version>)"
                                 R"(<description><![CDATA[<p>Faster search</p>]]></description></item></channel></rss>)"));
    // Looks the text up anew on each call, so it reports the colour the document has at that
    // moment.
    auto textColour = [&] {
        QTextCursor cursor = window.textView().document()->find("Faster search");
        return cursor.charFormat().foreground().color();
    };
    // The window is rendered once, before the loop, so text already in the document has to change
    // colour with the palette.
    for (bool dark : {true, false}) {
        QPalette desktop;
        desktop.setColor(QPalette::Window, dark ? QColor(35, 35, 38) : QColor(246, 245, 244));
        desktop.setColor(QPalette::WindowText, dark ? QColor(238, 238, 236) : QColor(30, 30, 30));
        QApplication::setPalette(desktop);
        EXPECT_EQ(window.palette().color(QPalette::Window), Theme::background().resolved(dark)) << dark;
        EXPECT_EQ(textColour(), Theme::foreground().resolved(dark)) << dark;
    }
    Theme::apply(Palette::green);
    // Resolved as light because the last desktop palette set by the loop was the light one.
    EXPECT_EQ(window.palette().color(QPalette::Window), Theme::background().resolved(false));
    EXPECT_EQ(textColour(), Theme::foreground().resolved(false));
    EXPECT_TRUE(window.text().contains("Faster search"));
    Theme::apply(Palette::yellow);
    QApplication::setPalette(before);
}

}  // namespace
}  // namespace inkslate
