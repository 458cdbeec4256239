// Several service processes on one PostgreSQL database act as one service: numbers, sessions
// and the key that signs transfer addresses live in the database, never in a process.

#include "tests/server/crash/ChunkLedger.h"
#include "tests/server/crash/ServiceDeployment.h"
#include "tests/server/crash/SyncComputer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace inkslate::test {
namespace {

class ServiceProcessesTest : public ::testing::Test {
protected:
    // Starts `count` processes on one new PostgreSQL database; skips where none can run.
    void startProcesses(int count) {
        auto made = ServiceDeployment::make("postgres");
        if (!made) GTEST_SKIP() << made.error();
        deployment = std::move(*made);
        for (int i = 0; i < count; ++i) {
            auto process = deployment->startProcess();
            ASSERT_TRUE(process) << process.error();
            ports.push_back((*process)->port());
            processes.push_back(std::move(*process));
        }
    }

    std::unique_ptr<ServiceDeployment> deployment;
    std::vector<std::unique_ptr<ServiceProcess>> processes;
    std::vector<int> ports;
};

TEST_F(ServiceProcessesTest, ComputersCommittingThroughDifferentProcessesGetEachNumberOnce) {
    startProcesses(3);
    if (IsSkipped() || HasFatalFailure()) return;
    const std::uint64_t seed = std::random_device{}();
    ChunkLedger ledger(seed);
    std::mt19937_64 random(seed);

    // Each computer's requests go round the processes from a different one, so its sign-in,
    // prepare, upload and commit of one batch are mostly answered by different processes.
    const std::vector<std::string> people{"ada", "grace"};
    constexpr int computersEach = 4;
    constexpr int batchesEach = 12;
    std::mutex mutex;
    std::vector<std::string> failures;
    std::map<std::string, std::string> tokens;
    std::vector<std::thread> computers;
    for (const std::string& person : people) {
        for (int computer = 0; computer < computersEach; ++computer) {
            computers.emplace_back([&, person, computer, seed = random()] {
                std::mt19937_64 ownRandom(seed);
                SyncComputer client(ports, static_cast<std::size_t>(computer));
                auto failed = [&](const std::string& why) {
                    std::lock_guard lock(mutex);
                    failures.push_back(person + " " + std::to_string(computer) + ": " + why);
                };
                if (auto signedIn = client.signIn(deployment->provider(), ServiceDeployment::clientId, person);
                    !signedIn)
                    return failed(signedIn.error().describe());
                {
                    std::lock_guard lock(mutex);
                    tokens[person] = client.token();
                }
                const std::string docId = person + "-note-" + std::to_string(computer);
                for (int i = 0; i < batchesEach; ++i) {
                    std::vector<ChunkToPush> batch;
                    for (std::uint64_t n = 0, size = 1 + ownRandom() % 3; n < size; ++n)
                        batch.push_back(ledger.newChunk(person, docId));
                    auto seqs = client.push(batch);
                    if (!seqs) return failed(seqs.error().describe());
                    ledger.answered(person, batch, *seqs);
                }
            });
        }
    }
    for (std::thread& computer : computers) computer.join();
    ASSERT_TRUE(failures.empty()) << failures.front();

    for (const std::string& person : people) {
        std::vector<PulledChunk> first;
        for (std::size_t process = 0; process < ports.size(); ++process) {
            SyncComputer reader({ports[process]});
            reader.useToken(tokens[person]);
            auto pulled = reader.pullAll(25);
            ASSERT_TRUE(pulled) << pulled.error().describe();
            const auto faults = ledger.faults(person, *pulled, true);
            EXPECT_TRUE(faults.empty()) << person << " through process " << process << ", seed " << seed << ": "
                                        << faults.size() << " faults, first " << faults.front();
            if (process == 0) {
                first = *pulled;
                continue;
            }
            ASSERT_EQ(pulled->size(), first.size()) << "process " << process;
            for (std::size_t i = 0; i < first.size(); ++i) {
                EXPECT_EQ((*pulled)[i].seq, first[i].seq);
                EXPECT_EQ((*pulled)[i].sha256, first[i].sha256);
            }
        }
        std::printf("[ processes ] %zu processes: %s's %d computers committed %zu chunks, numbered 1 to %lld\n",
                    ports.size(), person.c_str(), computersEach, first.size(),
                    static_cast<long long>(first.empty() ? 0 : first.back().seq));
    }
}

TEST_F(ServiceProcessesTest, SessionsAndTransferAddressesOfOneProcessServeOnAnother) {
    startProcesses(2);
    if (IsSkipped() || HasFatalFailure()) return;
    ChunkLedger ledger(7);
    const std::vector<ChunkToPush> chunk{ledger.newChunk("ada", "note")};

    // Requests alternate: sign-in on the first process, prepare on the second (which signs the
    // upload address), upload on the first, commit on the second.
    SyncComputer computer(ports);
    ASSERT_TRUE(computer.signIn(deployment->provider(), ServiceDeployment::clientId, "ada"));
    auto seqs = computer.push(chunk);
    ASSERT_TRUE(seqs) << seqs.error().describe();
    ledger.answered("ada", chunk, *seqs);

    // Pull on the first (which signs the download address), download from the second.
    auto pulled = computer.pullAll(10);
    ASSERT_TRUE(pulled) << pulled.error().describe();
    EXPECT_EQ(ledger.faults("ada", *pulled, true), std::vector<std::string>{});

    // Signing out on one process ends the session on the other.
    SyncComputer onFirst({ports[0]});
    SyncComputer onSecond({ports[1]});
    onFirst.useToken(computer.token());
    onSecond.useToken(computer.token());
    ASSERT_TRUE(onSecond.signOut());
    auto refused = onFirst.pullAll(10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 401);
}

}  // namespace
}  // namespace inkslate::test
