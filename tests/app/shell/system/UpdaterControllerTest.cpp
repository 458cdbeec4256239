/*
 * Checks when the updater may look for updates, how it orders versions, and what it tells the user
 * after reading a feed. The feeds come from a loopback server, and the message is caught through
 * the report callback, which the updater has called by the time checkFinished arrives.
 */
#include "app/shell/system/UpdaterController.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "tests/app/shell/LoopbackServer.h"

namespace inkslate {
namespace {

TEST(UpdaterControllerTest, ConfiguredOnlyWithFeedAndKey) {
    EXPECT_FALSE(UpdaterController(std::nullopt, "key", "1.0").canCheckForUpdates());
    EXPECT_FALSE(UpdaterController("https://x.example/feed", std::nullopt, "1.0").canCheckForUpdates());
    EXPECT_TRUE(UpdaterController("https://x.example/feed", "key", "1.0").canCheckForUpdates());
}

TEST(UpdaterControllerTest, VersionsCompareNumberByNumber) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {{"1.10", "1.9", 1}, {"1.0", "1", 0}, {"0.9.1", "1.0", -1}, {"2.0b", "2.0a", 1}};
    // Parts compare as numbers, so 1.10 beats 1.9 because 10 is more than 9. A missing part counts
    // as zero, which makes 1.0 equal to 1, and letters decide where the numbers tie.
    for (const auto& c : cases) EXPECT_EQ(UpdaterController::compareVersions(c.a, c.b), c.order) << c.a << " " << c.b;
}

TEST(UpdaterControllerTest, TellsWhetherTheFeedHasANewerVersion) {
    test::LoopbackServer server;
    auto item = [](const char* v) {
        return QByteArray("<item><updater:version>") + v + "</updater:version></item>";
    };
    // The newest item stands last, and as text 1.10 would sort before 1.2, so taking the first
    // item or comparing strings would give another message.
    server.answers["/newer"] = {200, "<rss><channel>" + item("0.9") + item("1.10") + "</channel></rss>"};
    server.answers["/same"] = {200, "<rss><channel>" + item("1.2") + "</channel></rss>"};
    struct Case {
        const char* path;
        QString message;
    } cases[] = {
        {"/newer", "Inkslate 1.10 is available. You have 1.2."},
        {"/same", "Inkslate 1.2 is the newest version."},
        {"/missing", "Couldn't check for updates: the server answered with status 404"},
    };
    // The server has no answer set for /missing, which yields the 404.
    for (const auto& c : cases) {
        UpdaterController updater(server.url(c.path).toStdString(), "key", "1.2");
        QString reported;
        updater.report = [&](const QString& message) { reported = message; };
        QSignalSpy finished(&updater, &UpdaterController::checkFinished);
        updater.checkForUpdates();
        EXPECT_FALSE(updater.canCheckForUpdates());  // one check at a time
        ASSERT_TRUE(finished.wait(5000));
        EXPECT_EQ(reported, c.message);
        EXPECT_TRUE(updater.canCheckForUpdates());
    }
}

}  // namespace
}  // namespace inkslate
