/*
 * Checks that one data folder has one running instance and that a later launch hands its request
 * to it over a local socket. The tests start a SingleInstance on a temporary folder, make others
 * for the same folder in the same process, and compare their outcome with the signals the first
 * one emits. The running side answers from this thread's event loop, so a launch that has to wait
 * for an answer claims on a second thread while this one keeps turning events. Some tests play the
 * other side by hand, with a raw socket, a file lock or a forked process. The last test covers
 * termination signals.
 */
#include "app/shell/system/SingleInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>
#include <fstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/shell/system/TerminationSignals.h"

namespace inkslate {
namespace {

// Every test gets its own two temporary folders, one for data and one for the socket, so no test
// meets the lock or socket of another test or of a copy running on the desktop.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment belongs to the whole process, so TearDown has to take the variable out
        // again before the temporary folder it names is deleted.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    }
    void TearDown() override { qunsetenv("XDG_RUNTIME_DIR"); }
    // Names a subfolder that does not exist at first; a test that needs a file in it before any
    // instance starts has to create it.
    std::filesystem::path data() const { return std::filesystem::path(folder.path().toStdString()) / "data"; }
    // A later launch's claim, which waits for the running instance's answer: made on a thread
    // of its own while this thread's event loop lets the instance answer.
    static Result<SingleInstance::Outcome> claimAside(SingleInstance& launch, const QUrl& address = {}) {
        // Stays empty until the thread stores the outcome. The store comes before done is set, so
        // once the loop below sees done, the outcome can be read.
        std::optional<Result<SingleInstance::Outcome>> result;
        std::atomic<bool> done = false;
        // The thread holds launch, address, result and done by reference, so this function must
        // not return before the join.
        std::thread claiming([&] {
            result = launch.claim(address);
            done = true;
        });
        while (!done) QTest::qWait(5);
        // done is set inside the thread, which may still be finishing; destroying a std::thread
        // that was not joined would end the program.
        claiming.join();
        return *result;
    }

