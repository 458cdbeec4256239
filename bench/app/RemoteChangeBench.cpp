// A sync pass that changes the note the window shows, on a computer whose editor is the sync
// engine's host: one paragraph of a 1 MB note, and the whole text replaced by another 1 MB.
// Each prints the longest stretch in which the pass kept the main thread from its event loop
// (where keystrokes wait) and the editor's own part of it (loading the change into the shown
// text), as ratios to reading the note's file and, for the whole text, to opening the note.
// Last, the sending side of whole-text rounds: its resident size round by round, the paste, when
// the push reached the service, and the longest stretch the paste and pass kept the main thread.
// The store and its signals first: Qt's keyword macros would rewrite them.
#include "core/notes/NoteStore.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>
#include <QThreadPool>

#include "app/editor/EditorController.h"
#include "app/editor/NoteTextView.h"
#include "bench/core/MemoryProbe.h"
#include "bench/sync/MainThreadWatch.h"
#include "tests/support/MegabyteMarkdown.h"
#include "tests/sync/engine/LoopbackComputer.h"

namespace {

using namespace inkslate;
using Clock = std::chrono::steady_clock;

QApplication& application() {
    static int argc = 1;
    static char name[] = "app_sync_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (auto* running = qobject_cast<QApplication*>(QCoreApplication::instance())) return *running;
    return *new QApplication(argc, argv);
}

const test::FakeIdentity owner{"google-bench", "bench@example.com", "Bench"};

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

double secondsToRead(const std::filesystem::path& file) {
    const auto start = Clock::now();
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    benchmark::DoNotOptimize(bytes);
    return seconds(Clock::now() - start);
}

// The editor as the engine's host, timing its reload: the editor's share of the pass.
// Shows the note's view as a window would, the caret in the middle of the note, and lets it
// settle once.
void showWithTheCaretInTheMiddle(NoteTextView& view) {
    view.resize(800, 900);
    view.show();
    const std::size_t middle = view.textStorage().length() / 2;
    view.setSelectedRange({middle, 0});
    view.ensureCursorVisible();
    QCoreApplication::processEvents();
}

class TimedHost final : public SyncHost {
public:
    explicit TimedHost(EditorController& editors) : editors_(editors) {}
    void flushAllEditors() override { editors_.flushAllEditors(); }
    bool canApplyRemoteChange(const Uuid& id) override { return editors_.canApplyRemoteChange(id); }
    std::function<void(const ComingText&)> reloadHeadStart() override { return editors_.reloadHeadStart(); }
    void reloadNotes(const std::unordered_set<Uuid>& ids) override {
        const auto start = Clock::now();
        editors_.reloadNotes(ids);
        lastReload = seconds(Clock::now() - start);
    }
    double lastReload = 0;

private:
    EditorController& editors_;
};

// Two computers of one account; the reader shows the note of about 1 MB, scrolled to its
// middle with the caret there, and reloads what the writer pushes.
struct ShownMegabyteNote {
    ShownMegabyteNote() {
        application();
        writer.signIn();
        reader.signIn();
        id = writer.first().id;
        writer.store.update(id, test::megabyteMarkdown(0));
        runPass(writer);
        runPass(reader);
        // BENCH_NO_HOST=1 runs the same passes without an editor, for comparison.
        if (!qEnvironmentVariableIsSet("BENCH_NO_HOST")) reader.engine->setHost(&host);
        view = controller.editor(id).textView.data();
        showWithTheCaretInTheMiddle(*view);
    }
    ~ShownMegabyteNote() { reader.engine->setHost(nullptr); }

    // A pass of a megabyte runs to its end however long a loaded machine takes: sync() gives up
    // waiting after 30 s, and a writer's pass cut short has not sent its text, so the reader's
    // pass would bring nothing and the reader would keep the old text (and the writer's pass,
    // going on, would count in the reader's stretches).
    template <class Computer>
    static void runPass(Computer& computer) {
        computer.engine->syncNow();
        computer.settle(30 * 60 * 1000);
        if (computer.engine->isSyncing()) throw std::runtime_error("a pass did not end within 30 minutes");
    }

