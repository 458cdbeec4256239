// The sync service under load. Simulated computers (each its own thread and kept-alive
// connection) push a small change and pull every few seconds, as the sync engine does,
// against the service on SQLite and on PostgreSQL with one and four service processes. Then
// each setup runs flat out with a few computers, beside the same rows written straight into
// the database: the limit the service should stay within 2x of.
//
// With --attack yes, the paced runs go on while clients without an account trickle heads, stall
// uploads halfway, reconnect idle connections and post 1 MiB bodies to sign-in (AttackLoad;
// INKSLATE_BENCH_FLOODERS sets how many post, 64 by default). INKSLATE_BENCH_IO_THREADS sets the
// service's network threads.
//
//   server_load_bench [--seconds S] [--interval S] [--computers N,N...] [--workers N]
//                     [--setups sqlite,postgres,postgres4] [--flat-out yes|no] [--attack yes|no]

#include "bench/server/AttackLoad.h"
#include "bench/server/DirectWriteLimit.h"
#include "bench/server/SimulatedComputer.h"
#include "server/auth/SessionTokens.h"
#include "server/config/ServiceConfig.h"
#include "server/service/SyncService.h"
#include "server/storage/PostgresDatabase.h"
#include "server/storage/SqliteDatabase.h"
#include "server/storage/SyncStore.h"
#include "tests/server/support/PostgresCluster.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace {

using namespace inkslate;
using Clock = std::chrono::steady_clock;

// What a run of the bench is made of; main overwrites the defaults from the command line.
struct Settings {
    double seconds = 20;   // each paced run
    double interval = 5;   // between a computer's syncs
    // Half of --seconds when that flag is given: --seconds 30 makes this 15.
    double flatOutSeconds = 10;
    // No flag sets this. It is also the thread count of the database-alone run, so the two rows
    // compare like with like.
    int flatOutComputers = 32;
    std::vector<int> computers{100, 1000};
    int workers = 0;  // the service's worker threads, shared out over its processes; 0 keeps the default
    std::string setups = "sqlite,postgres,postgres4";
    bool flatOut = true;
    bool attack = false;
};

// One kind of deployment to measure. With several processes, they all open the same database and
// the same folder.
struct Setup {
    std::string name;
    bool postgres = false;
    int processes = 1;
};

// One line of the final table. drive fills the rates, latencies, errors and memory, runService
// adds the times from the log, and main adds the load's label. A value that a run cannot have
// keeps its default, which print turns into a dash.
struct Row {
    std::string setup;
    std::string load;
    double commitsPerSecond = 0;
    double pullsPerSecond = 0;
    double pushP50 = 0, pushP99 = 0, pullP50 = 0, pullP99 = 0;
    // Failed rounds, not failed requests: a push that fails skips its pull and counts once.
    long errors = 0;
    double memoryMB = 0;  // the largest peak resident size of a service process
    // Inside the service, from its request log: the time a commit and a pull request took.
    double commitP99 = -1, pullRequestP99 = -1;
    std::string firstError;
};

// The 99th percentile of the times the service's request log gives for one route, or -1.
double loggedP99(const std::string& log, const std::string& route) {
    std::ifstream file(log);
    bench::Latencies times;
    // The spaces make the route match whole, so a longer path that begins the same way is not
    // counted.
    const std::string marker = " " + route + " ";
    for (std::string line; std::getline(file, line);) {
        std::size_t at = line.find(marker);
        if (at == std::string::npos || !line.ends_with("ms")) continue;
        // The number must stand right against its unit: for a line ending in " 12.5ms", atof
        // starts after the last space, reads 12.5 and stops at the letters.
        std::size_t space = line.rfind(' ');
        times.add(std::atof(line.c_str() + space + 1));
    }
    // A log that could not be opened also ends here, as the loop then reads no line.
    return times.count() == 0 ? -1 : times.percentile(0.99);
}

