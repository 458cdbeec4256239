// Commits per second: the service beside its database doing the same transaction, in one run.
// Clients commit one chunk at a time, flat out, each over a kept-alive connection to the real
// executable (`inkslate-sync-server`), two clients an account, the chunk's bytes already
// stored. Beside it the database runs the commit's own statements with the same concurrency:
// on PostgreSQL `pgbench` with a script of those statements; on SQLite one connection in a
// loop, and the same transaction from as many threads through the store's own connection
// pool, whose waiting writers share one sync. Rounds alternate database and service, so that
// other work on the machine weighs on both alike.
//
//   server_commit_bench [--seconds S] [--clients N] [--rounds R]
//                       [--setups sqlite,postgres,postgres4] [--server PATH] [--baseline PATH]
//
// --baseline names another build of the executable, measured in the same rounds.

#include "server/auth/SessionTokens.h"
#include "server/storage/PostgresDatabase.h"
#include "server/storage/SqliteDatabase.h"
#include "server/storage/SyncStore.h"
#include "tests/server/support/PostgresCluster.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace inkslate;
using Clock = std::chrono::steady_clock;
using server::SqlConnection;
using server::SqlError;
using Access = server::SqlDatabase::Access;

constexpr std::int64_t chunkSize = 300;

struct Settings {
    double seconds = 10;
    int clients = 32;
    int rounds = 3;
    std::string setups = "sqlite,postgres,postgres4";
    std::string server;    // the executable; next to this benchmark's build folder by default
    std::string baseline;  // another build of it, measured in the same rounds, for a before and after
};

std::string accountId(int account) { return "bench-account-" + std::to_string(account); }

std::string digestOf(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text.push_back(hex[byte >> 4]);
        text.push_back(hex[byte & 15]);
    }
    return text;
}

// The stored bytes every commit of an account refers to.
const std::string& chunkBytes() {
    static const std::string bytes(chunkSize, 'x');
    return bytes;
}

// One setup's database: the schema as the service makes it, the accounts with their bytes
// stored, and a session per client; answers the clients' tokens.
std::expected<std::vector<std::string>, std::string> seed(const std::string& database, const std::string& folder,
                                                          int clients) {
    auto store = server::openSyncStore(database, folder);
    if (!store) return std::unexpected(store.error().message);
    std::unique_ptr<server::SqlDatabase> raw;
    if (database == "sqlite") {
        auto opened = server::SqliteDatabase::open(folder + "/inkslate-sync.sqlite3", 1);
        if (!opened) return std::unexpected(opened.error().message);
        raw = std::move(*opened);
    } else {
        auto opened = server::PostgresDatabase::open(database, 1);
        if (!opened) return std::unexpected(opened.error().message);
        raw = std::move(*opened);
    }
    const std::string digest = digestOf(chunkBytes());
    for (int a = 0; a < (clients + 1) / 2; ++a) {
        auto made = raw->transact(Access::write, [&](SqlConnection& db) -> std::expected<void, SqlError> {
            auto account = db.run("INSERT INTO accounts (id, issuer, subject, email, email_verified)"
                                  " VALUES ($1, 'https://bench.test', $1, 'bench@bench.test', TRUE)",
                                  {accountId(a)});
            if (!account) return std::unexpected(account.error());
            auto bytes = db.run("INSERT INTO stored_bytes (account_id, sha256, size, data, created_at)"
                                " VALUES ($1, $2, $3, $4, 0)",
                                {accountId(a), digest, chunkSize, server::SqlBytes{chunkBytes()}});
            if (!bytes) return std::unexpected(bytes.error());
            return {};
        });
        if (!made) return std::unexpected(made.error().message);
    }
    std::vector<std::string> tokens;
    for (int c = 0; c < clients; ++c) {
        tokens.push_back(server::SessionTokens::newToken());
        const std::string hash = server::SessionTokens::hash(tokens.back());
        if (auto opened = (*store)->openSession(hash, accountId(c / 2), "bench", 0); !opened)
            return std::unexpected(opened.error().message);
    }
    return tokens;
}

// ---- The database alone ----