    // The writer's text becomes next; the reader's pass brings it, watched.
    double pass(const std::string& next, bench::MainThreadWatch& watch) {
        writer.store.update(id, next);
        runPass(writer);
        watch.start();
        runPass(reader);
        const double longest = watch.stop().count();
        const Note* note = reader.store.note(id);
        if (!note || note->markdown != next) {
            const std::string got = note ? note->markdown : std::string();
            const auto differ = std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), next.size())), next.begin()).first - got.begin();
            throw std::runtime_error("the reader's note differs from the writer's: " + std::to_string(got.size()) + " bytes against " +
                                     std::to_string(next.size()) + ", from byte " + std::to_string(differ) + ": " +
                                     got.substr(static_cast<std::size_t>(differ), 60));
        }
        return longest;
    }

    test::FakeSyncService service;
    test::LoopbackComputer writer{service, owner};
    test::LoopbackComputer reader{service, owner};
    EditorController controller{reader.store, reader.clock};
    TimedHost host{controller};
    Uuid id;
    NoteTextView* view = nullptr;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One paragraph near the note's start rewritten on the writer, which the reader shows
// scrolled to the middle.
void BM_PassChangingOneParagraphOfTheShownMegabyteNote(benchmark::State& state) {
    ShownMegabyteNote setUp;
    bench::MainThreadWatch watch;
    std::vector<double> longest, reload, anchor;
    int round = 0;
    for (auto _ : state) {
        std::string next = setUp.writer.store.note(setUp.id)->markdown;
        const std::size_t at = next.find("water bed", next.size() / 4);
        next.replace(at, 9, "water row " + std::to_string(++round));
        const auto start = Clock::now();
        longest.push_back(setUp.pass(next, watch));
        state.SetIterationTime(seconds(Clock::now() - start));
        reload.push_back(setUp.host.lastReload);
        anchor.push_back(secondsToRead(setUp.reader.store.fileURL(setUp.id)));
    }
    state.counters["longest_main_thread_ms"] = median(longest) * 1e3;
    state.counters["reload_ms"] = median(reload) * 1e3;
    state.counters["longest_over_reading_the_note"] = median(longest) / median(anchor);
    state.counters["reload_over_reading_the_note"] = median(reload) / median(anchor);
}
BENCHMARK(BM_PassChangingOneParagraphOfTheShownMegabyteNote)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// Another text of about 1 MB in place of the shown one, as a select-all and paste on the
// writer; the anchor is opening that text in a fresh editor.
void BM_PassReplacingTheWholeShownText(benchmark::State& state) {
    ShownMegabyteNote setUp;
    bench::MainThreadWatch watch;
    std::vector<double> longest, reload, open, read;
    int round = 0;
    for (auto _ : state) {
        std::string next = test::megabyteMarkdown(++round);
        // Every line differs from the shown text's, not only the first.
        for (std::size_t at = next.find("bed"); at != std::string::npos; at = next.find("bed", at)) next.replace(at, 3, round % 2 ? "row" : "box");
        const auto start = Clock::now();
        longest.push_back(setUp.pass(next, watch));
        state.SetIterationTime(seconds(Clock::now() - start));
        reload.push_back(setUp.host.lastReload);
        read.push_back(secondsToRead(setUp.reader.store.fileURL(setUp.id)));
        // Opening the note: a fresh editor made and loaded until its first screen shows.
        const auto opening = Clock::now();
        NoteTextView fresh(setUp.reader.store.notesDirectory());
        fresh.resize(800, 900);
        fresh.load(std::string_view(next));
        fresh.show();
        benchmark::DoNotOptimize(fresh.blockLayout().documentSize());
        open.push_back(seconds(Clock::now() - opening));
    }
    state.counters["longest_main_thread_ms"] = median(longest) * 1e3;
    state.counters["reload_ms"] = median(reload) * 1e3;
    state.counters["open_ms"] = median(open) * 1e3;
    state.counters["longest_over_opening"] = median(longest) / median(open);
    state.counters["reload_over_opening"] = median(reload) / median(open);
    state.counters["longest_over_reading_the_note"] = median(longest) / median(read);
}
BENCHMARK(BM_PassReplacingTheWholeShownText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);


// The heap in use, large blocks (which malloc maps on their own) included, and the freed heap
// that the allocator keeps.
std::pair<double, double> heapMB() {
    const struct mallinfo2 info = mallinfo2();
    return {static_cast<double>(info.uordblks + info.hblkhd) / 1e6, static_cast<double>(info.fordblks) / 1e6};
}

