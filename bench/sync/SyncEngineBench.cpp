// Sync passes over loopback: an idle pass and a pass after one edit among 1,000 notes, the first
// sync of 1,000 and of 10,000 notes into an empty computer, saving one dirty document among
// 10,000, and passes over a note of 1 MB (a keystroke in it, pasting it, pulling it on another
// computer). Each pass prints its ratio to an anchor measured in the same round: the least the
// same job must touch on this machine. The passes over big notes also print the longest stretch
// in which the pass kept the main thread from its event loop, where keystrokes wait. Last, a
// keystroke written at a base older than a megabyte note's last rewording (a relaunch after a
// quit during a pass) beside the same keystroke written at the note's heads. After it, passes
// that join scattered edits made on two computers in a note of 1 and of 4 MB, and the join alone;
// a pass joining such edits of four computers; and a pass joining a paste of a new version over
// the whole megabyte note with a one-word edit made on another computer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/core/AnchorRatio.h"
#include "bench/core/MemoryProbe.h"
#include "bench/sync/MainThreadWatch.h"
#include "plait/document.h"
#include "platform/AtomicFile.h"
#include "sync/engine/NoteDoc.h"
#include "sync/engine/SeedDocuments.h"
#include "sync/engine/SyncDocuments.h"
#include "tests/sync/engine/LoopbackComputer.h"
#include "tests/support/MegabyteMarkdown.h"