// The commit's statements as pgbench runs them, one transaction a commit, the account of
// client c being c / 2 as for the service's clients.
std::string pgbenchScript(const std::string& digest) {
    const std::string account = "'bench-account-' || (:client_id / 2)";
    std::ostringstream script;
    script << "BEGIN;\n"
           << "SELECT latest_seq + 1 AS seq FROM accounts WHERE id = " << account << " FOR NO KEY UPDATE \\gset\n"
           << "SELECT (SELECT seq FROM chunks WHERE account_id = " << account
           << " AND client_chunk_id = 'pgbench-' || :seq),"
           << " (SELECT size FROM stored_bytes WHERE account_id = " << account << " AND sha256 = '" << digest
           << "');\n"
           << "INSERT INTO chunks (account_id, seq, client_chunk_id, doc_id, doc_type, is_snapshot, sha256, size,"
           << " created_at) VALUES (" << account << ", :seq, 'pgbench-' || :seq, 'doc', 'note', FALSE, '" << digest
           << "', " << chunkSize << ", 0);\n"
           << "UPDATE accounts SET latest_seq = :seq WHERE id = " << account << ";\n"
           << "COMMIT;\n";
    return script.str();
}

std::expected<double, std::string> pgbenchRate(const std::string& url, int clients, double seconds,
                                               const std::string& folder) {
    const std::string script = folder + "/commit.sql";
    std::ofstream(script) << pgbenchScript(digestOf(chunkBytes()));
    const std::string output = folder + "/pgbench.out";
    const std::string command = "pgbench -n -M prepared -c " + std::to_string(clients) + " -j " +
                                std::to_string(std::min(clients, 8)) + " -T " +
                                std::to_string(static_cast<int>(seconds + 0.5)) + " -f '" + script + "' '" + url +
                                "' > '" + output + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream file(output);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t tps = text.find("tps = ");
    if (status != 0 || tps == std::string::npos) return std::unexpected("pgbench failed:\n" + text);
    return std::atof(text.c_str() + tps + 6);
}

// One SQLite connection committing the same transaction in a loop, as the service sets it up
// (write-ahead log, full syncs), statements prepared once.
std::expected<double, std::string> sqliteLoopRate(const std::string& path, int accounts, int round, double seconds) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return std::unexpected("cannot open " + path);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;", nullptr, nullptr,
                 nullptr);
    const char* texts[] = {
        "SELECT latest_seq FROM accounts WHERE id = ?1",
        "SELECT (SELECT seq FROM chunks WHERE account_id = ?1 AND client_chunk_id = ?2),"
        " (SELECT size FROM stored_bytes WHERE account_id = ?1 AND sha256 = ?3)",
        "INSERT INTO chunks (account_id, seq, client_chunk_id, doc_id, doc_type, is_snapshot, sha256, size,"
        " created_at) VALUES (?1, ?4, ?2, 'doc', 'note', 0, ?3, 300, 0)",
        "UPDATE accounts SET latest_seq = ?4 WHERE id = ?1",
    };
    std::vector<sqlite3_stmt*> statements;
    for (const char* text : texts) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, text, -1, &statement, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return std::unexpected(std::string("cannot prepare: ") + text);
        }
        statements.push_back(statement);
    }
    const std::string digest = digestOf(chunkBytes());
    long commits = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        const std::string account = accountId(static_cast<int>(commits % accounts));
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        std::int64_t seq = 0;
        const std::string key = "loop-" + std::to_string(round) + "-" + std::to_string(commits);
        for (std::size_t i = 0; i < statements.size(); ++i) {
            sqlite3_stmt* statement = statements[i];
            sqlite3_bind_text(statement, 1, account.c_str(), -1, SQLITE_STATIC);
            if (i == 1 || i == 2) sqlite3_bind_text(statement, 2, key.c_str(), -1, SQLITE_STATIC);
            if (i == 1 || i == 2) sqlite3_bind_text(statement, 3, digest.c_str(), -1, SQLITE_STATIC);
            if (i >= 2) sqlite3_bind_int64(statement, 4, seq);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                if (i == 0) seq = sqlite3_column_int64(statement, 0) + 1;
            }
            sqlite3_reset(statement);
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) ++commits;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
    sqlite3_close(db);
    return static_cast<double>(commits) / elapsed;
}

