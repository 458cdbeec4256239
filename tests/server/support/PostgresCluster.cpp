/*
 * Runs a throwaway PostgreSQL server by starting its command-line programs as child processes and
 * by sending SQL through libpq. start() finds the binaries, clears leftovers, makes a folder, runs
 * initdb, appends settings and then calls resume(); the destructor undoes this. The folder ties
 * the parts together: data, socket, logs and the creator's process id lie in it, and url() points
 * libpq at it. running_ decides whether stop(), resume() and the destructor call pg_ctl at all.
 * run() needs bin_ and folder_ to be set first.
 */
#include "tests/server/support/PostgresCluster.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

// POSIX leaves this declaration to the program; run() passes it on so that the children get this
// process's environment.
extern char** environ;

namespace inkslate::test {

namespace {

namespace fs = std::filesystem;

// The newest PostgreSQL whose server binaries are installed (Debian keeps them per version).
std::string findBinaries() {
    // Version 15 is taken at once when it is present. The scan for the highest number runs only
    // without it, so 14 and 16 side by side give 16.
    if (fs::exists("/usr/lib/postgresql/15/bin/initdb")) return "/usr/lib/postgresql/15/bin";
    std::string best;
    int bestVersion = -1;
    // With an error code, a missing folder gives an empty loop instead of an exception. The result
    // then stays empty, which start() reports as no server installed.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string name = entry.path().filename().string();
        // Versions are compared as numbers, since as text "9" would sort after "16". A name that
        // is no number counts as 0 and gives way to any higher version that has initdb.
        int version = std::atoi(name.c_str());
        if (version > bestVersion && fs::exists(entry.path() / "bin" / "initdb")) {
            bestVersion = version;
            best = (entry.path() / "bin").string();
        }
    }
    return best;
}

std::string runuserPath() {
    for (const char* path : {"/usr/sbin/runuser", "/sbin/runuser", "/usr/bin/runuser"})
        if (access(path, X_OK) == 0) return path;
    return "runuser";
}

// Turns "/tmp/x" into "%2Ftmp%2Fx". The loop variable is an unsigned char because isalnum is
// undefined for negative values, and the buffer holds the percent sign, two digits and the closing
// zero.
std::string percentEncoded(const std::string& text) {
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            encoded.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    return encoded;
}

// start() names its folders with this prefix and removeAbandoned() finds them by it, so both must
// keep using the same one.
constexpr const char* folderPrefix = "inkslate-pg-";

}  // namespace

// A test process killed before its destructor ran (a time-out, a crash) leaves its server
// running; the next cluster stops and removes those whose process is gone.
void PostgresCluster::removeAbandoned(const std::string& bin) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/tmp", error)) {
        if (!entry.path().filename().string().starts_with(folderPrefix)) continue;
        std::ifstream creatorFile(entry.path() / "creator");
        pid_t creator = 0;
        // Only ESRCH proves that the creator is gone; signal 0 merely probes. EPERM means that the
        // process exists under another user, so its folder stays. A folder whose creator file is
        // absent or unreadable is skipped too, as it may belong to a cluster that is just being
        // made. Numbers of 0 and below are ruled out because kill() takes them for process groups.
        if (!(creatorFile >> creator) || creator <= 0 || kill(creator, 0) == 0 || errno != ESRCH) continue;
        PostgresCluster abandoned;
        abandoned.bin_ = bin;
        abandoned.folder_ = entry.path().string();
        // The server keeps this file while it runs, but a crash can leave it behind. The
        // destructor ignores a failed stop, so a stale file does not keep the folder from being
        // removed.
        abandoned.running_ = fs::exists(entry.path() / "data" / "postmaster.pid");
        // Its destructor stops the server and removes the folder.
    }
}

