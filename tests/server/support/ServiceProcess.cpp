/*
 * Runs the service executable as a child with its standard error on a pipe and learns its state
 * from what it logs. start() spawns the child and a reader thread that cuts the pipe's bytes into
 * lines; the waiting calls sleep on one condition variable until a wanted line or the end of the
 * log appears. mutex_ guards the lines and the closed flag, but status_ is used without it, so
 * signalling, killing and waiting for exit belong on one thread.
 */
#include "tests/server/support/ServiceProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace inkslate::test {

namespace {

// "inkslate-sync-server: listening on 127.0.0.1:8787, clients use ..." gives 8787.
std::optional<int> listeningPort(const std::string& line) {
    const std::size_t start = line.find("listening on ");
    if (start == std::string::npos) return std::nullopt;
    const std::size_t end = line.find(", clients use", start);
    const std::size_t colon = line.rfind(':', end);
    if (end == std::string::npos || colon == std::string::npos || colon < start) return std::nullopt;
    const int port = std::atoi(line.substr(colon + 1, end - colon - 1).c_str());
    if (port <= 0) return std::nullopt;
    return port;
}

}  // namespace

std::string ServiceProcess::executable() {
    // A variable set to the empty string counts as unset.
    if (const char* path = std::getenv("INKSLATE_SYNC_SERVER"); path && *path) return path;
    return INKSLATE_BINARY_DIR "/server/inkslate-sync-server";
}

std::expected<std::unique_ptr<ServiceProcess>, std::string> ServiceProcess::start(
    const std::vector<std::string>& flags, std::chrono::milliseconds timeout) {
    const std::string program = executable();
    if (!std::filesystem::is_regular_file(program))
        return std::unexpected("no service executable at " + program + " (build the inkslate-sync-server target)");

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    // The test's sockets must not live on in the child: a client connection it held would
    // never close, and the listening sockets of the test's own servers would be shared.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals are inherited through exec. The empty mask and default actions
    // let SIGTERM and SIGINT reach the child normally, however the test runner treats them.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGTERM, SIGINT, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::unique_ptr<ServiceProcess> process(new ServiceProcess());
    const int spawned = posix_spawn(&process->pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child has its own copy as descriptor 2. While the parent kept this one open, read()
    // would never report the end of the log after the child exits.
    close(ends[1]);
    if (spawned != 0) {
        close(ends[0]);
        process->pid_ = -1;
        return std::unexpected("cannot start " + program + ": " + std::strerror(spawned));
    }
    process->logFd_ = ends[0];
    // The raw pointer stays good when the unique_ptr is moved to the caller, and the destructor
    // joins the thread before the object goes.
    process->reader_ = std::thread([raw = process.get()] { raw->readLog(); });

    std::optional<int> port;
    {
        std::unique_lock lock(process->mutex_);
        process->changed_.wait_for(lock, timeout, [&] {
            for (const std::string& line : process->lines_) {
                if ((port = listeningPort(line))) return true;
            }
            return process->logClosed_;
        });
    }
    // Returning here destroys the process object, which kills and reaps a child still running.
    // logTail() locks mutex_ itself, so the wait's lock has to be released by now.
    if (!port) return std::unexpected("the service did not start listening:\n" + process->logTail());
    process->port_ = *port;
    return process;
}

ServiceProcess::~ServiceProcess() {
    // The order matters: the child's death closes its end of the pipe, which lets the reader
    // finish, and the descriptor is closed only when no thread can still be reading it.
    if (pid_ > 0 && !status_) kill();
    if (reader_.joinable()) reader_.join();
    if (logFd_ >= 0) close(logFd_);
}

void ServiceProcess::readLog() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(logFd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::vector<std::string> complete;
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            complete.push_back(pending.substr(0, end));
        if (complete.empty()) continue;
        std::lock_guard lock(mutex_);
        for (std::string& line : complete) lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    if (!pending.empty()) lines_.push_back(pending);
    // Set under the same lock as the last, possibly unterminated line, so a waiter that sees it
    // has the whole log.
    logClosed_ = true;
    changed_.notify_all();
}

int ServiceProcess::reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // A reaped pid may be given to another process; the stored status keeps signal() and kill()
    // from using it again.
    status_ = status;
    return status;
}

void ServiceProcess::signal(int signal) {
    if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

int ServiceProcess::kill() {
    if (status_) return *status_;
    ::kill(pid_, SIGKILL);
    return reap();
}

std::optional<int> ServiceProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    {
        std::unique_lock lock(mutex_);
        // The timeout bounds only the wait for the log to close; reap() then waits for the exit
        // itself without a limit.
        if (!changed_.wait_for(lock, timeout, [&] { return logClosed_; })) return std::nullopt;
    }
    return reap();
}

bool ServiceProcess::waitForLine(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    bool found = false;
    changed_.wait_for(lock, timeout, [&] {
        found = std::ranges::any_of(lines_, [&](const std::string& line) { return line.find(text) != std::string::npos; });
        return found || logClosed_;
    });
    return found;
}

std::string ServiceProcess::logTail(std::size_t count) const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (std::size_t i = lines_.size() > count ? lines_.size() - count : 0; i < lines_.size(); ++i)
        out += lines_[i] + "\n";
    return out;
}

}  // namespace inkslate::test