// The same transaction from `threads` threads through the store's own SQLite pool.
std::expected<double, std::string> sqlitePoolRate(const std::string& path, int threads, int round, double seconds) {
    auto opened = server::SqliteDatabase::open(path, threads);
    if (!opened) return std::unexpected(opened.error().message);
    server::SqlDatabase& database = **opened;
    const std::string digest = digestOf(chunkBytes());
    std::atomic<bool> stop = false;
    std::atomic<long> commits = 0;
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const std::string account = accountId(t / 2);
            for (long n = 0; !stop.load(); ++n) {
                const std::string key =
                    "pool-" + std::to_string(round) + "-" + std::to_string(t) + "-" + std::to_string(n);
                auto done = database.transact(Access::write, [&](SqlConnection& db) -> std::expected<void, SqlError> {
                    auto latest = db.run("SELECT latest_seq FROM accounts WHERE id = $1", {account});
                    if (!latest) return std::unexpected(latest.error());
                    const std::int64_t seq = latest->integer(0, 0) + 1;
                    auto known =
                        db.run("SELECT (SELECT seq FROM chunks WHERE account_id = $1 AND client_chunk_id = $2),"
                               " (SELECT size FROM stored_bytes WHERE account_id = $1 AND sha256 = $3)",
                               {account, key, digest});
                    if (!known) return std::unexpected(known.error());
                    auto inserted = db.run("INSERT INTO chunks (account_id, seq, client_chunk_id, doc_id, doc_type,"
                                           " is_snapshot, sha256, size, created_at)"
                                           " VALUES ($1, $2, $3, 'doc', 'note', FALSE, $4, 300, 0)",
                                           {account, seq, key, digest});
                    if (!inserted) return std::unexpected(inserted.error());
                    auto updated = db.run("UPDATE accounts SET latest_seq = $2 WHERE id = $1", {account, seq});
                    if (!updated) return std::unexpected(updated.error());
                    return {};
                });
                if (done) ++commits;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& worker : workers) worker.join();
    return static_cast<double>(commits.load()) / std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- The service ----

struct ServiceProcess {
    pid_t pid = -1;
    int port = 0;
};

std::expected<ServiceProcess, std::string> startService(const std::string& executable, const std::string& database,
                                                        const std::string& folder, int index) {
    const std::string log = folder + "/service-" + std::to_string(index) + ".log";
    std::filesystem::remove(log);
    const pid_t pid = fork();
    if (pid < 0) return std::unexpected("cannot fork");
    if (pid == 0) {
        // The request log goes to a file, as a journal would take it.
        if (!std::freopen(log.c_str(), "w", stderr)) _exit(126);
        ::unsetenv("CREDENTIALS_DIRECTORY");
        execl(executable.c_str(), executable.c_str(), "--listen", "127.0.0.1", "--port", "0", "--database",
              database.c_str(), "--data-folder", folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Up once it says where it listens.
    for (int attempt = 0; attempt < 600; ++attempt) {
        std::ifstream file(log);
        for (std::string line; std::getline(file, line);) {
            const std::size_t at = line.find("listening on 127.0.0.1:");
            if (at != std::string::npos) return ServiceProcess{pid, std::atoi(line.c_str() + at + 23)};
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) return std::unexpected("the service ended at start; see " + log);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::unexpected("the service did not start; see " + log);
}

// CPU seconds a process has used, user and system.
double cpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::atof(field.c_str());
        if (index == 15) break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct ServiceResult {
    double commitsPerSecond = 0;
    double cpuMicrosecondsPerCommit = 0;
    long errors = 0;
    std::string firstError;
};

ServiceResult serviceRate(const std::vector<ServiceProcess>& services, const std::vector<std::string>& tokens,
                          double seconds, int round) {
    const std::string digest = digestOf(chunkBytes());
    std::atomic<bool> stop = false;
    std::atomic<long> commits = 0, errors = 0;
    std::mutex errorMutex;
    std::string firstError;
    std::vector<std::thread> clients;
    double cpuBefore = 0;
    for (const auto& service : services) cpuBefore += cpuSeconds(service.pid);
    const auto start = Clock::now();
    for (std::size_t c = 0; c < tokens.size(); ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", services[c % services.size()].port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);  // as the app's HTTP connections do
            const httplib::Headers headers{{"Authorization", "Bearer " + tokens[c]}};
            for (std::uint64_t n = 0; !stop.load(); ++n) {
                char id[37];
                std::snprintf(id, sizeof id, "%08x-%04x-4000-8000-%012llx", static_cast<unsigned>(c),
                              static_cast<unsigned>(round), static_cast<unsigned long long>(n));
                const nlohmann::json body{{"chunks",
                                           {{{"clientChunkId", id},
                                             {"docId", "doc"},
                                             {"docType", "note"},
                                             {"isSnapshot", false},
                                             {"size", chunkSize},
                                             {"sha256", digest}}}}};
                auto answer = client.Post("/api/sync/commit", headers, body.dump(), "application/json");
                if (answer && answer->status == 200) {
                    ++commits;
                } else if (errors++ == 0) {
                    std::lock_guard lock(errorMutex);
                    firstError = answer ? std::to_string(answer->status) + " " + answer->body
                                        : httplib::to_string(answer.error());
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& client : clients) client.join();
    double cpuAfter = 0;
    for (const auto& service : services) cpuAfter += cpuSeconds(service.pid);
    ServiceResult result;
    result.commitsPerSecond =
        static_cast<double>(commits.load()) / std::chrono::duration<double>(Clock::now() - start).count();
    result.cpuMicrosecondsPerCommit = commits.load() > 0 ? (cpuAfter - cpuBefore) * 1e6 / commits.load() : 0;
    result.errors = errors.load();
    result.firstError = firstError;
    return result;
}

// ---- The runs ----

struct Setup {
    std::string name;
    bool postgres = false;
    int processes = 1;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string figures(const std::vector<double>& values) {
    std::string text;
    for (double value : values) text += (text.empty() ? "" : ", ") + std::to_string(static_cast<long>(value + 0.5));
    return text;
}

int runSetup(const Setup& setup, const Settings& settings, test::PostgresCluster* cluster) {
    std::string folder = "/tmp/inkslate-commit-bench-XXXXXX";
    if (!mkdtemp(folder.data())) return 1;
    std::string database = "sqlite";
    std::string postgresName;
    if (setup.postgres) {
        auto made = cluster->newDatabase();
        if (!made) {
            std::fprintf(stderr, "%s\n", made.error().c_str());
            return 1;
        }
        database = made->url;
        postgresName = made->name;
    }
    auto tokens = seed(database, folder, settings.clients);
    if (!tokens) {
        std::fprintf(stderr, "seed: %s\n", tokens.error().c_str());
        return 1;
    }

    // The executable measured, and the one it is compared with when given.
    std::vector<std::string> executables{settings.server};
    if (!settings.baseline.empty()) executables.push_back(settings.baseline);
    struct Measured {
        std::vector<double> rates, cpu;
        long errors = 0;
        std::string firstError;
    };
    std::vector<Measured> measured(executables.size());
    std::vector<double> loop, pool, alone;
    for (int round = 0; round < settings.rounds; ++round) {
        std::fprintf(stderr, "%s, round %d...\n", setup.name.c_str(), round + 1);
        if (setup.postgres) {
            auto rate = pgbenchRate(database, settings.clients, settings.seconds, folder);
            if (!rate) {
                std::fprintf(stderr, "%s\n", rate.error().c_str());
                return 1;
            }
            alone.push_back(*rate);
        } else {
            const std::string path = folder + "/inkslate-sync.sqlite3";
            auto one = sqliteLoopRate(path, (settings.clients + 1) / 2, round, settings.seconds / 2);
            auto many = sqlitePoolRate(path, settings.clients, round, settings.seconds / 2);
            if (!one || !many) {
                std::fprintf(stderr, "%s\n", (!one ? one.error() : many.error()).c_str());
                return 1;
            }
            loop.push_back(*one);
            pool.push_back(*many);
            alone.push_back(std::max(*one, *many));
        }
        for (std::size_t e = 0; e < executables.size(); ++e) {
            std::vector<ServiceProcess> services;
            for (int p = 0; p < setup.processes; ++p) {
                auto started = startService(executables[e], database, folder, p);
                if (!started) {
                    std::fprintf(stderr, "%s\n", started.error().c_str());
                    for (const auto& running : services) kill(running.pid, SIGKILL);
                    return 1;
                }
                services.push_back(*started);
            }
            auto result = serviceRate(services, *tokens, settings.seconds,
                                      round * static_cast<int>(executables.size()) + static_cast<int>(e));
            for (const auto& running : services) {
                kill(running.pid, SIGTERM);
                waitpid(running.pid, nullptr, 0);
            }
            measured[e].rates.push_back(result.commitsPerSecond);
            measured[e].cpu.push_back(result.cpuMicrosecondsPerCommit);
            measured[e].errors += result.errors;
            if (measured[e].firstError.empty()) measured[e].firstError = result.firstError;
        }
    }
    if (setup.postgres) cluster->dropDatabase(postgresName);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    const double databaseRate = median(alone);
    std::string databaseText = setup.postgres ? "pgbench: " + figures(alone)
                                              : "loop: " + figures(loop) + "; " + std::to_string(settings.clients) +
                                                    " threads through the store's pool: " + figures(pool);
    for (std::size_t e = 0; e < executables.size(); ++e) {
        const double serviceRate = median(measured[e].rates);
        std::printf("| %s%s | %.0f (%s) | %.0f (%s) | %.2fx | %.0f | %ld |\n", setup.name.c_str(),
                    e == 0 ? "" : " (baseline)", databaseRate, databaseText.c_str(), serviceRate,
                    figures(measured[e].rates).c_str(), serviceRate > 0 ? databaseRate / serviceRate : 0.0,
                    median(measured[e].cpu), measured[e].errors);
        if (!measured[e].firstError.empty()) std::printf("first error: %s\n", measured[e].firstError.c_str());
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--seconds")
            settings.seconds = std::atof(value.c_str());
        else if (flag == "--clients")
            settings.clients = std::max(1, std::atoi(value.c_str()));
        else if (flag == "--rounds")
            settings.rounds = std::max(1, std::atoi(value.c_str()));
        else if (flag == "--setups")
            settings.setups = value;
        else if (flag == "--server")
            settings.server = value;
        else if (flag == "--baseline")
            settings.baseline = value;
        else {
            std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    if (settings.server.empty()) {
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        settings.server = (self.parent_path().parent_path().parent_path() / "server" / "inkslate-sync-server").string();
    }
    if (!std::filesystem::exists(settings.server)) {
        std::fprintf(stderr, "no service at %s (--server PATH)\n", settings.server.c_str());
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);

    std::vector<Setup> setups;
    std::stringstream names(settings.setups);
    for (std::string name; std::getline(names, name, ',');) {
        if (name == "sqlite") setups.push_back({"SQLite", false, 1});
        if (name == "postgres") setups.push_back({"PostgreSQL, 1 process", true, 1});
        if (name == "postgres4") setups.push_back({"PostgreSQL, 4 processes", true, 4});
    }
    std::unique_ptr<test::PostgresCluster> cluster;
    if (std::ranges::any_of(setups, [](const Setup& setup) { return setup.postgres; })) {
        auto started = test::PostgresCluster::start({.durable = true, .maxConnections = 400});
        if (!started) {
            std::fprintf(stderr, "PostgreSQL: %s\n", started.error().c_str());
            return 1;
        }
        cluster = std::move(*started);
    }
    std::printf("%d clients committing one chunk at a time, %.0f s a run, median of %d rounds\n\n"
                "| setup | database alone, commits/s (each round) | service, commits/s (each round) | "
                "database / service | service CPU µs a commit | failed requests |\n|---|---|---|---|---|---|\n",
                settings.clients, settings.seconds, settings.rounds);
    std::fflush(stdout);
    for (const Setup& setup : setups)
        if (int failed = runSetup(setup, settings, cluster.get()); failed != 0) return failed;
    return 0;
}