std::expected<std::unique_ptr<PostgresCluster>, std::string> PostgresCluster::start(Options options) {
    // Owned from the first line, so an early return below runs the destructor, which removes the
    // folder once folder_ is set. The constructor is private, which rules out make_unique.
    std::unique_ptr<PostgresCluster> cluster(new PostgresCluster());
    cluster->bin_ = findBinaries();
    if (cluster->bin_.empty())
        return std::unexpected("no PostgreSQL server is installed (initdb not found under /usr/lib/postgresql)");
    removeAbandoned(cluster->bin_);

    // /tmp, not $TMPDIR: the socket's path must stay short and the postgres user must reach it.
    std::string folder = std::string("/tmp/") + folderPrefix + "XXXXXX";
    // mkdtemp replaces the X's in place and gives access to the current user only, which is why
    // root has to hand the folder over below.
    if (!mkdtemp(folder.data())) return std::unexpected("cannot make a folder for PostgreSQL in /tmp");
    cluster->folder_ = folder;
    // Written before initdb runs, so that a process killed from here on leaves a folder that
    // removeAbandoned() can judge.
    std::ofstream(folder + "/creator") << getpid() << "\n";
    if (geteuid() == 0) {
        const passwd* user = getpwnam("postgres");
        if (!user) return std::unexpected("running as root, but there is no postgres user to run PostgreSQL as");
        if (chown(folder.c_str(), user->pw_uid, user->pw_gid) != 0)
            return std::unexpected("cannot hand " + folder + " to the postgres user");
    }

    const std::string data = folder + "/data";
    // The user name and the trust method must match url(), which names postgres and carries no
    // password.
    if (auto made = cluster->run("initdb", {"-D", data, "-U", "postgres", "-A", "trust", "-E", "UTF8",
                                            "--locale=C", "--no-sync", "--no-instructions"});
        !made)
        return std::unexpected("initdb failed: " + made.error());

    // Appended because PostgreSQL uses the last value of a repeated setting, so these lines win
    // over those that initdb wrote.
    std::ofstream settings(data + "/postgresql.conf", std::ios::app);
    settings << "\nlisten_addresses = ''\n"
             << "unix_socket_directories = '" << folder << "'\n"
             << "max_connections = " << options.maxConnections << "\n";
    if (!options.durable) settings << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n";
    // Closed before the check, since a failed write may show only when the buffer is flushed, and
    // the server must find the whole file.
    settings.close();
    if (!settings) return std::unexpected("cannot write the cluster's settings");

    if (auto started = cluster->resume(); !started) return std::unexpected(started.error());
    return cluster;
}

// Threads that race for the first call wait for one start(), and its outcome stays in the static,
// which is why a failure repeats. The pointer is borrowed; the static keeps ownership.
std::expected<PostgresCluster*, std::string> PostgresCluster::shared() {
    static std::once_flag once;
    static std::expected<std::unique_ptr<PostgresCluster>, std::string> cluster =
        std::unexpected(std::string("not started"));
    std::call_once(once, [] { cluster = start(); });
    if (!cluster) return std::unexpected(cluster.error());
    return cluster->get();
}

