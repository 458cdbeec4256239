// Sync passes over loopback: an idle pass and a pass after one edit among 1,000 notes, the first
// sync of 10,000 notes into an empty computer, and saving one dirty document among 10,000.
// Each prints its ratio to an anchor measured in the same round: the least the same job must
// touch on this machine.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/core/AnchorRatio.h"
#include "bench/core/MemoryProbe.h"
#include "platform/AtomicFile.h"
#include "sync/engine/NoteDoc.h"
#include "sync/engine/SeedDocuments.h"
#include "sync/engine/SyncDocuments.h"
#include "tests/sync/engine/LoopbackComputer.h"

namespace {

using namespace inkslate;
using inkslate::test::FakeIdentity;
using inkslate::test::FakeSyncService;
using inkslate::test::LoopbackComputer;
using inkslate::test::Route;

const FakeIdentity owner{"google-bench", "bench@example.com", "Bench"};

std::string noteText(int i) {
    std::string text = "# Note " + std::to_string(i) + "\n\n";
    while (text.size() < 1500) text += "Some words of note " + std::to_string(i) + " about the garden and the budget. ";
    return text;
}

// Bytes the computer sent to the presigned upload addresses (chunk and asset bodies).
std::size_t bytesUploaded(const FakeSyncService& service) {
    std::size_t total = 0;
    for (const auto& request : service.requests(Route::blobPut)) total += request.body.size();
    return total;
}

// Files below a folder whose change time is at or after `since`.
int filesWrittenSince(const std::filesystem::path& folder, std::filesystem::file_time_type since) {
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.last_write_time() >= since) ++count;
    }
    return count;
}

// Reads every file of a folder once: what any pass that looked at each document would cost.
void readEveryFile(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        benchmark::DoNotOptimize(bytes);
    }
}

// A computer signed in with 1,000 notes, all pushed.
struct ThousandNotes {
    ThousandNotes() {
        computer.store.update(computer.first().id, noteText(0));
        for (int i = 1; i < 1000; ++i) computer.store.appendNote(noteText(i));
        computer.signIn();
        computer.sync();  // the adoption's own local changes
        computer.store.flush();
    }
    FakeSyncService service;
    LoopbackComputer computer{service, owner};
};

void BM_IdlePassOverAThousandNotes(benchmark::State& state) {
    ThousandNotes setUp;
    auto& computer = setUp.computer;
    bench::AnchorRatio ratio;
    std::size_t sent = 0;
    for (auto _ : state) {
        setUp.service.clearRequests();
        state.SetIterationTime(ratio.round([&] { computer.sync(); }, [&] { readEveryFile(computer.syncFolder()); }));
        sent += bytesUploaded(setUp.service);
    }
    state.counters["bytes_sent"] = static_cast<double>(sent);
    state.counters["over_reading_the_sync_folder"] = ratio.median();
    if (computer.engine->lastError()) state.SkipWithError(computer.engine->lastError()->c_str());
}
BENCHMARK(BM_IdlePassOverAThousandNotes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PassAfterOneEditAmongAThousand(benchmark::State& state) {
    ThousandNotes setUp;
    auto& computer = setUp.computer;
    const Uuid edited = computer.store.notes()[500].id;
    bench::AnchorRatio ratio;
    int round = 0;
    int written = 0;
    for (auto _ : state) {
        computer.store.update(edited, noteText(500) + " edit " + std::to_string(++round));
        const auto before = std::filesystem::file_time_type::clock::now();
        state.SetIterationTime(ratio.round([&] { computer.sync(); }, [&] { computer.sync(); }));
        written = filesWrittenSince(computer.syncFolder(), before);
    }
    state.counters["sync_files_written"] = written;
    state.counters["over_an_idle_pass"] = ratio.median();
    if (computer.engine->lastError()) state.SkipWithError(computer.engine->lastError()->c_str());
}
BENCHMARK(BM_PassAfterOneEditAmongAThousand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The account's 10,000 notes stored at the service as one snapshot each, with a workspace that
// places and titles them, as a computer that synced them would have left it.
void fillAccount(FakeSyncService& service, const std::string& account, int count, std::size_t& bytes) {
    auto workspace = seedDocument(DocType::workspace);
    auto positions = requireObject(*workspace, "positions", inkslate::plait::ObjType::Map).value();
    auto titles = requireObject(*workspace, "titles", inkslate::plait::ObjType::Map).value();
    for (int i = 0; i < count; ++i) {
        const Uuid id = Uuid::random();
        auto doc = seedDocument(DocType::note);
        auto text = requireObject(*doc, "text", inkslate::plait::ObjType::Text).value();
        (void)doc->updateText(text, noteText(i));
        auto saved = doc->save();
        bytes += saved.size();
        service.addChunk(account, id.string(), "note", true, std::string(saved.begin(), saved.end()));
        char key[16];
        std::snprintf(key, sizeof key, "a%08d", i);
        (void)workspace->put(positions, id.string(), inkslate::plait::ScalarValue::String(key));
        (void)workspace->put(titles, id.string(), inkslate::plait::ScalarValue::String("Untitled " + std::to_string(i + 1)));
    }
    auto saved = workspace->save();
    bytes += saved.size();
    service.addChunk(account, "workspace", "workspace", true, std::string(saved.begin(), saved.end()));
}

void BM_FirstSyncOfTenThousandNotes(benchmark::State& state) {
    FakeSyncService service;
    std::size_t bytes = 0;
    fillAccount(service, service.accountID(owner), 10000, bytes);
    double peak = 0;
    std::size_t notes = 0;
    for (auto _ : state) {
        LoopbackComputer computer{service, owner};
        const double resident = bench::resetPeak();
        const auto start = std::chrono::steady_clock::now();
        computer.signIn(30 * 60 * 1000);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        peak = bench::peakMB() - resident;
        notes = computer.store.notes().size();
        if (computer.engine->isSyncing()) state.SkipWithError("the first pass did not end within 30 minutes");
        if (computer.engine->lastError()) state.SkipWithError(computer.engine->lastError()->c_str());
    }
    state.counters["MB_pulled"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_growth_MB"] = peak;
    state.counters["notes_adopted"] = static_cast<double>(notes);
}
BENCHMARK(BM_FirstSyncOfTenThousandNotes)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_SaveAllWithOneDirtyAmongTenThousand(benchmark::State& state) {
    inkslate::testing::TemporaryDirectory folder;
    SyncDocuments documents(folder.path() / "sync");
    for (int i = 0; i < 10000; ++i) {
        NoteDoc& note = documents.note(Uuid::random());
        (void)note.doc().updateText(note.text(), noteText(i));
    }
    documents.saveAll();
    const Uuid dirty = Uuid::parse(documents.allDocIDs()[5000]).value();
    bench::AnchorRatio ratio;
    int round = 0;
    for (auto _ : state) {
        NoteDoc& note = *documents.existingNote(dirty);
        (void)note.doc().updateText(note.text(), noteText(5000) + std::to_string(++round));
        documents.markDirty(dirty.string());
        auto bytes = note.doc().save();
        state.SetIterationTime(ratio.round([&] { documents.saveAll(); }, [&] {
            (void)AtomicFile::write(folder.path() / "anchor.plait", std::string(bytes.begin(), bytes.end()));
        }));
    }
    state.counters["over_one_atomic_write"] = ratio.median();
}
BENCHMARK(BM_SaveAllWithOneDirtyAmongTenThousand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
