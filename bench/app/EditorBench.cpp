#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QTextDocument>

#include "app/editor/ImageAttachment.h"
#include "app/editor/ImageCache.h"
#include "app/editor/NoteTextView.h"
#include "app/editor/OffsetAcrossChange.h"
#include "app/editor/Pasteboard.h"
#include "core/markdown/MarkdownCodec.h"
#include "bench/core/AnchorRatio.h"
#include "tests/support/MegabyteMarkdown.h"

using namespace inkslate;

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "app_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // One application for every benchmark of the binary, never destroyed: the input devices
    // that QTest makes outlive it, and destroying it first crashes the process at exit.
    if (auto* running = qobject_cast<QApplication*>(QCoreApplication::instance())) return *running;
    return *new QApplication(argc, argv);
}

// A note of about `bytes` bytes mixing the block types and inline styles of everyday notes.
std::string note(std::size_t bytes) {
    const char* blocks[] = {
        "## A heading for the next part\n",
        "Some plain text with **bold**, _italic_ and `code` in a sentence that wraps at some point "
        "when the column is narrow enough to need it.\n",
        "- a bullet item with a [link](https://example.com)\n",
        "  - a nested bullet item\n",
        "1. an ordered item\n",
        "- [ ] a task still open\n",
        "> a quoted remark with <mark>marked</mark> words\n",
        "```\nlet value = compute(42)\n```\n",
        "Another paragraph of ordinary prose, long enough to look like a real note's text.\n",
    };
    std::string result;
    for (std::size_t i = 0; result.size() < bytes; ++i) result += blocks[i % std::size(blocks)];
    return result;
}

std::unique_ptr<NoteTextView> makeView() {
    application();
    auto view = std::make_unique<NoteTextView>(std::filesystem::temp_directory_path());
    view->resize(800, 900);
    view->show();
    return view;
}

// A view of a 100 KB note with the caret inside a paragraph in its middle, scrolled into view.
std::unique_ptr<NoteTextView> viewWithCaretInMiddleOfHundredKilobyteNote() {
    auto view = makeView();
    view->load(std::string_view(note(100 * 1024)));
    const std::size_t middle = view->textStorage().paragraphRange(view->textStorage().length() / 2).location + 4;
    view->setSelectedRange({middle, 0});
    view->ensureCursorVisible();
    return view;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Opening a 1 MB note until its first screen shows. The first load in a view meets fresh
// memory (minor page faults) that later loads reuse: the counters give the first load's time
// and faults beside the median later load's. The anchor, run right after each load, puts the
// same Markdown into a fresh QTextDocument as plain text: Qt's own floor for that much text,
// which a busy machine slows down alike.
void BM_LoadMegabyteNote(benchmark::State& state) {
    auto view = makeView();
    const std::string markdown = note(1 << 20);
    std::vector<double> times;
    std::vector<long> faults;
    bench::AnchorRatio ratio;
    for (auto _ : state) {
        long faultsBefore = 0;
        const double took = ratio.round(
            [&] {
                faultsBefore = minorFaults();
                view->load(std::string_view(markdown));
                benchmark::DoNotOptimize(view->blockLayout().documentSize());
                faults.push_back(minorFaults() - faultsBefore);
            },
            [&] {
                QTextDocument plain;
                plain.setPlainText(QString::fromUtf8(markdown.data(), static_cast<qsizetype>(markdown.size())));
                benchmark::DoNotOptimize(plain.characterCount());
            });
        state.SetIterationTime(took);
        times.push_back(took * 1e3);
    }
    state.counters["over_plain_text_document"] = ratio.median();
    state.counters["first_ms"] = times.front();
    state.counters["first_minor_faults"] = static_cast<double>(faults.front());
    if (times.size() > 1) {
        std::vector<double> later(times.begin() + 1, times.end());
        std::sort(later.begin(), later.end());
        state.counters["later_median_ms"] = later[later.size() / 2];
        state.counters["later_minor_faults"] = static_cast<double>(faults.back());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * markdown.size()));
}
BENCHMARK(BM_LoadMegabyteNote)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

// The same, then the layout of the paragraphs below the first screens, which a loaded view
// does in idle time.
void BM_LoadMegabyteNoteAndLayOutAll(benchmark::State& state) {
    auto view = makeView();
    const std::string markdown = note(1 << 20);
    for (auto _ : state) {
        view->load(std::string_view(markdown));
        view->blockLayout().completeLayout();
        benchmark::DoNotOptimize(view->blockLayout().documentSize());
    }
}
BENCHMARK(BM_LoadMegabyteNoteAndLayOutAll)->Unit(benchmark::kMillisecond);