PostgresCluster::~PostgresCluster() {
    // An immediate stop skips the orderly shutdown, which is enough for data about to be deleted.
    // Waiting with -w keeps the server from still using the folder while it is removed.
    if (running_) (void)run("pg_ctl", {"-D", folder_ + "/data", "-m", "immediate", "-w", "-s", "stop"});
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

std::expected<void, std::string> PostgresCluster::resume() {
    if (running_) return {};
    // With -w, pg_ctl returns once the server is ready or 60 seconds have passed, so callers can
    // connect right away. running_ changes only on success, so a failed start can be tried again.
    if (auto started = run("pg_ctl", {"-D", folder_ + "/data", "-l", folder_ + "/server.log", "-w", "-t", "60",
                                      "-s", "start"});
        !started)
        return std::unexpected("PostgreSQL did not start: " + started.error() + "\n" + logTail());
    running_ = true;
    return {};
}

std::expected<void, std::string> PostgresCluster::stop() {
    if (!running_) return {};
    // A fast stop disconnects clients and shuts down in order, so the data is ready for resume().
    // On failure running_ stays true, and the destructor still tries to stop the server.
    if (auto stopped = run("pg_ctl", {"-D", folder_ + "/data", "-m", "fast", "-w", "-s", "stop"}); !stopped)
        return std::unexpected("PostgreSQL did not stop: " + stopped.error());
    running_ = false;
    return {};
}

std::string PostgresCluster::url(const std::string& database) const {
    return "postgresql://postgres@/" + percentEncoded(database) + "?host=" + percentEncoded(folder_);
}

std::expected<PostgresCluster::Database, std::string> PostgresCluster::newDatabase() {
    Database database;
    // In process 4321 the first name is test_4321_1. The counter is atomic, so threads get
    // different names, and letters, digits and underscores need no quoting in the statement below.
    database.name = "test_" + std::to_string(getpid()) + "_" + std::to_string(++counter_);
    if (auto made = execute("postgres", "CREATE DATABASE " + database.name); !made) return std::unexpected(made.error());
    database.url = url(database.name);
    return database;
}

void PostgresCluster::dropDatabase(const std::string& name) {
    // Connects to the postgres database because a session cannot drop the one it is in. This is
    // best effort: failures are not reported.
    PGconn* connection = PQconnectdb(url("postgres").c_str());
    if (PQstatus(connection) == CONNECTION_OK) {
        if (char* quoted = PQescapeIdentifier(connection, name.c_str(), name.size())) {
            PQclear(PQexec(connection, ("DROP DATABASE IF EXISTS " + std::string(quoted) + " WITH (FORCE)").c_str()));
            PQfreemem(quoted);
        }
    }
    PQfinish(connection);
}

std::expected<void, std::string> PostgresCluster::execute(const std::string& database, const std::string& sql) {
    PGconn* connection = PQconnectdb(url(database).c_str());
    std::string error;
    if (PQstatus(connection) != CONNECTION_OK) {
        // The message is copied, since libpq frees its own text in PQfinish. That call is due even
        // when connecting failed.
        error = PQerrorMessage(connection);
    } else {
        PGresult* result = PQexec(connection, sql.c_str());
        if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK)
            error = PQresultErrorMessage(result);
        PQclear(result);
    }
    PQfinish(connection);
    if (!error.empty()) return std::unexpected(error);
    return {};
}

// Runs one of the PostgreSQL programs, as the postgres user when this process is root, with
// its output appended to the folder's command log.
std::expected<void, std::string> PostgresCluster::run(const std::string& program,
                                                      const std::vector<std::string>& arguments) {
    std::vector<std::string> argv;
    // The double dash ends runuser's own options, so that arguments such as -D reach the
    // PostgreSQL program.
    if (geteuid() == 0) argv = {runuserPath(), "-u", "postgres", "--"};
    argv.push_back(bin_ + "/" + program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The pointers are taken only when argv is complete, because growing it could move the
    // strings. The list must end with a null pointer.
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    const std::string log = folder_ + "/commands.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    // The actions run in the order they were added, so standard output must already point to the
    // log when it is copied to standard error.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The postgres user may not be allowed into this process's working folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of leaving it in errno.
    if (spawned != 0) return std::unexpected("cannot run " + argv[0] + ": " + std::strerror(spawned));
    int status = 0;
    // A signal can interrupt the wait. Without the retry, status would still be 0 and a program
    // that is still running would pass for a success.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream file(log);
        std::stringstream text;
        text << file.rdbuf();
        std::string output = text.str();
        // Keeps the end, where the failure is likeliest to be: of 5000 characters, the last 2000
        // from offset 3000. Earlier commands append to the same log, so their output can appear as
        // well.
        if (output.size() > 2000) output = output.substr(output.size() - 2000);
        return std::unexpected(program + " exited with status " + std::to_string(WEXITSTATUS(status)) + ":\n" +
                               output);
    }
    return {};
}

std::string PostgresCluster::logTail() const {
    // pg_ctl writes this log on behalf of resume(). If it does not exist yet, the answer is an
    // empty string.
    std::ifstream file(folder_ + "/server.log");
    std::stringstream text;
    text << file.rdbuf();
    std::string output = text.str();
    return output.size() > 2000 ? output.substr(output.size() - 2000) : output;
}

}  // namespace inkslate::test
