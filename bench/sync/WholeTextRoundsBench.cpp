// Rounds of whole-text pastes of a note of 1 MB between two computers, as a user who keeps one
// big note in sync leaves them. First, a relaunch of the receiving computer after 25 rounds, with
// nothing to receive: its note's document file holds what the rounds left (a whole save, and
// any changes appended since that were not yet worth one). Each launch prints its wall time until the engine is idle and the process's CPU time
// meanwhile, then a line typed on the other computer right after the launch and one more later,
// each timed until the receiver's pass ends, and beside them the CPU time of loading the file in
// the document engine alone. Second, the sending computer alone, pasting the note
// reworded 25 times: each round prints its resident size and heap once the pass handed freed
// heap back, beside what the service keeps of the pushed chunks (it lives in this process too)
// and the heap that the same history holds once loaded from the note's file into a document of
// its own: what the document itself must keep. Last, the receiver's steps of one such round
// (intake, text reads, join, the changes a save appends and a push sends, a whole save), each
// timed alone in a document with ten rounds of history.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <QThreadPool>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/core/MemoryProbe.h"
#include "plait/document.h"
#include "sync/engine/MappingThreshold.h"
#include "sync/engine/NoteDoc.h"
#include "sync/engine/SeedDocuments.h"
#include "sync/engine/WholeSaveSize.h"
#include "tests/support/MegabyteMarkdown.h"
#include "tests/sync/engine/LoopbackComputer.h"

namespace {

using namespace inkslate;
using Clock = std::chrono::steady_clock;
using inkslate::test::FakeIdentity;
using inkslate::test::FakeSyncService;
using inkslate::test::LoopbackComputer;

const FakeIdentity owner{"google-bench", "bench@example.com", "Bench"};
constexpr qint64 passLimitMs = 30 * 60 * 1000;
constexpr int rounds = 25;

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }


// One pass to its end, and the freed heap it hands back on a pool thread afterwards.
void runPass(LoopbackComputer& computer) {
    computer.engine->syncNow();
    computer.settle(passLimitMs);
    QThreadPool::globalInstance()->waitForDone();
    if (computer.engine->isSyncing()) throw std::runtime_error("a pass did not end within 30 minutes");
}

// The note reworded throughout: every round swaps the words the last round put in.
std::string reworded(std::string text, int round) {
    static const std::vector<std::pair<std::string, std::string>> words = {
        {"basil", "rosemary"}, {"needs paint", "wants a coat"}, {"beside the tomatoes", "by the beans"}, {"then check the soil", "then feel the soil"}};
    for (const auto& [mine, theirs] : words) {
        const std::string& from = round % 2 ? mine : theirs;
        const std::string& to = round % 2 ? theirs : mine;
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    }
    return text;
}

// Whether a document file holds changes appended after its whole save.
bool holdsAppendedChanges(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return wholeSaveSize(bytes) != std::optional<std::uint64_t>(bytes.size());
}

// The receiver quits and launches again over the same folders, and runs its first pass.
void relaunch(LoopbackComputer& computer) {
    computer.engine->stop();
    computer.engine.reset();
    computer.engine = std::make_unique<SyncEngine>(computer.store, computer.syncFolder(), computer.clock);
    computer.engine->setHost(&computer.host);
    computer.engine->start(computer.api, computer.service_.accountID(computer.identity_));
    computer.settle(passLimitMs);
    QThreadPool::globalInstance()->waitForDone();
}

// A line typed on the writer reaches the reader: the seconds of the reader's pass.
double lineArrives(LoopbackComputer& writer, LoopbackComputer& reader, const Uuid& id, const std::string& line) {
    std::string text = writer.store.note(id)->markdown;
    text.insert(text.find('\n', text.size() / 2) + 1, line + "\n");
    writer.store.update(id, text);
    runPass(writer);
    const auto start = Clock::now();
    runPass(reader);
    const double took = seconds(Clock::now() - start);
    if (reader.store.note(id)->markdown != text) throw std::runtime_error("the reader's note differs from the writer's");
    return took;
}