// A service process: runs the service on a store until SIGTERM; prints its port.
int serve(const std::string& database, const std::string& folder, int workers) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocked before the store and the service start any thread, because threads inherit the mask;
    // otherwise a signal could end the process through one of them. A SIGTERM that comes during
    // start-up stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    auto store = server::openSyncStore(database, folder);
    if (!store) {
        std::fprintf(stderr, "store: %s\n", store.error().message.c_str());
        return 1;
    }
    server::ServiceConfig config;
    // The system picks a free port, so several processes can run side by side; the parent learns
    // the number from the line printed below.
    config.port = 0;
    config.database = database;
    config.dataFolder = folder;
    if (workers > 0) {
        config.workerThreads = workers;
    }
    // The service's network threads, to see what the attack costs them.
    if (const char* io = std::getenv("INKSLATE_BENCH_IO_THREADS")) config.ioThreads = std::atoi(io);
    auto service = server::SyncService::start(config, std::shared_ptr<server::SyncStore>(std::move(*store)));
    if (!service) {
        std::fprintf(stderr, "service: %s\n", service.error().c_str());
        return 1;
    }
    std::printf("port %d\n", (*service)->port());
    // Standard output is a pipe here and therefore buffered. Without the flush the line would stay
    // in this process while it sleeps in sigwait, and startService would wait for it forever.
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    (*service)->stop();
    return 0;
}

// A plain record that owns nothing: whoever starts a service has to signal it and wait for it, as
// runService does at its end.
struct ServiceProcess {
    pid_t pid = -1;
    int port = 0;
};