namespace {

using namespace inkslate;
using inkslate::test::FakeIdentity;
using inkslate::test::FakeSyncService;
using inkslate::test::LoopbackComputer;
using inkslate::test::megabyteMarkdown;
using inkslate::test::Route;
using inkslate::test::withEvery;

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

// The text with one letter typed at the start of a line near its middle.
std::string withKeystroke(const std::string& text, int round) {
    std::size_t at = text.find('\n', text.size() / 2) + 1;
    return text.substr(0, at) + static_cast<char>('a' + round % 26) + text.substr(at);
}

// Seconds to read a file whole: the least a pass that looked at the note at all would cost.
double secondsToRead(const std::filesystem::path& file) {
    const auto start = std::chrono::steady_clock::now();
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    benchmark::DoNotOptimize(bytes);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The longest stretches of some passes, with each one's ratio to reading the note's file.
struct Stretches {
    void add(double seconds, double anchor) {
        longest.push_back(seconds);
        ratios.push_back(seconds / anchor);
    }
    static double median(std::vector<double> values) {
        if (values.empty()) return 0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    void report(benchmark::State& state, const std::string& prefix) const {
        state.counters[prefix + "longest_main_thread_ms"] = median(longest) * 1e3;
        state.counters[prefix + "worst_main_thread_ms"] = *std::max_element(longest.begin(), longest.end()) * 1e3;
        state.counters[prefix + "over_reading_the_note"] = median(ratios);
    }
    std::vector<double> longest;
    std::vector<double> ratios;
};

// Runs one pass on the computer while the watch runs; answers the wall time.
double watchedSync(LoopbackComputer& computer, bench::MainThreadWatch& watch, double& longest) {
    const auto start = std::chrono::steady_clock::now();
    watch.start();
    computer.engine->syncNow();
    computer.settle(30 * 60 * 1000);
    longest = watch.stop().count();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A signed-in computer whose first note holds about 1 MB, synced and saved.
struct MegabyteNote {
    MegabyteNote() {
        computer.signIn();
        id = computer.first().id;
        computer.store.update(id, megabyteMarkdown(0));
        computer.sync();
        computer.store.flush();
    }
    FakeSyncService service;
    LoopbackComputer computer{service, owner};
    Uuid id;
};

void BM_PassAfterAKeystrokeInAMegabyteNote(benchmark::State& state) {
    MegabyteNote setUp;
    auto& computer = setUp.computer;
    bench::MainThreadWatch watch;
    Stretches stretches;
    int round = 0;
    for (auto _ : state) {
        const Note* note = computer.store.note(setUp.id);
        computer.store.update(setUp.id, withKeystroke(note->markdown, ++round));
        double longest = 0;
        state.SetIterationTime(watchedSync(computer, watch, longest));
        computer.store.flush();
        stretches.add(longest, secondsToRead(computer.store.fileURL(setUp.id)));
    }
    stretches.report(state, "");
    if (computer.engine->lastError()) state.SkipWithError(computer.engine->lastError()->c_str());
}
BENCHMARK(BM_PassAfterAKeystrokeInAMegabyteNote)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// Pasting 1 MB into a synced empty note, then the pass after it, then one more pass.
void BM_PassAfterPastingAMegabyte(benchmark::State& state) {
    FakeSyncService service;
    LoopbackComputer computer{service, owner};
    computer.signIn();
    bench::MainThreadWatch watch;
    Stretches paste, next;
    int round = 0;
    for (auto _ : state) {
        const Uuid id = computer.store.appendNote("").id;
        computer.sync();
        computer.store.update(id, megabyteMarkdown(++round));
        double longest = 0;
        state.SetIterationTime(watchedSync(computer, watch, longest));
        computer.store.flush();
        const double anchor = secondsToRead(computer.store.fileURL(id));
        paste.add(longest, anchor);
        computer.store.update(id, withKeystroke(computer.store.note(id)->markdown, round));
        watchedSync(computer, watch, longest);
        next.add(longest, anchor);
    }
    paste.report(state, "");
    next.report(state, "next_pass_");
    if (computer.engine->lastError()) state.SkipWithError(computer.engine->lastError()->c_str());
}
BENCHMARK(BM_PassAfterPastingAMegabyte)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One computer pastes 1 MB into a new note and pushes it; the other pulls it.
void BM_PullingAMegabyteNote(benchmark::State& state) {
    FakeSyncService service;
    LoopbackComputer writer{service, owner};
    writer.signIn();
    LoopbackComputer reader{service, owner};
    reader.signIn();
    bench::MainThreadWatch watch;
    Stretches stretches;
    int round = 0;
    for (auto _ : state) {
        const Uuid id = writer.store.appendNote(megabyteMarkdown(++round)).id;
        writer.engine->syncNow();
        writer.settle(30 * 60 * 1000);
        double longest = 0;
        state.SetIterationTime(watchedSync(reader, watch, longest));
        reader.store.flush();
        stretches.add(longest, secondsToRead(reader.store.fileURL(id)));
        if (!reader.store.note(id) || reader.store.note(id)->markdown != writer.store.note(id)->markdown)
            state.SkipWithError("the pulled note differs");
    }
    stretches.report(state, "");
    if (reader.engine->lastError()) state.SkipWithError(reader.engine->lastError()->c_str());
}
BENCHMARK(BM_PullingAMegabyteNote)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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

// The first sync of state.range(0) notes into an empty computer.
void BM_FirstSyncOfNotes(benchmark::State& state) {
    FakeSyncService service;
    std::size_t bytes = 0;
    fillAccount(service, service.accountID(owner), static_cast<int>(state.range(0)), bytes);
    double peak = 0;
    std::size_t notes = 0;
    double longest = 0;
    for (auto _ : state) {
        LoopbackComputer computer{service, owner};
        bench::MainThreadWatch watch;
        const double resident = bench::resetPeak();
        const auto start = std::chrono::steady_clock::now();
        watch.start();
        computer.signIn(30 * 60 * 1000);
        longest = watch.stop().count();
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
    state.counters["longest_main_thread_ms"] = longest * 1e3;
}
BENCHMARK(BM_FirstSyncOfNotes)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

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

// A note of 1 MB reworded throughout for twenty rounds, as two computers pasting it back and
// forth leave its history. The other computer's last rewording arrived while a keystroke of this
// one waited (a relaunch after a quit during a pass), so the keystroke is written at the heads
// before that rewording; beside it, the same keystroke made in the current text at the heads, as
// a normal pass writes it.
struct RewordedNote {
    RewordedNote() {
        auto document = seedDocument(DocType::note);
        NoteDoc note = NoteDoc::make(document).value();
        std::string text = megabyteMarkdown(0);
        (void)document->updateText(note.text(), text);
        for (int round = 1; round <= rounds; ++round) {
            if (round == rounds) base = document->heads();
            std::string reworded;
            const std::string from = round % 2 ? "the soil" : "the earth";
            const std::string to = round % 2 ? "the earth" : "the soil";
            for (std::size_t at = 0;;) {
                const std::size_t found = text.find(from, at);
                reworded += text.substr(at, found == std::string::npos ? std::string::npos : found - at);
                if (found == std::string::npos) break;
                reworded += to;
                at = found + from.size();
            }
            text = std::move(reworded);
            (void)document->updateText(note.text(), text);
        }
        atOlderBase = withKeystroke(document->textAt(note.text(), base).value(), 1);
        atHeads = withKeystroke(text, 1);
        history = document;
    }
    static constexpr int rounds = 20;
    std::shared_ptr<inkslate::plait::Document> history;
    inkslate::plait::Heads base;
    std::string atOlderBase;
    std::string atHeads;
};

void BM_KeystrokeAtAnOlderBaseOfAMegabyteNote(benchmark::State& state) {
    static const RewordedNote reworded;
    const bool atOlderBase = state.range(0) == 1;
    for (auto _ : state) {
        NoteDoc note = NoteDoc::make(reworded.history->fork()).value();
        const auto start = std::chrono::steady_clock::now();
        const bool written = atOlderBase ? note.setText(reworded.atOlderBase, reworded.base).has_value()
                                         : note.setText(reworded.atHeads, note.doc().heads()).has_value();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!written) state.SkipWithError("the keystroke was not written");
    }
    state.SetLabel(atOlderBase ? "at the base before the last rewording" : "at the heads");
}
BENCHMARK(BM_KeystrokeAtAnOlderBaseOfAMegabyteNote)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The text with `count` lines spread evenly over it edited by one side: `mark` is appended to
// the line at `offset` in each of `count` equal stretches of lines (or to the next line with
// words). Sides with other offsets edit other lines.
std::string withScatteredEdits(const std::string& text, int count, double offset, const std::string& mark) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    const std::size_t stride = lines.size() / static_cast<std::size_t>(count);
    for (int stretch = 0; stretch < count; ++stretch) {
        std::size_t line = stretch * stride + static_cast<std::size_t>(offset * static_cast<double>(stride));
        while (line + 1 < lines.size() && lines[line].empty()) ++line;
        lines[line] += mark;
    }
    std::string edited;
    edited.reserve(text.size() + count * mark.size());
    for (std::size_t line = 0; line < lines.size(); ++line) {
        edited += lines[line];
        if (line + 1 < lines.size() || text.ends_with('\n')) edited += '\n';
    }
    return edited;
}

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

constexpr int scatteredEdits = 200;

// The note as each side leaves it in a round of scattered edits: the first computer edits the
// lines at the start of each stretch, the second those in its middle.
std::string firstSideEdits(const std::string& text, int round) {
    return withScatteredEdits(text, scatteredEdits, 0, " (first " + std::to_string(round) + ")");
}
std::string secondSideEdits(const std::string& text, int round) {
    return withScatteredEdits(text, scatteredEdits, 0.5, " (second " + std::to_string(round) + ")");
}

// Whether a joined text holds every line both sides edited in a round, once.
bool holdsBothSides(const std::string& text, int round) {
    return occurrences(text, " (first " + std::to_string(round) + ")") == scatteredEdits &&
           occurrences(text, " (second " + std::to_string(round) + ")") == scatteredEdits;
}

// Rounds of an edit on each of two computers: the first one's pass sends its edit, the second
// one's pass, measured, joins the two (at the edit's base, or where `atOnce` the pull parted the
// heads, as when two passes cross). `holds(text, round)` checks the joined text.
template <class FirstEdit, class SecondEdit, class Holds>
void timePassesJoiningTwoSides(benchmark::State& state, const std::string& note, bool atOnce, FirstEdit firstEdit,
                               SecondEdit secondEdit, Holds holds, const char* fault) {
    FakeSyncService service;
    LoopbackComputer first{service, owner};
    LoopbackComputer second{service, owner};
    first.signIn();
    const Uuid id = first.first().id;
    first.store.update(id, note);
    first.sync();
    second.signIn(30 * 60 * 1000);
    first.sync();
    bench::MainThreadWatch watch;
    Stretches stretches;
    int round = 0;
    for (auto _ : state) {
        ++round;
        first.sync();  // the last round's join
        first.store.update(id, firstEdit(first.store.note(id)->markdown, round));
        second.store.update(id, secondEdit(second.store.note(id)->markdown, round));
        if (atOnce) {
            service.failRequest(Route::prepare, 1, 503);
            second.sync();
        }
        first.sync();
        double longest = 0;
        state.SetIterationTime(watchedSync(second, watch, longest));
        second.store.flush();
        stretches.add(longest, secondsToRead(second.store.fileURL(id)));
        if (!holds(second.store.note(id)->markdown, round)) state.SkipWithError(fault);
    }
    stretches.report(state, "");
    if (second.engine->lastError()) state.SkipWithError(second.engine->lastError()->c_str());
    state.SetLabel(atOnce ? "passes at once: heads joined" : "one after the other: edit joined at its base");
}

// Two computers edit a note of state.range(0) MB in rounds, 200 lines each, spread over the
// note. The first one's pass sends its edits; the second one's pass, measured, takes them and
// joins them with its own by lines. One after the other (range(1) 0), the second computer's
// edit is written at its base, on a fork, and joined there; at once (1: its last pass wrote its
// edit but could not send it, as when two passes cross), the pull parts the note's history and
// the heads are joined.
void BM_PassJoiningScatteredEdits(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1'000'000;
    timePassesJoiningTwoSides(state, megabyteMarkdown(0, bytes), state.range(1) == 1, firstSideEdits, secondSideEdits,
                              holdsBothSides, "the join lost an edited line");
}
BENCHMARK(BM_PassJoiningScatteredEdits)
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The join alone, in a document just loaded (no text read yet): a note of state.range(0) MB
// whose two sides each edited 200 scattered lines after it was pasted.
void BM_JoiningScatteredEditsInALoadedDocument(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1'000'000;
    auto document = seedDocument(DocType::note);
    const auto text = requireObject(*document, "text", inkslate::plait::ObjType::Text).value();
    const std::string start = megabyteMarkdown(0, bytes);
    (void)document->updateText(text, start);
    auto other = document->fork();
    (void)document->updateText(text, firstSideEdits(start, 1));
    (void)other->updateText(text, secondSideEdits(start, 1));
    (void)document->merge(*other);
    const auto saved = document->save();
    for (auto _ : state) {
        auto loaded = inkslate::plait::Document::load(saved);
        if (!loaded) {
            state.SkipWithError("the document does not load");
            break;
        }
        NoteDoc note = NoteDoc::make(*loaded).value();
        const auto begin = std::chrono::steady_clock::now();
        const auto joined = note.joinHeads();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        if (!joined || !*joined || !holdsBothSides(note.currentText(), 1)) state.SkipWithError("the join lost an edited line");
    }
}
BENCHMARK(BM_JoiningScatteredEditsInALoadedDocument)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Four computers edit a note of state.range(0) MB in rounds, 200 scattered lines each. The first
// three's passes send their edits one after the other (each joining what came before it); the
// fourth one's pass, measured, takes them all and joins its own edit with them.
void BM_PassJoiningFourComputersEdits(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1'000'000;
    constexpr int computers = 4;
    FakeSyncService service;
    std::vector<std::unique_ptr<LoopbackComputer>> each;
    for (int at = 0; at < computers; ++at) each.push_back(std::make_unique<LoopbackComputer>(service, owner));
    each[0]->signIn();
    const Uuid id = each[0]->first().id;
    each[0]->store.update(id, megabyteMarkdown(0, bytes));
    each[0]->sync();
    for (int at = 1; at < computers; ++at) each[at]->signIn(30 * 60 * 1000);
    auto mark = [](int computer, int round) { return " (computer " + std::to_string(computer) + " round " + std::to_string(round) + ")"; };
    bench::MainThreadWatch watch;
    Stretches stretches;
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int at = computers; at-- > 0;) each[at]->sync();  // the last round's join, everywhere
        for (int at = 0; at < computers; ++at) {
            LoopbackComputer& computer = *each[at];
            const double offset = static_cast<double>(at) / computers;
            computer.store.update(id, withScatteredEdits(computer.store.note(id)->markdown, scatteredEdits, offset, mark(at, round)));
        }
        for (int at = 0; at + 1 < computers; ++at) each[at]->sync();
        LoopbackComputer& last = *each[computers - 1];
        double longest = 0;
        state.SetIterationTime(watchedSync(last, watch, longest));
        last.store.flush();
        stretches.add(longest, secondsToRead(last.store.fileURL(id)));
        const std::string joined = last.store.note(id)->markdown;
        for (int at = 0; at < computers; ++at) {
            if (occurrences(joined, mark(at, round)) != scatteredEdits) state.SkipWithError("the join lost an edited line");
        }
    }
    stretches.report(state, "");
    if (each.back()->engine->lastError()) state.SkipWithError(each.back()->engine->lastError()->c_str());
}
BENCHMARK(BM_PassJoiningFourComputersEdits)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A new version pasted over the whole note in a round: every check list line and every notes
// line reworded (10,800 of the 1 MB note's 23,762 lines), one way in odd rounds, back in even.
std::string pastedOver(const std::string& text, int round) {
    const bool there = round % 2 == 1;
    const std::string soil = "check the soil";
    const std::string earth = "check the earth";
    const std::string paint = "needs paint";
    const std::string coat = "needs a coat of paint";
    return withEvery(withEvery(text, there ? soil : earth, there ? earth : soil), there ? paint : coat, there ? coat : paint);
}

// One word of one check list line changed in a round, in a section of its own, and a bed of its
// own: the line a round soaks is like no line of the text before it (an earlier round's soaked
// line of the same bed would be the same line, which the join may take for that line moved
// there, and keep both versions whole). A section has four beds: four rounds at most.
std::string withABedSoaked(std::string text, int round) {
    const std::size_t bed = text.find("- [ ] water bed " + std::to_string(round - 1) + " ",
                                      text.find("## Week " + std::to_string(10 * round) + "\n"));
    return text.replace(bed + std::string_view("- [ ] ").size(), std::string_view("water").size(), "soak");
}

// Whether a joined text holds the paste of every round so far and the soaked bed of each, each
// in a line of its own with the paste's words, and no word cut.
bool holdsPasteAndSoakedBeds(const std::string& text, int round) {
    const std::string word = round % 2 == 1 ? "earth" : "soil";
    const std::string other = round % 2 == 1 ? "soil" : "earth";
    for (int soaked = 0; soaked < round; ++soaked) {
        if (occurrences(text, "- [ ] soak bed " + std::to_string(soaked) + " before the heat, then check the " + word + "\n") != 1)
            return false;
    }
    return occurrences(text, "soak") == round && occurrences(text, "check the " + other) == 0;
}

// One computer pastes a new version over the whole 1 MB note while the other changes one word of
// one line; the first one's pass sends the paste, the second one's pass, measured, joins the two
// by lines. As in BM_PassJoiningScatteredEdits, range(0) 0 joins the edit at its base, 1 the
// heads the pull parted.
void BM_PassJoiningAPasteOverTheWholeNote(benchmark::State& state) {
    timePassesJoiningTwoSides(state, megabyteMarkdown(0), state.range(0) == 1, pastedOver, withABedSoaked,
                              holdsPasteAndSoakedBeds, "the join cut or lost the edit");
}
BENCHMARK(BM_PassJoiningAPasteOverTheWholeNote)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