// The writing computer of the whole-text rounds: app_sync_bench_writer, which serves the fake
// sync service too, so that this process holds the receiver alone.
class WriterProcess {
public:
    WriterProcess() {
        process_.setProgram(QStringLiteral(WHOLE_TEXT_WRITER));
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted()) throw std::runtime_error("the writer did not start");
        std::istringstream ready(line("ready"));
        ready >> serviceURL >> readerToken >> accountID >> noteID;
    }
    ~WriterProcess() {
        process_.write("quit\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(60'000)) process_.kill();
    }

    // The writer rewords the note for this round and pushes it; answers the text's size and
    // sha256.
    std::pair<std::size_t, std::string> push(int round) {
        process_.write(("round " + std::to_string(round) + "\n").c_str());
        std::istringstream pushed(line("pushed"));
        std::size_t bytes = 0;
        std::string sha;
        pushed >> bytes >> sha;
        return {bytes, sha};
    }

    std::string serviceURL, readerToken, accountID, noteID;

private:
    // The writer's next line, which starts with the word; a pass of a megabyte takes as long as
    // a loaded machine makes it.
    std::string line(const std::string& word) {
        while (!process_.canReadLine()) {
            if (process_.state() != QProcess::Running || !process_.waitForReadyRead(30 * 60 * 1000))
                throw std::runtime_error("the writer ended or went silent before \"" + word + "\"");
        }
        std::string got = process_.readLine().trimmed().toStdString();
        if (!got.starts_with(word + " ")) throw std::runtime_error("the writer said \"" + got + "\", not \"" + word + "\"");
        return got.substr(word.size() + 1);
    }

    QProcess process_;
};