void BM_LaunchAfterWholeTextRounds(benchmark::State& state) {
    FakeSyncService service;
    LoopbackComputer writer{service, owner};
    LoopbackComputer reader{service, owner};
    writer.signIn();
    reader.signIn();
    const Uuid id = writer.first().id;
    writer.store.update(id, test::megabyteMarkdown(0));
    runPass(writer);
    runPass(reader);
    for (int round = 1; round <= rounds; ++round) {
        writer.store.update(id, reworded(writer.store.note(id)->markdown, round));
        runPass(writer);
        runPass(reader);
    }
    reader.store.flush();
    const std::filesystem::path file = reader.syncFolder() / "notes" / (id.string() + ".plait");
    int launch = 0;
    std::vector<double> idle, cpu, first, later;
    for (auto _ : state) {
        const bool appended = holdsAppendedChanges(file);
        const auto size = std::filesystem::file_size(file);
        // The document engine's share: loading the file alone, as the sync engine loads it.
        double loadCpu = bench::cpuSeconds();
        {
            const MappingThreshold::Raised slabsFromTheHeap;
            std::ifstream in(file, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            auto loaded = inkslate::plait::Document::load(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            benchmark::DoNotOptimize(loaded);
        }
        loadCpu = bench::cpuSeconds() - loadCpu;
        malloc_trim(0);
        const double cpuBefore = bench::cpuSeconds();
        const auto start = Clock::now();
        relaunch(reader);
        idle.push_back(seconds(Clock::now() - start));
        cpu.push_back(bench::cpuSeconds() - cpuBefore);
        first.push_back(lineArrives(writer, reader, id, "A line typed right after launch " + std::to_string(++launch)));
        later.push_back(lineArrives(writer, reader, id, "A later line " + std::to_string(launch)));
        state.SetIterationTime(idle.back());
        std::fprintf(stderr,
                     "launch %d over a %.2f MB file (%s, which the engine alone loads in %.2f s of CPU): idle after %.2f s, CPU "
                     "%.2f s; first line after launch %.2f s, a later one %.2f s\n",
                     launch, static_cast<double>(size) / 1e6, appended ? "a whole save and appended changes" : "one whole save",
                     loadCpu, idle.back(), cpu.back(), first.back(), later.back());
        if (reader.engine->lastError()) state.SkipWithError(reader.engine->lastError()->c_str());
    }
    state.counters["first_launch_idle_s"] = idle.front();
    state.counters["first_launch_cpu_s"] = cpu.front();
    state.counters["next_launch_idle_s"] = idle.back();
    state.counters["next_launch_cpu_s"] = cpu.back();
    state.counters["first_round_over_later"] = first.front() / later.front();
}
BENCHMARK(BM_LaunchAfterWholeTextRounds)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

// The bytes of the chunks the service holds.
double serviceMB(FakeSyncService& service) {
    std::size_t bytes = 0;
    for (const auto& chunk : service.chunks(service.accountID(owner))) bytes += chunk.data.size();
    return static_cast<double>(bytes) / 1e6;
}

double heapInUseMB() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

// The heap a document loaded from the file holds.
double loadedHeapMB(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const double before = heapInUseMB();
    auto document = inkslate::plait::Document::load(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    const double held = heapInUseMB() - before;
    return document ? held : 0;
}

void BM_SenderMemoryOverWholeTextRounds(benchmark::State& state) {
    FakeSyncService service;
    LoopbackComputer writer{service, owner};
    writer.signIn();
    const Uuid id = writer.first().id;
    writer.store.update(id, test::megabyteMarkdown(0));
    runPass(writer);
    const std::filesystem::path file = writer.syncFolder() / "notes" / (id.string() + ".plait");
    std::vector<double> sender;
    int round = 0;
    for (auto _ : state) {
        writer.store.update(id, reworded(writer.store.note(id)->markdown, ++round));
        const auto start = Clock::now();
        runPass(writer);
        state.SetIterationTime(seconds(Clock::now() - start));
        service.clearRequests();
        const struct mallinfo2 info = mallinfo2();
        const double resident = bench::residentMB(), held = serviceMB(service);
        sender.push_back(resident - held);
        const double loaded = loadedHeapMB(file);
        std::fprintf(stderr,
                     "round %2d: resident %.0f MB, of which the service's chunks %.1f MB: the sender %.0f MB; heap in use %.1f MB, "
                     "free in malloc's arenas %.0f MB; the history loaded on its own holds %.1f MB\n",
                     round, resident, held, sender.back(), static_cast<double>(info.uordblks + info.hblkhd) / 1e6,
                     static_cast<double>(info.fordblks) / 1e6, loaded);
        malloc_trim(0);
        if (writer.engine->lastError()) state.SkipWithError(writer.engine->lastError()->c_str());
    }
    state.counters["sender_first_MB"] = sender.front();
    state.counters["sender_last_MB"] = sender.back();
    state.counters["sender_round20_over_round1"] = sender[std::min<std::size_t>(19, sender.size() - 1)] / sender.front();
}
BENCHMARK(BM_SenderMemoryOverWholeTextRounds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(rounds);

// The receiver's steps of a whole-text round, each alone, in a note document of 1 MB that holds
// ten rounds of rewording already: the intake of the pulled rewording, the read of the new text,
// the pass's check that the note's text at its base is unchanged (the arrival), the local edit of
// one word at the base joined with the rewording, the changes a save appends after it and those
// the push sends, and a whole save. Each counter is the median of its step's wall time.
void BM_ReceiverStepsOfAWholeTextRound(benchmark::State& state) {
    auto writer = seedDocument(DocType::note);
    const inkslate::plait::ObjId text = requireObject(*writer, "text", inkslate::plait::ObjType::Text).value();
    std::string current = test::megabyteMarkdown(0);
    (void)writer->updateText(text, current);
    auto receiver = writer->fork();
    NoteDoc note = NoteDoc::make(receiver).value();
    // The same document seen by a note without a local edit: any write of a note's text lets the
    // copy kept for an edit go.
    NoteDoc unedited = NoteDoc::make(receiver).value();
    auto take = [&](const inkslate::plait::Heads& since) {
        auto encoded = writer->encodeChangesSince(since).value();
        return receiver->applyEncodedChanges(std::span(encoded.data(), encoded.size()));
    };
    int round = 0;
    for (; round < 10; ++round) {
        const inkslate::plait::Heads before = writer->heads();
        current = reworded(current, round + 1);
        (void)writer->updateText(text, current);
        if (!take(before)) throw std::runtime_error("the receiver did not take a rewording");
    }
    std::map<std::string, std::vector<double>> steps;
    auto timed = [&](const char* step, auto&& work) {
        const auto start = Clock::now();
        auto result = work();
        steps[step].push_back(seconds(Clock::now() - start) * 1e3);
        return result;
    };
    for (auto _ : state) {
        const inkslate::plait::Heads base = receiver->heads();
        const std::string atBase = note.currentText();
        (void)unedited.currentText();
        const inkslate::plait::Heads writerBefore = writer->heads();
        current = reworded(current, ++round);
        (void)writer->updateText(text, current);
        auto encoded = writer->encodeChangesSince(writerBefore).value();
        const auto started = Clock::now();
        // As a pass does for a note edited at its base, before the pull moves its document.
        if (!timed("apply_ms", [&] {
                note.keepCopyAtHeads();
                return receiver->applyEncodedChanges(std::span(encoded.data(), encoded.size()));
            }))
            state.SkipWithError("the receiver did not take the rewording");
        const inkslate::plait::Heads pulled = receiver->heads();
        timed("text_ms", [&] { return note.currentText().size(); });
        (void)unedited.currentText();
        if (timed("unchanged_at_base_ms", [&] { return unedited.setText(atBase, base); }) != base)
            state.SkipWithError("an unchanged text wrote a change");
        std::string edited = atBase;
        edited.replace(edited.find("water bed", edited.size() / 3), 5, "soak");
        if (!timed("join_ms", [&] { return note.setText(edited, base); })) state.SkipWithError("the edit was not joined");
        timed("appended_ms", [&] { return receiver->encodeChangesSince(base).value().size(); });
        timed("pushed_ms", [&] { return receiver->encodeChangesSince(pulled).value().size(); });
        timed("whole_save_ms", [&] { return receiver->save().size(); });
        state.SetIterationTime(seconds(Clock::now() - started));
        if (note.currentText().find("soak bed") == std::string::npos) state.SkipWithError("the join lost the edit");
        // The writer takes the edit and its join, as its next pull would.
        (void)writer->merge(*receiver);
    }
    for (auto& [step, values] : steps) {
        std::sort(values.begin(), values.end());
        state.counters[step] = values[values.size() / 2];
    }
}
BENCHMARK(BM_ReceiverStepsOfAWholeTextRound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

