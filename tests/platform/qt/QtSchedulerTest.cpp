/*
 * Runs QtScheduler on a real Qt event loop and checks the order, thread and lifetime of its tasks.
 * The fixture creates the application object first, as Qt's timers and event loops depend on it.
 * Each test schedules its work and then calls runUntil(), which turns the loop until the test's
 * condition holds.
 */
#include "platform/qt/QtScheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <thread>
#include <vector>

using namespace inkslate;

namespace {

// One application object for the binary; created on first use, on the test thread.
QCoreApplication& application() {
    // QCoreApplication keeps referring to argc and argv, so they are static and live as long as it
    // does.
    static int argc = 1;
    static char name[] = "platform_qt_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Turns the event loop until done() holds or ten seconds pass (a failed test must not hang).
bool runUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        // The condition is polled every millisecond, since nothing tells the loop when it changes.
        if (done()) loop.quit();
    });
    check.start(1);
    // Naming loop as the receiver ties the call to its life: after an early return, no late quit
    // reaches a destroyed loop.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    // Asked once more, because the loop may have ended at the time limit.
    return done();
}

class QtSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }
};

TEST_F(QtSchedulerTest, RunsTasksByDueTimeOnTheEventLoopAndSkipsCancelled) {
    QtScheduler scheduler;
    std::vector<std::string> ran;
    double start = scheduler.now();
    double laterAt = 0;
    // The longest delay is scheduled first, so the expected order can come only from the due
    // times.
    scheduler.after(0.05, [&] {
        ran.push_back("later");
        laterAt = scheduler.now();
    });
    TaskHandle cancelled = scheduler.after(0.01, [&] { ran.push_back("cancelled"); });
    scheduler.after(0.02, [&] { ran.push_back("sooner"); });
    scheduler.after(0, [&] { ran.push_back("next turn"); });
    // A negative delay counts as zero, and tasks due at once keep the order of their calls.
    scheduler.after(-1, [&] { ran.push_back("next turn too"); });
    cancelled.cancel();
    EXPECT_TRUE(ran.empty());  // nothing runs inside after()

    ASSERT_TRUE(runUntil([&] { return ran.size() >= 4; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"next turn", "next turn too", "sooner", "later"}));
    EXPECT_GE(laterAt - start, 0.05);
    EXPECT_TRUE(cancelled.isCancelled());
}

TEST_F(QtSchedulerTest, TasksScheduledFromAnotherThreadRunOnTheSchedulersThread) {
    QtScheduler scheduler;
    std::thread::id ranOn;
    bool done = false;
    std::thread other([&] {
        scheduler.after(0.001, [&] {
            ranOn = std::this_thread::get_id();
            done = true;
        });
    });
    // The scheduling thread has ended before the loop turns, so a timer that belonged to it would
    // never fire.
    other.join();
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(QtSchedulerTest, DestroyingTheSchedulerDropsPendingTasks) {
    bool ran = false;
    {
        QtScheduler scheduler;
        scheduler.after(0, [&] { ran = true; });
    }
    bool turned = false;
    // Five milliseconds of turning give a leftover zero-delay task time to show itself, so a false
    // ran means dropped, not late.
    QTimer::singleShot(5, [&] { turned = true; });
    ASSERT_TRUE(runUntil([&] { return turned; }));
    EXPECT_FALSE(ran);
}

}  // namespace
