/*
 * Follows a crash report from an exception to a file in the reports folder and on to a local HTTP
 * server that stands in for the service. writeReport stores a report, and a later reporter's start
 * sends what is waiting and emits pendingSent with the number accepted. The server's canned status
 * decides whether a report is kept or dropped, and the tests count files and received requests to
 * see which. The address, the report files and the folder itself are all checked before use, and a
 * bad one must lead to no traffic.
 */
#include "app/shell/system/CrashReporter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "tests/app/shell/LoopbackServer.h"

namespace inkslate {
namespace {

namespace fs = std::filesystem;

// Thirty-two hexadecimal digits in both letter cases, since an address may use either.
constexpr const char* key = "0123456789abcdef0123456789ABCDEF";

// An address needs a 32-digit hexadecimal key as its user part, no password, and a path that is
// just a project number. Plain http passes only for a loopback host. Each rejected case breaks one
// of these rules, apart from the empty address.
TEST(CrashEndpointTest, AcceptsOnlyTheDeploymentForm) {
    struct Case {
        std::string address;
        bool valid;
    };
    const Case cases[] = {
        {std::string("https://") + key + "@crash.example.com/42", true},
        {std::string("http://") + key + "@127.0.0.1:8080/7", true},
        {std::string("http://") + key + "@crash.example.com/42", false},  // plain http off loopback
        {std::string("ftp://") + key + "@crash.example.com/42", false},
        {"https://0123456789abcdef@crash.example.com/42", false},  // key too short
        {"https://0123456789abcdef0123456789abcdeg@crash.example.com/42", false},
        {"https://crash.example.com/42", false},
        {std::string("https://") + key + ":secret@crash.example.com/42", false},
        {std::string("https://") + key + "@crash.example.com/", false},
        {std::string("https://") + key + "@crash.example.com/4x2", false},
        {std::string("https://") + key + "@crash.example.com/42/extra", false},
        {std::string("https://") + key + "@crash.example.com/42?x=1", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CrashEndpoint::parse(c.address).has_value(), c.valid) << c.address;

    auto endpoint = CrashEndpoint::parse(std::string("https://") + key + "@crash.example.com:8443/42");
    ASSERT_TRUE(endpoint);
    // The port is carried over, but the key is not: it stays out of the URL and travels in a
    // request header.
    EXPECT_EQ(endpoint->reportURL.toString().toStdString(), "https://crash.example.com:8443/api/42/crash-reports/");
    EXPECT_EQ(endpoint->publicKey, key);
    EXPECT_EQ(endpoint->project, "42");
}

class CrashReporterTest : public ::testing::Test {
protected:
    fs::path reports() const { return fs::path(folder.path().toStdString()) / "Crash Reports"; }
    std::string endpoint() const {
        return "http://" + std::string(key) + "@127.0.0.1:" + server.url("").section(':', 2).toStdString() + "/42";
    }
    std::size_t stored() const {
        std::size_t count = 0;
        // With an error code the iterator does not throw when the folder is missing; the loop ends
        // at once and the count is 0.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(reports(), ignored)) count += entry.path().extension() == ".json";
        return count;
    }
    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper, not
    // the test that called it.
    void write(std::exception_ptr error) { ASSERT_TRUE(CrashReporter::writeReport(reports(), "1.2", error)); }
    // Starts a configured reporter and waits until it has tried the waiting reports.
    int sendPending() {
        CrashReporter reporter({endpoint(), false}, reports(), "1.2");
        QSignalSpy done(&reporter, &CrashReporter::pendingSent);
        reporter.start();
        // The signal may already arrive inside start. Waiting then would run into the timeout,
        // because the spy waits for a further signal.
        if (done.isEmpty()) {
            EXPECT_TRUE(done.wait(10000));
        }
        // -1 tells a reporter that never finished from one that finished and sent nothing.
        return done.isEmpty() ? -1 : done.front().front().toInt();
    }

    QTemporaryDir folder;
    test::LoopbackServer server;
};

TEST_F(CrashReporterTest, InertWithoutAValidEndpoint) {
    // A report is already waiting, so the empty server below shows that it was held back and not
    // that there was nothing to send.
    write(std::make_exception_ptr(std::runtime_error("earlier")));
    auto sink = std::make_shared<CapturingLogSink>();
    auto previous = Log::setSink(sink);
    std::terminate_handler before = std::get_terminate();
    // No address at all, then one that is refused for using plain http to a host off loopback.
    for (std::optional<std::string> address : {std::optional<std::string>(), std::optional<std::string>(
                                                                                   "http://" + std::string(key) +
                                                                                   "@crash.example.com/42")}) {
        CrashReporter reporter({address, true}, reports(), "1.2");
        QSignalSpy done(&reporter, &CrashReporter::pendingSent);
        reporter.start();
        EXPECT_FALSE(reporter.isEnabled());
        // A disabled reporter must leave the process's terminate handler alone.
        EXPECT_EQ(std::get_terminate(), before);
        EXPECT_TRUE(done.isEmpty());
    }
    // The old sink goes back before the checks, so the captured records are complete and later
    // tests log as usual.
    Log::setSink(previous);
    EXPECT_EQ(stored(), 1u);
    EXPECT_TRUE(server.received.empty());
    // The refused address contains the key, so a log message that quotes it would give the key
    // away.
    for (const auto& record : sink->records()) EXPECT_EQ(record.message.find(key), std::string::npos) << record.message;
}

TEST_F(CrashReporterTest, SendsWaitingReportsWithOnlyTheirOwnFields) {
    server.answers["/api/42/crash-reports/"] = {202, ""};
    // The message holds a byte that is not valid UTF-8 and is thousands of characters long, so it
    // has to be made fit for JSON and cut before it is sent.
    write(std::make_exception_ptr(std::runtime_error(std::string("disk full \xff") + std::string(3000, 'x'))));
    // An int has no what() text, yet it still has to yield a report.
    write(std::make_exception_ptr(7));
    EXPECT_EQ(sendPending(), 2);
    EXPECT_EQ(stored(), 0u);

    ASSERT_EQ(server.received.size(), 2u);
    std::set<std::string> types;
    for (const auto& request : server.received) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("X-Crash-Key"), key);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        auto body = nlohmann::json::parse(request.body.toStdString());
        // The exact count makes the test fail as soon as a report gains another top-level field.
        EXPECT_EQ(body.size(), 5u) << body.dump();
        EXPECT_EQ(body["release"], "1.2");
        EXPECT_EQ(body["platform"], "linux");
        EXPECT_EQ(body["id"].get<std::string>().size(), 32u);
        EXPECT_LE(body["exception"]["message"].get<std::string>().size(), CrashReporter::maxMessageBytes + 2);
        types.insert(body["exception"]["type"].get<std::string>());
    }
    // Types appear under their readable C++ names, not the mangled ones typeid gives on this
    // platform. A set is used because the sending order does not matter here.
    EXPECT_EQ(types, (std::set<std::string>{"std::runtime_error", "int"}));
}

TEST_F(CrashReporterTest, KeepsReportsTheServiceMayTakeLaterAndDropsTheRest) {
    write(std::make_exception_ptr(std::logic_error("one")));
    // With 503 the service may accept the report later, so it stays on disk for the next launch.
    // The 400 set further down is final, and the report is deleted unsent.
    server.answers["/api/42/crash-reports/"] = {503, ""};
    EXPECT_EQ(sendPending(), 0);
    EXPECT_EQ(stored(), 1u);

    // Files that are not reports go unsent; a link is not followed.
    std::ofstream(reports() / "broken.json") << "{not json";
    std::ofstream(reports() / "huge.json") << std::string(CrashReporter::maxReportBytes + 1, ' ');
    std::ofstream(folder.path().toStdString() + "/private.txt") << "{}";
    // The link's own name ends in .json, so it looks like a report although its target does not.
    fs::create_symlink(fs::path(folder.path().toStdString()) / "private.txt", reports() / "link.json");
    server.answers["/api/42/crash-reports/"] = {400, ""};
    std::size_t before = server.received.size();
    EXPECT_EQ(sendPending(), 0);
    // Only the real report from the first round goes out; the broken file, the oversized one and
    // the link cause no request.
    EXPECT_EQ(server.received.size(), before + 1);
    // All four entries are gone. For the link this means removing the link itself, which is why
    // its target must still exist.
    EXPECT_EQ(stored(), 0u);
    EXPECT_TRUE(fs::exists(folder.path().toStdString() + "/private.txt"));
}

TEST_F(CrashReporterTest, ALinkInPlaceOfTheFolderIsNeverFollowed) {
    // Another program replaced the folder with a link to files of the user's.
    const fs::path target = fs::path(folder.path().toStdString()) / "documents";
    fs::create_directory(target);
    // Group and others may read the target, so tightening the permissions through the link would
    // show up in the comparison below.
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(target / "settings.json") << R"({"theme":"dark"})";
    fs::create_directory_symlink(target, reports());
    // The server would accept anything, so a file sent by mistake would be counted and then
    // deleted from the target.
    server.answers["/api/42/crash-reports/"] = {202, ""};

    EXPECT_FALSE(CrashReporter::writeReport(reports(), "1.2", std::make_exception_ptr(std::runtime_error("x"))));
    EXPECT_EQ(sendPending(), 0);
    EXPECT_TRUE(fs::exists(target / "settings.json"));
    // Still one entry: the failed write left nothing behind in the target, not even a temporary
    // file.
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
    EXPECT_TRUE(server.received.empty());
}

TEST_F(CrashReporterTest, SendsAFewPerLaunchAndKeepsABoundedNumber) {
    // Three more than the limit are written, so the oldest or newest surplus has to go while
    // writing, before anything is sent.
    for (std::size_t i = 0; i < CrashReporter::maxStored + 3; ++i) write(std::make_exception_ptr(i));
    server.answers["/api/42/crash-reports/"] = {200, ""};
    EXPECT_EQ(sendPending(), static_cast<int>(CrashReporter::maxSentPerLaunch));
    // Without the limit on stored reports, three more would be left here.
    EXPECT_EQ(stored(), CrashReporter::maxStored - CrashReporter::maxSentPerLaunch);
}

TEST_F(CrashReporterTest, AnUncaughtExceptionLeavesAReport) {
    const std::string address = endpoint();
    // The statement runs in a child process, which shares the temporary folder, so the parent can
    // read the report after the child dies. An exception that leaves a thread's function calls
    // std::terminate, which shows that the handler covers threads other than the main one. The
    // expected text is what libstdc++'s own handler prints, so the process must still end in the
    // usual way after the report is written.
    EXPECT_DEATH(
        {
            CrashReporter reporter({address, true}, reports(), "1.2");
            reporter.start();
            std::thread([] { throw std::out_of_range("ledger index 12"); }).join();
        },
        "terminate called");
    ASSERT_EQ(stored(), 1u);
    auto entry = *fs::directory_iterator(reports());
    std::ifstream file(entry.path());
    auto report = nlohmann::json::parse(file);
    EXPECT_EQ(report["exception"]["type"], "std::out_of_range");
    EXPECT_EQ(report["exception"]["message"], "ledger index 12");
    // Only the owner may read or write the report; no bits are set for group or others.
    EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace inkslate
