#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace inkslate::test {

// The sync service's executable run as a child process, for tests of what only a real process
// shows: being killed, stopped by a signal, or running beside others on one database. Its
// standard error is read line by line; it inherits no descriptor of the test but that. Qt-free.
class ServiceProcess {
public:
    // The built executable, or the one $INKSLATE_SYNC_SERVER names.
    static std::string executable();

    // Starts the executable with these flags and waits until it says it listens. Fails with the
    // reason and the end of its log when it exits first or is not listening within `timeout`.
    static std::expected<std::unique_ptr<ServiceProcess>, std::string> start(
        const std::vector<std::string>& flags, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Kills a child still running and reaps it.
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The port it listens on, read from its log.
    int port() const { return port_; }

    // Sends a signal to a child that has not been reaped.
    void signal(int signal);
    // SIGKILL, then reaps it; answers its wait status.
    int kill();
    // Waits until it exits (its standard error closes) and reaps it; answers its wait status,
    // or nothing when it is still running after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    // Waits until a line it wrote contains `text`; false when it closed its standard error or
    // `timeout` passed first.
    bool waitForLine(const std::string& text, std::chrono::milliseconds timeout);
    // The last `count` lines it wrote, joined, for failure messages.
    std::string logTail(std::size_t count = 20) const;

private:
    ServiceProcess() = default;
    void readLog();
    int reap();

    pid_t pid_ = -1;
    int port_ = 0;
    int logFd_ = -1;
    std::optional<int> status_;  // set once reaped
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool logClosed_ = false;
};

}  // namespace inkslate::test
