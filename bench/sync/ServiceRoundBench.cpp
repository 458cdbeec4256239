// One two-computer round: an edit typed on one computer reaches the other through a push and a
// pull, with the in-memory double and with the real sync service on SQLite as the service (at
// its own port, and behind the recording proxy the tests put in front of it).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tests/support/FakeSyncService.h"
#include "tests/support/RealSyncService.h"
#include "tests/sync/engine/LoopbackComputer.h"

namespace {

using namespace inkslate;
using inkslate::test::FakeIdentity;
using inkslate::test::LoopbackComputer;

const FakeIdentity owner{"google-bench", "bench@example.com", "Bench"};

enum Service { double_ = 0, realSQLite = 1, realSQLiteThroughProxy = 2 };

std::unique_ptr<test::SyncServiceUnderTest> startService(int which) {
    if (which == double_) return std::make_unique<test::FakeSyncService>();
    test::RunningSyncService::Options options;
    options.backend = test::StoreBackend::sqlite;
    return std::make_unique<test::RealSyncService>(options, which == realSQLiteThroughProxy);
}

const char* labels[] = {"in-memory double", "real service, SQLite", "real service, SQLite, through the tests' proxy"};

void BM_EditReachesTheOtherComputer(benchmark::State& state) {
    auto service = startService(static_cast<int>(state.range(0)));
    LoopbackComputer a{*service, owner};
    a.store.update(a.first().id, "# Groceries\n\nmilk, bread");
    a.signIn();
    LoopbackComputer b{*service, owner};
    b.signIn();
    const Uuid id = a.first().id;
    int round = 0;
    for (auto _ : state) {
        const std::string text = "# Groceries\n\nmilk, bread, round " + std::to_string(++round);
        a.store.update(id, text);
        a.sync();
        b.sync();
        if (b.store.note(id) == nullptr || b.store.note(id)->markdown != text) {
            state.SkipWithError("the edit did not arrive");
            break;
        }
    }
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_EditReachesTheOtherComputer)
    ->Arg(double_)
    ->Arg(realSQLite)
    ->Arg(realSQLiteThroughProxy)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