// Runs this same program again with --serve and waits for its port. The child's standard output is
// a pipe back to here, so the one line it prints both says that the service is up and tells where.
// Since exec gives the child fresh memory, its peak size does not include what the bench held.
std::expected<ServiceProcess, std::string> startService(const std::string& database, const std::string& folder,
                                                        int workers) {
    int ends[2];
    if (pipe(ends) != 0) return std::unexpected("no pipe");
    pid_t pid = fork();
    if (pid < 0) return std::unexpected("cannot fork");
    if (pid == 0) {
        dup2(ends[1], STDOUT_FILENO);
        // The request log goes to a file, as a service's journal would take it.
        int log = ::open((folder + "/service.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // All processes of a setup append to this one file, so the percentiles read from it later
        // cover them together. If it cannot be opened, the log goes to the bench's own standard
        // error.
        if (log >= 0) dup2(log, STDERR_FILENO);
        close(ends[0]);
        close(ends[1]);
        std::string workersText = std::to_string(workers);
        // The argument order is what main expects after --serve: database, folder, workers.
        execl("/proc/self/exe", "server_load_bench", "--serve", database.c_str(), folder.c_str(),
              workersText.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers and the buffered output
        // copied from the parent, and the closing pipe tells the parent that nothing started.
        _exit(127);
    }
    // The parent has to give up its copy of the write end, or the read below would never see the
    // end of the pipe when the child dies before printing.
    close(ends[1]);
    std::string line;
    char c;
    while (read(ends[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(ends[0]);
    int port = 0;
    // A child that ended early leaves a line without a port. It is killed in case it still runs,
    // and waited for so that no zombie remains.
    if (std::sscanf(line.c_str(), "port %d", &port) != 1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return std::unexpected("the service did not start");
    }
    return ServiceProcess{pid, port};
}

// The memory the process holds right now. The kernel gives it in kB, so "VmRSS: 204800 kB" becomes
// 200. A process that has gone has no status file, which gives 0.
double residentMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

// The kernel keeps this high-water mark itself, so a single read at the end of a run is enough,
// provided the process has not been waited for yet.
double peakMemoryMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

// Computers that sync every `interval` seconds (or back to back when it is 0) for `seconds`.
Row drive(const std::vector<ServiceProcess>& services, const std::vector<std::string>& tokens, double interval,
          double seconds) {
    // One computer, and one thread, per token; thread k writes only to slot k of the two vectors,
    // which are read after the joins.
    const int computers = static_cast<int>(tokens.size());
    std::vector<bench::Latencies> pushes(computers), pulls(computers);
    std::atomic<long> errors = 0;
    std::mutex errorMutex;
    std::string firstError;
    // Slightly in the future, to give the threads time to come up before the first sync is due.
    const auto start = Clock::now() + std::chrono::milliseconds(200);
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int k = 0; k < computers; ++k) {
        threads.emplace_back([&, k] {
            // Each computer from an address of its own, as from outside.
            const std::string source = "127.3." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1);
            bench::SimulatedComputer computer(services[k % services.size()].port, tokens[k], 1000 + k, source);
            std::mt19937_64 random(k);
            // The first sync falls at a random point of the first interval, so that computers do
            // not all fire together: 1000 of them at 5 s make about 200 syncs a second. Seeding
            // with k repeats the same spread in every run. With interval 0 they all begin at once.
            auto next = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(interval * std::uniform_real_distribution<>(0, 1)(random)));
            while (next < end) {
                std::this_thread::sleep_until(next);
                std::string error;
                if (!computer.push(error) || !computer.pull(error)) {
                    // The increment returns the old count, so exactly one thread sees 0 and writes
                    // the text that is kept.
                    if (errors++ == 0) {
                        std::lock_guard lock(errorMutex);
                        firstError = error;
                    }
                }
                // Counted from the slot that was due, not from now, so the time a sync takes does
                // not stretch the period. A computer that fell behind drops the slots it missed:
                // due at 10 s and done at 17 s with an interval of 5, it goes on at 17, not 15.
                // With interval 0 this same step makes the syncs run back to back.
                next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
                if (next < Clock::now()) next = Clock::now();
            }
            pushes[k] = computer.pushes;
            pulls[k] = computer.pulls;
        });
    }
    for (auto& thread : threads) thread.join();
    // Syncs start within the window; the last ones may end a little after it.
    const double elapsed = std::max(seconds, std::chrono::duration<double>(Clock::now() - start).count() - interval);

    bench::Latencies allPushes, allPulls;
    for (int k = 0; k < computers; ++k) {
        allPushes.merge(pushes[k]);
        allPulls.merge(pulls[k]);
    }
    Row row;
    // The divisor is never less than the asked length. A 20 s run at interval 5 that ends after 21
    // s divides by 20; a flat-out run of 10 s that ends after 10.4 s divides by 10.4.
    row.commitsPerSecond = static_cast<double>(allPushes.count()) / elapsed;
    row.pullsPerSecond = static_cast<double>(allPulls.count()) / elapsed;
    row.pushP50 = allPushes.percentile(0.5);
    row.pushP99 = allPushes.percentile(0.99);
    row.pullP50 = allPulls.percentile(0.5);
    row.pullP99 = allPulls.percentile(0.99);
    row.errors = errors.load();
    row.firstError = firstError;
    // Read while the services still run, since their status files go when they do. This is the
    // largest process, not the sum of all.
    for (const auto& service : services) row.memoryMB = std::max(row.memoryMB, peakMemoryMB(service.pid));
    return row;
}

// A fresh database for one run: a SQLite folder, or a new database of the cluster.
struct Database {
    std::string database;  // what openSyncStore takes
    // Made for PostgreSQL too, since the service's log is written here.
    std::string folder;
    // Empty for SQLite; otherwise the name to drop once the run is over.
    std::string postgresName;
};

// The cluster is touched only for a PostgreSQL setup. The caller removes the folder and drops the
// database when it is done with them.
std::expected<Database, std::string> freshDatabase(const Setup& setup, test::PostgresCluster* cluster) {
    Database made;
    made.folder = "/tmp/inkslate-bench-XXXXXX";
    // mkdtemp writes the real name over the six X's in place, so the string holds the folder's
    // path from here on.
    if (!mkdtemp(made.folder.data())) return std::unexpected("no temporary folder");
    if (!setup.postgres) {
        made.database = "sqlite";
        return made;
    }
    auto database = cluster->newDatabase();
    if (!database) return std::unexpected(database.error());
    made.database = database->url;
    made.postgresName = database->name;
    return made;
}

// Accounts of two computers each, with a session per computer; answers the tokens.
std::expected<std::vector<std::string>, std::string> seed(const Database& database, int computers) {
    // Goes out of scope on return, so the bench keeps no store of its own open while the services
    // are measured.
    auto store = server::openSyncStore(database.database, database.folder);
    if (!store) return std::unexpected(store.error().message);
    std::vector<std::string> tokens;
    std::string account;
    for (int k = 0; k < computers; ++k) {
        // An even k makes an account and the odd one after it joins: 0 and 1 are person-0, 2 and 3
        // are person-1.
        if (k % 2 == 0) {
            auto made = (*store)->upsertAccount("https://bench.test", "person-" + std::to_string(k / 2),
                                                "person@bench.test", true, std::nullopt);
            if (!made) return std::unexpected(made.error().message);
            account = made->id;
        }
        // The store is given only the hash; the token itself goes back to the caller, which hands
        // token k to computer k.
        tokens.push_back(server::SessionTokens::newToken());
        if (auto opened = (*store)->openSession(server::SessionTokens::hash(tokens.back()), account, "bench", 0);
            !opened)
            return std::unexpected(opened.error().message);
    }
    return tokens;
}

// Upload addresses for the attack's stalled uploads, asked of the service by an account of the
// attacker's own, a hundred at a time.
std::vector<std::string> attackUploadPaths(int port, const std::string& token, int count, std::size_t size) {
    httplib::Client client("127.0.0.1", port);
    std::vector<std::string> paths;
    // Ends with enough paths or after `count` batches, so answers without any upload cannot keep
    // it going. The last batch may bring more than was asked for: a count of 150 can give 200.
    for (int batch = 0; static_cast<int>(paths.size()) < count && batch < count; ++batch) {
        nlohmann::json chunks = nlohmann::json::array();
        for (int i = 0; i < 100; ++i) {
            char digest[65];
            // Made-up digests that only have to differ from each other. In batch 2, i = 5 gives
            // hexadecimal ce (206) padded to 64 digits, and an id that ends in 205.
            std::snprintf(digest, sizeof digest, "%064x", batch * 100 + i + 1);
            char id[40];
            std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", batch * 100 + i);
            chunks.push_back({{"clientChunkId", id}, {"docId", "attack"}, {"size", size}, {"sha256", digest}});
        }
        auto answer = client.Post("/api/sync/prepare", {{"Authorization", "Bearer " + token}},
                                  nlohmann::json{{"chunks", chunks}}.dump(), "application/json");
        // No answer at all is reported as status 0. The paths gathered so far are still returned,
        // so the run goes on with fewer stalled uploads.
        if (!answer || answer->status != 200) {
            std::fprintf(stderr, "  attack: prepare answered %d %s\n", answer ? answer->status : 0,
                         answer ? answer->body.c_str() : httplib::to_string(answer.error()).c_str());
            break;
        }
        const nlohmann::json prepared = nlohmann::json::parse(answer->body);
        for (const auto& upload : prepared["uploads"]) {
            const std::string url = upload["url"];
            // Cuts off scheme and host: the search starts behind "://", so the first slash it
            // meets opens the path, and any query stays on it.
            paths.push_back(url.substr(url.find('/', url.find("://") + 3)));
        }
    }
    return paths;
}

// One run from an empty database to its row: seed, start the services, add the attack if asked,
// drive the computers, then take everything down. The order of the ending matters: memory is read
// while the processes live, the log once they have ended, and the folder goes last. The caller
// still has to set the row's load.
std::expected<Row, std::string> runService(const Setup& setup, test::PostgresCluster* cluster, int computers,
                                           double interval, double seconds, int workers, bool attack = false) {
    auto database = freshDatabase(setup, cluster);
    if (!database) return std::unexpected(database.error());
    // Under attack, one more account: the attacker's, which asks for upload addresses.
    auto tokens = seed(*database, computers + (attack ? 2 : 0));
    if (!tokens) return std::unexpected(tokens.error());
    std::string attackerToken;
    if (attack) {
        // Two extra sessions are seeded so that the last one never shares an account with a driven
        // computer: with 101 computers, number 101 would join the account of number 100, while
        // number 102 gets a new one. The resize takes both out of the paced load.
        attackerToken = tokens->back();
        tokens->resize(static_cast<std::size_t>(computers));
    }
    std::vector<ServiceProcess> services;
    for (int p = 0; p < setup.processes; ++p) {
        // Rounded up, and at least 8 for each process: 50 workers over 4 processes give 13 each,
        // 16 give 8 each. 0 is passed on and leaves the service's default.
        const int each = workers > 0 ? std::max(8, (workers + setup.processes - 1) / setup.processes) : 0;
        auto started = startService(database->database, database->folder, each);
        if (!started) return std::unexpected(started.error());
        services.push_back(*started);
    }
    std::unique_ptr<bench::AttackLoad> load;
    if (attack) {
        bench::AttackLoad::Mix mix;
        // Parts of the mix can be left out to see what each costs.
        if (const char* flooders = std::getenv("INKSLATE_BENCH_FLOODERS")) mix.flooders = std::atoi(flooders);
        // Asked for before the load begins, while the service is still idle. Both these requests
        // and the attack go to the first process only.
        auto paths = attackUploadPaths(services[0].port, attackerToken, mix.stalledUploads, mix.uploadSize);
        std::fprintf(stderr, "  attack: %zu upload addresses; building up for 12 s...\n", paths.size());
        load = std::make_unique<bench::AttackLoad>(services[0].port, mix, std::move(paths));
        // Lets the attack reach its full size, so that drive measures the service under it and not
        // during the build-up.
        std::this_thread::sleep_for(std::chrono::seconds(12));
    }
    Row row = drive(services, *tokens, interval, seconds);
    if (load) {
        load->stop();
        std::fprintf(stderr, "  attack: %ld connections reopened, %ld floods, %ld of them answered 413\n",
                     load->reopened.load(), load->floods.load(), load->floodsRefused.load());
        // drive took its reading while the attack was still going on, so the peak may have risen
        // since.
        for (const auto& service : services) row.memoryMB = std::max(row.memoryMB, peakMemoryMB(service.pid));
        // What the service keeps once the attack is over and its connections have closed.
        std::this_thread::sleep_for(std::chrono::seconds(12));
        // The first figure is the largest over all processes; the second is the first process
        // alone, the one the attack was aimed at.
        std::fprintf(stderr, "  attack: service resident %.0f MB at peak, %.0f MB 12 s after the attack\n",
                     row.memoryMB, residentMB(services[0].pid));
    }
    // SIGTERM wakes the sigwait in serve, which stops the service. Waiting for the exit closes its
    // database connections before the drop, which PostgreSQL by default refuses while any are
    // open, and lets the log be read complete.
    for (const auto& service : services) {
        kill(service.pid, SIGTERM);
        waitpid(service.pid, nullptr, 0);
    }
    if (setup.postgres) cluster->dropDatabase(database->postgresName);
    row.commitP99 = loggedP99(database->folder + "/service.log", "POST /api/sync/commit");
    row.pullRequestP99 = loggedP99(database->folder + "/service.log", "GET /api/sync/pull");
    std::error_code ignored;
    // Has to come before the folder is removed. Each run overwrites the copy, so the file ends up
    // with the log of the last one.
    if (std::getenv("INKSLATE_BENCH_KEEP_LOG"))
        std::filesystem::copy_file(database->folder + "/service.log", std::getenv("INKSLATE_BENCH_KEEP_LOG"),
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    std::filesystem::remove_all(database->folder, ignored);
    row.setup = setup.name;
    return row;
}

// The yardstick for the flat-out run: the same kind of fresh database and as many threads as it
// had computers, but no service process. Errors, memory and log times therefore keep their
// defaults.
std::expected<Row, std::string> runLimit(const Setup& setup, test::PostgresCluster* cluster, int threads,
                                         double seconds) {
    auto database = freshDatabase(setup, cluster);
    if (!database) return std::unexpected(database.error());
    // The schema, made the way the service makes it.
    if (auto store = server::openSyncStore(database->database, database->folder); !store)
        return std::unexpected(store.error().message);
    // The store opened above lived only as long as its if statement, so it has left the tables
    // behind and is gone before these connections open.
    std::unique_ptr<server::SqlDatabase> raw;
    if (setup.postgres) {
        auto opened = server::PostgresDatabase::open(database->database, threads);
        if (!opened) return std::unexpected(opened.error().message);
        raw = std::move(*opened);
    } else {
        // The file name has to be the one openSyncStore uses in this folder; under another name
        // there would be no tables to write to.
        auto opened = server::SqliteDatabase::open(database->folder + "/inkslate-sync.sqlite3", threads);
        if (!opened) return std::unexpected(opened.error().message);
        raw = std::move(*opened);
    }
    // Two threads to an account, as seed puts two computers on each: 32 threads give 16 accounts.
    // Fewer than 2 threads would leave no account to pick.
    auto result = bench::measureDirectWrites(*raw, threads, threads / 2, seconds);
    // Closes the connections before the database is dropped and its folder removed.
    raw.reset();
    if (setup.postgres) cluster->dropDatabase(database->postgresName);
    std::error_code ignored;
    std::filesystem::remove_all(database->folder, ignored);
    Row row;
    row.setup = setup.name;
    row.load = "database alone, " + std::to_string(threads) + " threads";
    row.commitsPerSecond = result.commitsPerSecond;
    row.pullsPerSecond = result.pullsPerSecond;
    row.pushP50 = result.commits.percentile(0.5);
    row.pushP99 = result.commits.percentile(0.99);
    row.pullP50 = result.pulls.percentile(0.5);
    row.pullP99 = result.pulls.percentile(0.99);
    return row;
}

// The table goes to standard output and progress to standard error, so the results can be
// redirected alone. main also calls this when a run fails, which keeps the rows measured until
// then.
void print(const std::vector<Row>& rows) {
    std::printf("\n| setup | load | commits/s | pulls/s | push p50 ms | push p99 ms | pull p50 ms | pull p99 ms | "
                "in service: commit p99 ms | pull p99 ms | errors | service peak RSS MB |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    // Negative stands for "not measured"; a true 0 is still printed as a number. The format must
    // take exactly one double.
    auto orDash = [](double value, const char* format) {
        if (value < 0) return std::string("-");
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    for (const Row& row : rows) {
        // Memory has 0, not -1, as its unset value, so it is turned into -1 here to come out as a
        // dash.
        std::printf("| %s | %s | %.0f | %.0f | %.1f | %.1f | %.1f | %.1f | %s | %s | %ld | %s |\n", row.setup.c_str(),
                    row.load.c_str(), row.commitsPerSecond, row.pullsPerSecond, row.pushP50, row.pushP99,
                    row.pullP50, row.pullP99, orDash(row.commitP99, "%.1f").c_str(),
                    orDash(row.pullRequestP99, "%.1f").c_str(), row.errors,
                    orDash(row.memoryMB > 0 ? row.memoryMB : -1, "%.0f").c_str());
    }
    for (const Row& row : rows)
        if (!row.firstError.empty())
            std::printf("first error of %s, %s: %s\n", row.setup.c_str(), row.load.c_str(), row.firstError.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before everything else, because a copy started by startService must only serve and not
    // set up a cluster and a bench of its own.
    if (argc >= 5 && std::strcmp(argv[1], "--serve") == 0) return serve(argv[2], argv[3], std::atoi(argv[4]));

    Settings settings;
    // Flags and values come in pairs. An unknown flag ends the program with 2 before anything has
    // been started.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        std::string value = argv[i + 1];
        if (flag == "--seconds") {
            settings.seconds = std::atof(value.c_str());
            settings.flatOutSeconds = settings.seconds / 2;
        } else if (flag == "--interval") {
            settings.interval = std::atof(value.c_str());
        } else if (flag == "--setups") {
            settings.setups = value;
        } else if (flag == "--attack") {
            // Only the exact word "yes" turns this on, and the same goes for --flat-out, where any
            // other value turns it off.
            settings.attack = value == "yes";
        } else if (flag == "--flat-out") {
            settings.flatOut = value == "yes";
        } else if (flag == "--workers") {
            settings.workers = std::atoi(value.c_str());
        } else if (flag == "--computers") {
            // The list replaces the defaults: --computers 50,200 makes two paced runs for each
            // setup.
            settings.computers.clear();
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ',')) settings.computers.push_back(std::atoi(item.c_str()));
        } else {
            std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    // Writing to a connection the other side has closed then fails with an error instead of ending
    // the bench. The setting passes through fork and exec, so the service processes start with it
    // too.
    signal(SIGPIPE, SIG_IGN);
    // Every connection is a descriptor here too.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // A process may raise its soft limit up to the hard one without privileges. The services
    // started later inherit the raised limit.
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    // One cluster serves all runs, each with a database of its own. It is started whatever the
    // setups are, so even --setups sqlite needs a working PostgreSQL.
    auto cluster = test::PostgresCluster::start({.durable = true, .maxConnections = 400});
    if (!cluster) {
        std::fprintf(stderr, "PostgreSQL: %s\n", cluster.error().c_str());
        return 1;
    }
    std::vector<Setup> setups;
    std::stringstream names(settings.setups);
    for (std::string name; std::getline(names, name, ',');) {
        // Setups run in the order they are named; a name that matches none of these adds nothing.
        if (name == "sqlite") setups.push_back({"SQLite", false, 1});
        if (name == "postgres") setups.push_back({"PostgreSQL, 1 process", true, 1});
        if (name == "postgres4") setups.push_back({"PostgreSQL, 4 processes", true, 4});
    }
    std::vector<Row> rows;
    for (const Setup& setup : setups) {
        for (int computers : settings.computers) {
            std::fprintf(stderr, "%s: %d computers syncing every %.0f s...\n", setup.name.c_str(), computers,
                         settings.interval);
            auto row = runService(setup, cluster->get(), computers, settings.interval, settings.seconds,
                                  settings.workers, settings.attack);
            if (!row) {
                std::fprintf(stderr, "failed: %s\n", row.error().c_str());
                print(rows);
                return 1;
            }
            row->load = std::to_string(computers) + " computers, every " +
                        std::to_string(static_cast<int>(settings.interval)) + " s" +
                        (settings.attack ? ", under attack" : "");
            rows.push_back(*row);
        }
        // Skips the database-alone run as well, since that is only there to be compared with the
        // flat-out one.
        if (!settings.flatOut) continue;
        std::fprintf(stderr, "%s: %d computers flat out...\n", setup.name.c_str(), settings.flatOutComputers);
        // Interval 0 makes the computers sync back to back. The attack is left out even with
        // --attack yes, so this row stays comparable with the database alone.
        auto flatOut = runService(setup, cluster->get(), settings.flatOutComputers, 0, settings.flatOutSeconds,
                                  settings.workers);
        if (!flatOut) {
            std::fprintf(stderr, "failed: %s\n", flatOut.error().c_str());
            print(rows);
            return 1;
        }
        flatOut->load = std::to_string(settings.flatOutComputers) + " computers, flat out";
        rows.push_back(*flatOut);
        // No service takes part in the limit, so the number of service processes does not change
        // it, and the four-process setup gets no limit row.
        if (setup.processes == 1) {
            auto limit = runLimit(setup, cluster->get(), settings.flatOutComputers, settings.flatOutSeconds);
            if (!limit) {
                std::fprintf(stderr, "failed: %s\n", limit.error().c_str());
                print(rows);
                return 1;
            }
            rows.push_back(*limit);
        }
    }
    print(rows);
    return 0;
}
