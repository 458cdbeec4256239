// The store and its signals first: Qt's keyword macros would rewrite them.
#include "core/notes/NoteStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QTemporaryDir>

#include "app/shell/settings/AppSettings.h"
#include "app/shell/window/NoteWindowController.h"
#include "app/shell/palette/SearchModel.h"
#include "platform/UserDefaults.h"
#include "platform/VirtualScheduler.h"

using namespace inkslate;

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "shell_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // One application for every benchmark of the binary, never destroyed: the input devices
    // that QTest makes outlive it, and destroying it first crashes the process at exit.
    if (auto* running = qobject_cast<QApplication*>(QCoreApplication::instance())) return *running;
    return *new QApplication(argc, argv);
}

// An everyday note of a dozen paragraphs; `seed` varies the words so searches rank them.
std::string note(std::size_t seed) {
    static const char* words[] = {"garden", "invoice", "meeting", "recipe", "travel", "project",
                                  "reading", "budget", "holiday", "train", "letter", "archive"};
    std::string text = "# Note " + std::to_string(seed) + " about " + words[seed % 12] + "\n\n";
    for (std::size_t p = 0; p < 12; ++p) {
        text += "A paragraph on the " + std::string(words[(seed + p) % 12]) + " and the " +
                words[(seed * 7 + p) % 12] + ", with some ordinary prose to make it a realistic length.\n\n";
    }
    return text;
}

// A data folder holding `count` notes, written once per run.
void writeNotes(const std::filesystem::path& folder, std::size_t count, Scheduler& scheduler) {
    NoteStore store(folder, scheduler);
    Uuid first = store.currentID();
    for (std::size_t i = 0; i < count; ++i) store.appendNote(note(i));
    store.close(first);
    store.flush();
}

// Opening the note store on 1,000 notes, building the note window and painting it once.
void BM_StartUpToFirstPaint(benchmark::State& state) {
    application();
    QTemporaryDir root;
    VirtualScheduler scheduler;
    const std::filesystem::path data = root.path().toStdString() + "/data";
    writeNotes(data, static_cast<std::size_t>(state.range(0)), scheduler);
    UserDefaults defaults(std::filesystem::path(root.path().toStdString()) / "defaults.json");
    for (auto _ : state) {
        NoteStore store(data, scheduler);
        AppSettings settings(defaults);
        NoteWindowController controller(store, settings, scheduler);
        controller.show(false);
        QPixmap frame = controller.panel().grab();
        benchmark::DoNotOptimize(frame);
        state.PauseTiming();
        controller.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartUpToFirstPaint)->Arg(1000)->Unit(benchmark::kMillisecond);

// One keystroke in the search palette over 10,000 notes: each iteration types the next letter
// of a query, the way a user narrows it. Reports the median and worst keystroke.
void BM_PaletteKeystroke(benchmark::State& state) {
    application();
    QTemporaryDir root;
    VirtualScheduler scheduler;
    NoteStore store(std::filesystem::path(root.path().toStdString()) / "data", scheduler);
    Uuid first = store.currentID();
    for (std::int64_t i = 0; i < state.range(0); ++i) store.appendNote(note(static_cast<std::size_t>(i)));
    store.close(first);
    SearchModel model(store);
    model.setQuery("x");  // fills the paragraph cache, as the first search after launch does
    const QString typed = "meeting budget";
    std::vector<double> latencies;
    std::size_t next = 0;
    for (auto _ : state) {
        next = next % static_cast<std::size_t>(typed.size()) + 1;
        auto start = std::chrono::steady_clock::now();
        model.setQuery(typed.left(static_cast<qsizetype>(next)));
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(model.results().size());
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["median_ms"] = latencies[latencies.size() / 2];
        state.counters["worst_ms"] = latencies.back();
    }
}
BENCHMARK(BM_PaletteKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