// The receiving computer: its own note store and sync engine, a client of the writer's service,
// showing the note as ShownMegabyteNote's reader does.
struct ReceivingComputer {
    explicit ReceivingComputer(const WriterProcess& writer) {
        application();
        store.onLocalChange = [this] { engine->localChanged(); };
        engine = std::make_unique<SyncEngine>(store, folder.path() / "sync", clock);
        api = std::make_shared<HTTPSyncAPI>(QUrl(QString::fromStdString(writer.serviceURL)), writer.readerToken, http);
        engine->start(api, writer.accountID);
        ShownMegabyteNote::runPass(*this);
        id = *Uuid::parse(writer.noteID);
        if (!store.note(id)) throw std::runtime_error("the receiver did not get the writer's note");
        engine->setHost(&host);
        view = controller.editor(id).textView.data();
        showWithTheCaretInTheMiddle(*view);
    }
    ~ReceivingComputer() {
        engine->setHost(nullptr);
        store.onLocalChange = nullptr;
        engine.reset();
    }
    void settle(qint64 limitMs) {
        clock.advance(0);
        QElapsedTimer timer;
        timer.start();
        while (engine->isSyncing() && timer.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }

    testing::TemporaryDirectory folder;
    VirtualScheduler clock;
    NoteStore store{folder.path(), clock};
    std::unique_ptr<SyncEngine> engine;
    std::shared_ptr<HttpSession> http = std::make_shared<HttpSession>();
    std::shared_ptr<HTTPSyncAPI> api;
    EditorController controller{store, clock};
    TimedHost host{controller};
    Uuid id;
    NoteTextView* view = nullptr;
};

// Twenty rounds in which the writer rewords the whole shown note (every section's words, every
// round undoing the last one's) and the receiver's pass brings it. The writer and the service
// run in another process, as on another computer, so the figures here are the receiver's alone.
// Each round prints when the receiver's note file held the text and when the pass ended, the
// process's CPU time meanwhile, the reload, and the resident size and heap in use once the pass
// handed freed heap back: as the pass left them, and at rest, once the view has laid out the
// whole new text as its idle time would. The memory counters are taken at rest: how far the
// idle layout got when the pass ended varies from round to round by up to the view's whole
// layout, which would hide what the rounds leave behind. First, where the memory stands before
// the rounds: the receiver with the note synced and shown, and the heap one view of the note
// holds (measured on a second view).
void BM_WholeTextRoundsIntoTheShownNote(benchmark::State& state) {
    WriterProcess writer;
    ReceivingComputer setUp(writer);
    setUp.view->blockLayout().completeLayout();
    QThreadPool::globalInstance()->waitForDone();
    const double setUpResident = bench::residentMB();
    const auto [setUpHeap, setUpFree] = heapMB();
    double viewHeap = 0;
    {
        const double before = heapMB().first;
        NoteTextView another(setUp.store.notesDirectory());
        another.resize(800, 900);
        another.load(std::string_view(setUp.store.note(setUp.id)->markdown));
        another.blockLayout().completeLayout();
        viewHeap = heapMB().first - before;
    }
    std::fprintf(stderr,
                 "before the rounds: resident %.0f MB, heap in use %.0f MB, free in malloc's arenas %.0f MB; one view of the note, "
                 "laid out, holds %.0f MB of heap\n",
                 setUpResident, setUpHeap, setUpFree, viewHeap);
    // The text has arrived when the receiver's note file holds it; the pass goes on after that
    // (the push, and now and then a whole save of the note's document).
    Clock::time_point fileWritten;
    auto engineAfterWrites = setUp.store.afterNoteWrites;
    setUp.store.afterNoteWrites = [&](const std::vector<Uuid>& written, const std::vector<std::filesystem::path>& leftovers) {
        if (engineAfterWrites) engineAfterWrites(written, leftovers);
        if (std::ranges::find(written, setUp.id) != written.end()) fileWritten = Clock::now();
    };
    bench::MainThreadWatch watch;
    std::vector<double> arrival, passes, resident, heap;
    int round = 0;
    for (auto _ : state) {
        const auto [bytes, sha] = writer.push(round++);
        const double cpuBefore = bench::cpuSeconds();
        const auto start = Clock::now();
        fileWritten = {};
        watch.start();
        ShownMegabyteNote::runPass(setUp);
        watch.stop();
        const double pass = seconds(Clock::now() - start), cpu = bench::cpuSeconds() - cpuBefore;
        if (fileWritten == Clock::time_point{}) state.SkipWithError("the receiver's pass did not write the note's file");
        const double took = seconds(fileWritten - start);
        // A pass hands its freed heap back on a pool thread once it ends.
        QThreadPool::globalInstance()->waitForDone();
        const std::string& got = setUp.store.note(setUp.id)->markdown;
        if (got.size() != bytes || test::FakeSyncService::sha256Hex(got) != sha) state.SkipWithError("the receiver's note differs from the writer's");
        state.SetIterationTime(took);
        arrival.push_back(took);
        passes.push_back(pass);
        const double leftResident = bench::residentMB(), leftHeap = heapMB().first;
        setUp.view->blockLayout().completeLayout();
        resident.push_back(bench::residentMB());
        const auto [inUse, kept] = heapMB();
        heap.push_back(inUse);
        std::fprintf(stderr,
                     "round %2d: arrived %.2f s, pass ended %.2f s, CPU %.2f s, reload %.0f ms; resident %.0f MB, heap in use %.0f MB as the "
                     "pass left them; at rest %.0f MB and %.1f MB, free in malloc's arenas %.0f MB\n",
                     round, took, pass, cpu, setUp.host.lastReload * 1e3, leftResident, leftHeap, resident.back(), inUse, kept);
    }
    setUp.store.afterNoteWrites = engineAfterWrites;
    state.counters["arrival_last_over_first"] = arrival.back() / arrival.front();
    // A single round varies with the machine: the mean of the first three and the last three too.
    auto meanOf = [](auto from, auto to) { return std::accumulate(from, to, 0.0) / static_cast<double>(to - from); };
    if (arrival.size() >= 6) {
        state.counters["arrival_last3_over_first3"] = meanOf(arrival.end() - 3, arrival.end()) / meanOf(arrival.begin(), arrival.begin() + 3);
        state.counters["pass_last3_over_first3"] = meanOf(passes.end() - 3, passes.end()) / meanOf(passes.begin(), passes.begin() + 3);
    }
    state.counters["resident_last_over_first"] = resident.back() / resident.front();
    state.counters["resident_first_MB"] = resident.front();
    state.counters["resident_last_MB"] = resident.back();
    // What each round leaves behind, from the first round's end to the last's.
    state.counters["heap_per_round_MB"] = (heap.back() - heap.front()) / static_cast<double>(std::max<std::size_t>(heap.size() - 1, 1));
    const double untrimmed = bench::residentMB();
    const auto trimming = Clock::now();
    malloc_trim(0);
    std::fprintf(stderr, "after the rounds: resident %.0f MB, %.0f MB once freed heap is handed back (%.0f ms)\n", untrimmed,
                 bench::residentMB(), seconds(Clock::now() - trimming) * 1e3);
}
BENCHMARK(BM_WholeTextRoundsIntoTheShownNote)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The sending side of the rounds above: the writer shows the note and the user pastes the note
// reworded over all of it (select all, paste) before each pass. Each round prints the paste's
// time, when the push reached the service (from the pass's start), the longest stretch the
// paste and the pass kept the main thread from its events, and the resident size and heap once
// the pass handed freed heap back; at the end, what clearing the editor's undo history gives
// back, and closing the editor.
void BM_WholeTextPastesOnTheSender(benchmark::State& state) {
    application();
    test::FakeSyncService service;
    test::LoopbackComputer writer{service, owner};
    writer.signIn();
    const Uuid id = writer.first().id;
    writer.store.update(id, test::megabyteMarkdown(0));
    ShownMegabyteNote::runPass(writer);
    auto controller = std::make_unique<EditorController>(writer.store, writer.clock);
    TimedHost host{*controller};
    writer.engine->setHost(&host);
    NoteTextView* view = controller->editor(id).textView.data();
    view->resize(800, 900);
    view->show();
    QCoreApplication::processEvents();
    const std::vector<std::pair<std::string, std::string>> words = {
        {"basil", "rosemary"}, {"needs paint", "wants a coat"}, {"beside the tomatoes", "by the beans"}, {"then check the soil", "then feel the soil"}};
    // The push has reached the service when its commit request arrives there.
    std::atomic<Clock::rep> committedAt{0};
    service.setBeforeHandling([&committedAt](const test::RecordedRequest& request) {
        if (request.route == test::Route::commit) committedAt = Clock::now().time_since_epoch().count();
    });
    bench::MainThreadWatch watch;
    std::vector<double> resident, pasted, pushed, longest;
    int round = 0;
    // Every round pastes the same megabyte, reworded one way or back: pasted as plain text, the
    // Markdown's symbols come back escaped in the store, so pasting the store's own text would
    // grow the note each round.
    const std::string original = test::megabyteMarkdown(0);
    for (auto _ : state) {
        std::string next = original;
        for (const auto& [mine, theirs] : words) {
            if (round % 2) break;
            for (std::size_t at = next.find(mine); at != std::string::npos; at = next.find(mine, at + theirs.size())) next.replace(at, mine.size(), theirs);
        }
        ++round;
        QApplication::clipboard()->setText(QString::fromStdString(next));
        watch.start();
        const auto pasting = Clock::now();
        view->selectAll();
        view->paste();
        pasted.push_back(seconds(Clock::now() - pasting));
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        committedAt = 0;
        ShownMegabyteNote::runPass(writer);
        longest.push_back(watch.stop().count());
        if (committedAt == 0) state.SkipWithError("the pass pushed nothing");
        pushed.push_back(seconds(Clock::time_point(Clock::duration(committedAt.load())) - start));
        QThreadPool::globalInstance()->waitForDone();
        state.SetIterationTime(seconds(Clock::now() - start));
        resident.push_back(bench::residentMB());
        const auto [inUse, kept] = heapMB();
        std::fprintf(stderr,
                     "sender round %2d: paste %.0f ms, pushed %.2f s, main thread away %.0f ms at most; note %zu bytes, resident %.0f MB, "
                     "heap in use %.0f MB, free in malloc's arenas %.0f MB, undo steps %d\n",
                     round, pasted.back() * 1e3, pushed.back(), longest.back() * 1e3, writer.store.note(id)->markdown.size(),
                     resident.back(), inUse, kept, view->undoStack().count());
    }
    const double withHistory = heapMB().first;
    view->undoStack().clear();
    view->document()->clearUndoRedoStacks();
    const double withoutHistory = heapMB().first;
    writer.engine->setHost(nullptr);
    controller.reset();
    QCoreApplication::processEvents();
    malloc_trim(0);
    std::fprintf(stderr,
                 "sender after the rounds: clearing the editor's undo history frees %.0f MB of heap, closing the editor %.0f MB "
                 "more; resident %.0f MB\n",
                 withHistory - withoutHistory, withoutHistory - heapMB().first, bench::residentMB());
    service.setBeforeHandling(nullptr);
    state.counters["paste_ms"] = median(pasted) * 1e3;
    state.counters["pushed_s"] = median(pushed);
    state.counters["longest_main_thread_ms"] = median(longest) * 1e3;
    state.counters["longest_main_thread_max_ms"] = *std::max_element(longest.begin(), longest.end()) * 1e3;
    state.counters["resident_first_MB"] = resident.front();
    state.counters["resident_last_MB"] = resident.back();
    state.counters["resident_last_over_first"] = resident.back() / resident.front();
}
BENCHMARK(BM_WholeTextPastesOnTheSender)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