    QTemporaryDir folder;
    QTemporaryDir runtime;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverAndTheSocketIsUserOnly) {
    // Started directly on this thread: nobody holds the folder yet, so there is no answer to wait
    // for.
    SingleInstance first(data());
    ASSERT_EQ(first.start(), SingleInstance::Outcome::primary);
    struct stat info {};
    ASSERT_EQ(::stat(first.socketPath().toLocal8Bit().constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask 077 keeps the group and other bits. A mode of 0600 or 0700 leaves 0, while 0755
    // would leave 055 and fail.
    EXPECT_EQ(info.st_mode & 077, 0u);

    QSignalSpy reopened(&first, &SingleInstance::reopenRequested);
    SingleInstance second(data());
    EXPECT_EQ(claimAside(second), SingleInstance::Outcome::handedOver);
    EXPECT_EQ(reopened.count(), 1);  // acted on before the launch ends

    // The folder decides who is the same instance. This one lies inside the first one's data
    // folder and shares its runtime folder, yet becomes primary with a socket of its own.
    SingleInstance otherFolder(data() / "elsewhere");
    EXPECT_EQ(otherFolder.start(), SingleInstance::Outcome::primary);
    EXPECT_NE(otherFolder.socketPath(), first.socketPath());
}

TEST_F(SingleInstanceTest, ALaunchWithAnAddressPassesItOnInsteadOfReopening) {
    SingleInstance first(data());
    ASSERT_EQ(first.start(), SingleInstance::Outcome::primary);
    QSignalSpy reopened(&first, &SingleInstance::reopenRequested);
    QSignalSpy received(&first, &SingleInstance::addressReceived);

    // The query holds an escaped slash, equals signs and an ampersand, so an address that was
    // split or unescaped on the way would no longer compare equal.
    const QUrl redirect("com.googleusercontent.apps.1234-abc:/oauth2redirect?code=4%2F0Ab&state=xyz");
    SingleInstance second(data());
    EXPECT_EQ(claimAside(second, redirect), SingleInstance::Outcome::handedOver);
    ASSERT_EQ(received.count(), 1);
    // takeFirst also empties the spy, so the count of 0 at the end of the test speaks for the
    // third launch alone.
    EXPECT_EQ(received.takeFirst().at(0).toUrl(), redirect);
    EXPECT_EQ(reopened.count(), 0);

    // An address too long to pass on is a plain reopen.
    QUrl huge("x-test:/" + QString(SingleInstance::maxAddressLength, u'a'));
    // The eight characters of "x-test:/" come on top of maxAddressLength letters, so the address
    // is just over the limit. The launch still counts as handed over; the running instance merely
    // gets no address.
    SingleInstance third(data());
    EXPECT_EQ(claimAside(third, huge), SingleInstance::Outcome::handedOver);
    ASSERT_EQ(reopened.count(), 1);
    EXPECT_EQ(received.count(), 0);
}

TEST_F(SingleInstanceTest, AnEndlessMessageIsCutOff) {
    SingleInstance first(data());
    ASSERT_EQ(first.start(), SingleInstance::Outcome::primary);
    QSignalSpy received(&first, &SingleInstance::addressReceived);
    // A bare socket takes the place of a launch, because claim() would not send a message of this
    // size.
    QLocalSocket peer;
    peer.connectToServer(first.socketPath());
    ASSERT_TRUE(peer.waitForConnected(5000));
    QSignalSpy dropped(&peer, &QLocalSocket::disconnected);
    // Four times the permitted length and no line end, so the receiver can't wait for the line to
    // be complete; it has to give up by size.
    peer.write("address x-test:/" + QByteArray(4 * SingleInstance::maxAddressLength, 'a'));
    // This wait runs the event loop for both ends: the peer's bytes go out, the instance reads
    // them and hangs up, and the peer notices.
    ASSERT_TRUE(dropped.wait(5000));
    EXPECT_EQ(received.count(), 0);
}

TEST(SingleInstanceAddressTest, TheAddressIsTheFirstArgumentWithAScheme) {
    // The program name comes first in each list. A path has no scheme, and "not an address:
    // really" has a colon but spaces before it, which no scheme may contain, so the search goes on
    // to "x-test:/y".
    const std::pair<QStringList, QString> cases[] = {
        {{"inkslate"}, ""},
        {{"inkslate", "--login-item"}, ""},
        {{"inkslate", "/home/ann/notes.md"}, ""},
        {{"inkslate", "--login-item", "com.example.app:/cb?code=a&state=b"}, "com.example.app:/cb?code=a&state=b"},
        {{"inkslate", "not an address: really", "x-test:/y"}, "x-test:/y"},
    };
    for (const auto& [arguments, expected] : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        // An empty QUrl turns into an empty string, so "" in the table means that no argument
        // qualified.
        EXPECT_EQ(SingleInstance::addressArgument(arguments).toString(), expected);
    }
}

TEST_F(SingleInstanceTest, LockedFolderWithoutAnAnsweringInstanceIsAnError) {
    std::filesystem::create_directories(data());
    // Plays an instance that holds the folder but never listens. An flock lock belongs to the open
    // file, not to the process, so it also shuts out a second open of the same file from this very
    // process.
    int fd = ::open((data() / ".inkslate.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    SingleInstance instance(data());
    // Shortens the wait for an answer that can't come, so the test does not have to sit out the
    // usual one.
    instance.patience = std::chrono::milliseconds(300);
    // The result is kept and the descriptor closed before the first assertion, because a failing
    // ASSERT leaves the test at once and would leave the lock held.
    auto started = instance.start();
    ::close(fd);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().describe().find("does not answer"), std::string::npos);
}

TEST_F(SingleInstanceTest, StaleSocketOfADeadInstanceIsReplaced) {
    // Never started; it serves only to learn the socket path for this folder.
    SingleInstance probe(data());
    QString path = probe.socketPath();
    { std::ofstream(path.toStdString()) << "left behind"; }
    // A plain file now sits at the socket's path, but nobody holds the folder's lock, so this
    // instance may clear the path and bind there. The file type checked below tells the new socket
    // from the old file.
    SingleInstance instance(data());
    ASSERT_EQ(instance.start(), SingleInstance::Outcome::primary);
    struct stat info {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderTheSocketLivesInAPrivateCacheFolder) {
    // Undoes SetUp's setting, which would otherwise decide the socket's place.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString cache = folder.path() + "/cache";
    const QString temporary = folder.path() + "/tmp";
    qputenv("XDG_CACHE_HOME", cache.toUtf8());
    qputenv("TMPDIR", temporary.toUtf8());
    // The shared temporary folder's name taken by someone else, as another user could.
    QDir().mkpath(temporary);
    // Target of both links in this test: the one in the temporary folder now, and the one that
    // later takes the place of the cache folder.
    QDir().mkpath(folder.path() + "/elsewhere");
    std::filesystem::create_directory_symlink(folder.path().toStdString() + "/elsewhere",
                                              temporary.toStdString() + "/inkslate-" + std::to_string(::getuid()));
    // Our own folder left open to others is narrowed.
    QDir().mkpath(cache + "/inkslate");
    ::chmod(QFile::encodeName(cache + "/inkslate").constData(), 0755);

    SingleInstance first(data());
    const QString path = first.socketPath();
    EXPECT_TRUE(path.startsWith(cache + "/inkslate/")) << path.toStdString();
    struct stat info {};
    // lstat describes the entry itself, where stat would follow a link and report the folder
    // behind it.
    ASSERT_EQ(::lstat(QFile::encodeName(cache + "/inkslate").constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask 0777 drops the file type bits and leaves the permissions, which went from the 0755
    // set above to 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(first.start(), SingleInstance::Outcome::primary);
    QSignalSpy reopened(&first, &SingleInstance::reopenRequested);
    SingleInstance second(data());
    EXPECT_EQ(claimAside(second), SingleInstance::Outcome::handedOver);
    EXPECT_EQ(reopened.count(), 1);

    // A link in place of the folder is never followed: no path, and a later launch says why.
    std::filesystem::remove_all(cache.toStdString() + "/inkslate");
    // The first instance still runs, so the launch below can't become primary and needs a socket
    // path to reach it, which this link denies.
    std::filesystem::create_directory_symlink(folder.path().toStdString() + "/elsewhere",
                                              cache.toStdString() + "/inkslate");
    SingleInstance third(data());
    EXPECT_TRUE(third.socketPath().isEmpty());
    auto refused = third.start();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().describe().find("no private folder"), std::string::npos) << refused.error().describe();
    // TearDown knows nothing of these two variables, so the test removes them itself.
    qunsetenv("XDG_CACHE_HOME");
    qunsetenv("TMPDIR");
}

TEST_F(SingleInstanceTest, ALaunchHandsNothingToAListenerOfAnotherUser) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root, to listen as another user";
    std::filesystem::create_directories(data());
    // Holding the lock makes the launch believe an instance is running, which sends it to the
    // socket instead of letting it become primary.
    int lock = ::open((data() / ".inkslate.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // The path is worked out before the fork, so the child finds it ready in its copy of memory.
    SingleInstance probe(data());
    const QByteArray path = QFile::encodeName(probe.socketPath());
    ::chmod(runtime.path().toLocal8Bit().constData(), 0777);  // so that the other user may bind
    // The child writes one byte once it listens. The parent blocks on the other end, so the launch
    // can't come before there is a listener to find.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t listener = ::fork();
    if (listener == 0) {
        // Another user's program at the socket's path: exits with the number of bytes it got.
        ::alarm(60);  // never outlives a test that goes wrong
        // The group has to go first: after setuid the process is no longer root and may not change
        // its group. The child leaves through _exit so that it never runs the parent's
        // destructors, which would delete the temporary folders.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure was zeroed, so the bytes after the copied path are null and end it.
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
            ::_exit(101);
        (void)!::write(ready[1], "x", 1);
        int peer = ::accept(fd, nullptr, nullptr);
        char buffer[256];
        // The exit status carries the byte count, capped at 99 to stay clear of the failure codes
        // 100 and 101: 150 bytes would exit with 99, and a launch that closes without sending
        // gives 0.
        ssize_t got = peer < 0 ? 0 : ::read(peer, buffer, sizeof buffer);
        ::_exit(got > 0 ? int(std::min<ssize_t>(got, 99)) : 0);
    }
    ::close(ready[1]);
    char byte = 0;
    // With the parent's copy of the write end closed, a child that exits early leaves no writer,
    // and read returns 0 instead of blocking.
    const bool listening = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!listening) {
        int status = 0;
        ::waitpid(listener, &status, 0);
        FAIL() << "the other user's listener did not start: " << WEXITSTATUS(status);
    }

    SingleInstance second(data());
    auto handed = second.start(QUrl("x-test:/oauth2redirect?code=secret&state=1"));
    ::close(lock);
    // The child is collected before any assertion can leave the test, so no process stays behind.
    int status = 0;
    ::waitpid(listener, &status, 0);
    ASSERT_FALSE(handed);
    EXPECT_NE(handed.error().describe().find("another user"), std::string::npos) << handed.error().describe();
    // An ordinary exit shows that accept came back; had no launch connected, the alarm would have
    // killed the child with a signal instead.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SingleInstanceTest, SilentPeersAreDroppedAndTheirNumberIsCapped) {
    SingleInstance first(data());
    ASSERT_EQ(first.start(), SingleInstance::Outcome::primary);
    constexpr int extra = 3;
    std::vector<std::unique_ptr<QLocalSocket>> peers;
    for (int i = 0; i < SingleInstance::maxWaitingPeers + extra; ++i) {
        peers.push_back(std::make_unique<QLocalSocket>());
        peers.back()->connectToServer(first.socketPath());
        // The instance can't act while this thread is busy here, but the system completes
        // connections on the listening socket by itself, so those over the cap connect as well and
        // are dropped later.
        ASSERT_TRUE(peers.back()->waitForConnected(5000));
    }
    // Counts from the peers' side. Their states change as the event loop runs, which qWaitFor does
    // between its checks.
    auto connected = [&] {
        return std::count_if(peers.begin(), peers.end(), [](const auto& peer) {
            return peer->state() == QLocalSocket::ConnectedState;
        });
    };
    // Those over the cap at once, the rest once they have said nothing for too long.
    EXPECT_TRUE(QTest::qWaitFor([&] { return connected() <= SingleInstance::maxWaitingPeers; }, 10'000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return connected() == 0; }, 30'000));

    // Then a launch is heard again.
    QSignalSpy reopened(&first, &SingleInstance::reopenRequested);
    SingleInstance second(data());
    EXPECT_EQ(claimAside(second), SingleInstance::Outcome::handedOver);
    EXPECT_GT(reopened.count(), 0);
}

// A launch while the instance quits (listening no more, still writing under the lock) must not
// hand over to it, which would leave no window at all: it waits for the lock and runs itself. So
// does a launch that comes while the instance starts and listens not yet.
TEST_F(SingleInstanceTest, ALaunchWhileTheInstanceQuitsWaitsForItAndRunsItself) {
    // Held by pointer so that the test can destroy it midway, the moment at which a quitting
    // instance lets go of the folder.
    auto first = std::make_unique<SingleInstance>(data());
    ASSERT_EQ(first->start(), SingleInstance::Outcome::primary);
    QSignalSpy reopened(first.get(), &SingleInstance::reopenRequested);
    // A launch already connected, its line not read yet, when quitting begins.
    QLocalSocket early;
    early.connectToServer(first->socketPath());
    ASSERT_TRUE(early.waitForConnected(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return early.state() == QLocalSocket::ConnectedState; }, 5000));
    // Must also hang up on the connected peer without acting on it, as the check of reopened
    // further down shows.
    first->stopListening();
    EXPECT_TRUE(QTest::qWaitFor([&] { return early.state() == QLocalSocket::UnconnectedState; }, 5000));

    SingleInstance second(data());
    std::atomic<bool> done = false;
    // Starts as the outcome the test rules out, so a claim that never stored its result would fail
    // the comparison.
    Result<SingleInstance::Outcome> claimed = SingleInstance::Outcome::handedOver;
    // claimAside would block until the claim is done; here the test has to look in while it is
    // still waiting and then destroy the first instance.
    std::thread claiming([&] {
        claimed = second.claim();
        done = true;
    });
    QTest::qWait(300);  // the quitting instance's last writes
    EXPECT_FALSE(done) << "the launch did not wait for the quitting instance";
    first.reset();
    while (!done) QTest::qWait(5);
    claiming.join();
    EXPECT_EQ(claimed, SingleInstance::Outcome::primary);
    // The spy outlives its sender and keeps what it recorded: neither launch reached the quitting
    // instance.
    EXPECT_EQ(reopened.count(), 0);

    // Starting: the lock is taken and nobody listens yet; the launch waits for the listener.
    SingleInstance third(data());
    // second has claimed the folder but not called listen(). The call is made from another thread
    // on an object of this one, so Qt queues it, and it runs once claimAside turns the event loop.
    std::thread listening([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QMetaObject::invokeMethod(&second, [&] { second.listen(); });
    });
    QSignalSpy reopenedSecond(&second, &SingleInstance::reopenRequested);
    EXPECT_EQ(claimAside(third), SingleInstance::Outcome::handedOver);
    listening.join();
    EXPECT_EQ(reopenedSecond.count(), 1);
}

TEST(TerminationSignalsTest, EachSignalArrivesOnTheEventLoop) {
    // Has to exist before the first raise, since by default each of these signals ends the
    // process.
    TerminationSignals termination;
    QSignalSpy requested(&termination, &TerminationSignals::terminationRequested);
    for (int number : {SIGTERM, SIGHUP, SIGINT}) {
        ::raise(number);
        // The count is looked at first because wait() reports only signals emitted while it waits;
        // one that came earlier would be missed.
        ASSERT_TRUE(requested.count() > 0 || requested.wait(5000));
        EXPECT_EQ(requested.takeFirst().at(0).toInt(), number);
    }
}

}  // namespace
}  // namespace inkslate
