#include "tests/server/support/PostgresCluster.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace inkslate::test {
namespace {

// A test process killed with its cluster running (a time-out, a crash) must not leave the
// server behind for good: the next cluster started on the machine stops and removes it.
TEST(PostgresClusterTest, AClusterWhoseProcessWasKilledIsRemovedByTheNext) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ends[0]);
        auto cluster = PostgresCluster::start();
        std::string folder = cluster ? (*cluster)->folder() : "";
        folder.push_back('\n');
        if (write(ends[1], folder.data(), folder.size()) < 0) _exit(1);
        pause();  // killed here, with the server running
        _exit(0);
    }
    close(ends[1]);
    std::string folder;
    char c;
    while (read(ends[0], &c, 1) == 1 && c != '\n') folder.push_back(c);
    close(ends[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_FALSE(folder.empty()) << "the cluster did not start";
    ASSERT_TRUE(std::filesystem::exists(folder + "/data/postmaster.pid"));

    auto next = PostgresCluster::start();
    ASSERT_TRUE(next) << next.error();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace inkslate::test