// Pasting a whole 1 MB note, copied from a view that shows it, until the first screen shows: into
// an empty note (a new tab) and over the whole text of the note itself. The anchor, run right
// after each paste, is opening the same note in a fresh view: the counter is the paste's median
// time over the opening's.
void pasteMegabyteNote(benchmark::State& state, bool overItsText) {
    auto source = makeView();
    const std::string markdown = note(1 << 20);
    source->load(std::string_view(markdown));
    source->selectAll();
    const std::unique_ptr<QMimeData> copied(Pasteboard::createMimeData(*source));
    auto target = makeView();
    bench::AnchorRatio ratio;
    for (auto _ : state) {
        state.PauseTiming();
        target->load(std::string_view(overItsText ? markdown : std::string()));
        if (overItsText) target->selectAll();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        const double took = ratio.round(
            [&] {
                Pasteboard::insert(*target, *copied);
                target->viewport()->repaint();
            },
            [&] {
                auto opened = makeView();
                opened->load(std::string_view(markdown));
                opened->viewport()->repaint();
            });
        state.SetIterationTime(took);
    }
    if (MarkdownCodec::markdown(target->textStorage().attributedString()) != markdown)
        state.SkipWithError("the pasted text differs from the copied note");
    state.counters["paste_ms"] = ratio.medianSeconds() * 1e3;
    state.counters["over_opening"] = ratio.median();
}
void BM_PasteMegabyteNoteIntoNewNote(benchmark::State& state) { pasteMegabyteNote(state, false); }
BENCHMARK(BM_PasteMegabyteNoteIntoNewNote)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
void BM_PasteMegabyteNoteOverItsText(benchmark::State& state) { pasteMegabyteNote(state, true); }
BENCHMARK(BM_PasteMegabyteNoteOverItsText)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// A note that shows one 5600 × 5600 PNG 16 times. The file's time changes before each load,
// so each load meets it as a new file.
struct LargePictureNote {
    std::filesystem::path notes = std::filesystem::temp_directory_path() / "inkslate-bench-pictures";
    std::filesystem::path file = notes / "assets" / "large.png";
    std::string markdown;

    LargePictureNote() {
        std::filesystem::create_directories(notes / "assets");
        QImage picture(5600, 5600, QImage::Format_RGB32);
        picture.fill(QColor(40, 110, 200));
        picture.save(QString::fromStdString(file.string()));
        for (int i = 0; i < 16; ++i) markdown += "![](assets/large.png)\n";
    }
    void touch() const {
        std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(1));
    }
};

void loadLargePictures(benchmark::State& state, bool waitForPixels) {
    application();
    const LargePictureNote note;
    NoteTextView view(note.notes);
    view.resize(800, 900);
    view.show();
    for (auto _ : state) {
        state.PauseTiming();
        note.touch();
        state.ResumeTiming();
        view.load(std::string_view(note.markdown));
        if (!waitForPixels) state.PauseTiming();
        ImageCache::shared().waitForDecoding();
        if (!waitForPixels) state.ResumeTiming();
    }
    ImageCache::shared().waitForDecoding();
    const QImage& decoded = view.images().front().second->image();
    state.counters["decoded_MiB"] = static_cast<double>(decoded.sizeInBytes()) / (1 << 20);
}

// Until the note shows (the pictures' pixels still decoding).
void BM_LoadSixteenLargePictures(benchmark::State& state) { loadLargePictures(state, false); }
BENCHMARK(BM_LoadSixteenLargePictures)->Unit(benchmark::kMillisecond);

// Until every picture's pixels are there.
void BM_LoadSixteenLargePicturesAndDecode(benchmark::State& state) { loadLargePictures(state, true); }
BENCHMARK(BM_LoadSixteenLargePicturesAndDecode)->Unit(benchmark::kMillisecond);

// One typed character in the middle of a 100 KB note, through normalisation, restyle and the
// end of the re-layout; a Backspace after each keeps the note as it was (measured on its own).
void BM_KeystrokeInHundredKilobyteNote(benchmark::State& state) {
    auto view = viewWithCaretInMiddleOfHundredKilobyteNote();
    for (auto _ : state) {
        QTest::keyClick(view.get(), Qt::Key_X);
        state.PauseTiming();
        QTest::keyClick(view.get(), Qt::Key_Backspace);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KeystrokeInHundredKilobyteNote)->Unit(benchmark::kMillisecond);

// The same keystroke followed by repainting the visible part of the view.
void BM_KeystrokeAndRepaint(benchmark::State& state) {
    auto view = viewWithCaretInMiddleOfHundredKilobyteNote();
    for (auto _ : state) {
        QTest::keyClick(view.get(), Qt::Key_X);
        view->viewport()->repaint();
        state.PauseTiming();
        QTest::keyClick(view.get(), Qt::Key_Backspace);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KeystrokeAndRepaint)->Unit(benchmark::kMillisecond);

// Typing in the middle of a 1 MB note as a person does, once the note has been open a moment
// (its idle-time layout done): letters, with a caret move (Down) every 40 letters, so that
// every 41st key starts a new undo step. Each key is timed on its own, the caret moves
// included; the counters are the keys' median and 99th percentile, in wall time and in the
// main thread's CPU time (which a busy machine's preemption does not inflate).
void BM_TypingInMegabyteNote(benchmark::State& state) {
    auto view = makeView();
    view->load(std::string_view(note(1 << 20)));
    view->blockLayout().completeLayout();
    const std::size_t middle = view->textStorage().paragraphRange(view->textStorage().length() / 2).location + 4;
    view->setSelectedRange({middle, 0});
    view->ensureCursorVisible();
    auto threadCpu = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    };
    std::vector<double> wall, cpu;
    for (auto _ : state) {
        const bool moves = wall.size() % 41 == 40;
        const double cpuStart = threadCpu();
        const auto start = std::chrono::steady_clock::now();
        QTest::keyClick(view.get(), moves ? Qt::Key_Down : Qt::Key_X);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        cpu.push_back(threadCpu() - cpuStart);
        state.SetIterationTime(took.count());
        wall.push_back(took.count() * 1e3);
    }
    auto percentile = [](std::vector<double> keys, double p) {
        std::sort(keys.begin(), keys.end());
        return keys[static_cast<std::size_t>(p * static_cast<double>(keys.size() - 1))];
    };
    state.counters["p50_ms"] = percentile(wall, 0.50);
    state.counters["p99_ms"] = percentile(wall, 0.99);
    state.counters["cpu_p50_ms"] = percentile(cpu, 0.50);
    state.counters["cpu_p99_ms"] = percentile(cpu, 0.99);
}
BENCHMARK(BM_TypingInMegabyteNote)->UseManualTime()->Iterations(2050)->Unit(benchmark::kMillisecond);

// Keeping the caret before its word when a received change rewords its paragraph, in a 1 MB
// note written as one paragraph, the caret in its middle: reworded word by word (0) or with
// every "e" accented (1, the most edits) in a stretch around the caret about as long as is
// diffed, and reworded throughout (2: too long to diff, only the shared ends are read).
void BM_CaretAcrossRewordedMegabyteParagraph(benchmark::State& state) {
    const QString before = QString::fromStdString(inkslate::test::megabyteMarkdown()).replace(u'\n', u' ');
    const qsizetype stretch = state.range(0) == 2 ? before.size() : longestDiffedChange * 3 / 4;
    QString changed = before.mid((before.size() - stretch) / 2, stretch);
    if (state.range(0) == 1) {
        changed.replace(u'e', u'\u00e9');
    } else {
        changed.replace(QStringLiteral("The café on the corner"), QStringLiteral("The bakery by the station"))
            .replace(QStringLiteral("basil"), QStringLiteral("rosemary"))
            .replace(QStringLiteral("check the soil"), QStringLiteral("feel the soil"))
            .replace(QStringLiteral("needs paint"), QStringLiteral("wants a coat"));
    }
    const QString after = QString(before).replace((before.size() - stretch) / 2, stretch, changed);
    const int caret = static_cast<int>(before.size() / 2);
    for (auto _ : state) benchmark::DoNotOptimize(offsetAcrossChange(before, caret, after));
}
BENCHMARK(BM_CaretAcrossRewordedMegabyteParagraph)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same in the middle of an ordered list of 2,000 items, which renumbers the whole list.
void BM_KeystrokeInLongOrderedList(benchmark::State& state) {
    auto view = makeView();
    std::string list;
    for (int i = 1; i <= 2000; ++i) list += std::to_string(i) + ". item number " + std::to_string(i) + "\n";
    view->load(std::string_view(list));
    const std::size_t middle = view->textStorage().paragraphRange(view->textStorage().length() / 2).location + 4;
    view->setSelectedRange({middle, 0});
    view->ensureCursorVisible();
    for (auto _ : state) {
        QTest::keyClick(view.get(), Qt::Key_X);
        state.PauseTiming();
        QTest::keyClick(view.get(), Qt::Key_Backspace);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KeystrokeInLongOrderedList)->Unit(benchmark::kMillisecond);

}  // namespace
