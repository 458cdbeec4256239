#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "bench/core/AnchorRatio.h"
#include "bench/core/CpuProbe.h"
#include "bench/core/MemoryProbe.h"
#include "core/notes/NoteStore.h"
#include "core/search/SearchCache.h"
#include "core/search/SearchEngine.h"
#include "platform/VirtualScheduler.h"

namespace {

using namespace inkslate;

constexpr int noteCount = 10000;

// Plausible note text of about 2 KB: a heading, paragraphs with some inline styles and a
// link, a bullet list and a check list, drawn from a fixed vocabulary.
std::string makeNote(std::mt19937& random) {
    static const char* words[] = {"garden", "tomato", "meeting", "budget", "review", "travel", "coffee", "project",
                                  "deadline", "recipe", "window", "summer", "library", "invoice", "piano", "river",
                                  "café", "naïve", "über", "draft", "notes", "market", "ticket", "planet"};
    auto word = [&] { return std::string(words[random() % std::size(words)]); };
    auto sentence = [&](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            std::string w = word();
            switch (random() % 12) {
            case 0: w = "**" + w + "**"; break;
            case 1: w = "*" + w + "*"; break;
            case 2: w = "[" + w + "](https://example.com/" + w + ")"; break;
            case 3: w = "`" + w + "`"; break;
            default: break;
            }
            out += (i ? " " : "") + w;
        }
        return out + ".";
    };
    std::string text = "# " + sentence(4) + "\n\n";
    // One note in a hundred mentions a rare word, as most words of a real query are.
    if (random() % 100 == 0) text += "Saw a quokka today.\n\n";
    while (text.size() < 2000) {
        switch (random() % 4) {
        case 0: text += "- " + sentence(6) + "\n"; break;
        case 1: text += "- [ ] " + sentence(5) + "\n"; break;
        default: text += sentence(18) + "\n\n"; break;
        }
    }
    return text;
}

// A folder under the temporary directory of this process alone (several may run at once),
// removed when the process ends.
struct ScratchFolder {
    std::filesystem::path path;
    explicit ScratchFolder(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(path);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
};

// A data directory of 10,000 notes, made once per process.
const std::filesystem::path& dataDirectory(std::size_t* totalBytes = nullptr) {
    static std::size_t bytes = 0;
    static ScratchFolder folder("inkslate-bench-notes");
    static std::filesystem::path directory = [] {
        std::filesystem::path path = folder.path;
        std::filesystem::create_directories(path / "notes");
        std::mt19937 random(7);
        for (int i = 0; i < noteCount; ++i) {
            std::string text = makeNote(random);
            bytes += text.size();
            std::ofstream(path / "notes" / (Uuid::random().string() + ".md"), std::ios::binary) << text;
        }
        return path;
    }();
    if (totalBytes) *totalBytes = bytes;
    return directory;
}

long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

// The anchor of loading: the same files listed and read whole on one thread, and nothing more.
std::size_t bareRead(const std::filesystem::path& directory) {
    std::size_t total = 0;
    std::vector<char> buffer(1 << 16);
    for (const auto& entry : std::filesystem::directory_iterator(directory / "notes")) {
        const int file = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) continue;
        for (ssize_t read; (read = ::read(file, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(read);
        close(file);
    }
    return total;
}

void BM_LoadTenThousandNotes(benchmark::State& state) {
    std::size_t bytes = 0;
    const auto& directory = dataDirectory(&bytes);
    VirtualScheduler scheduler;
    long peakGrowth = 0;
    bench::AnchorRatio ratio;
    for (auto _ : state) {
        long before = statusKilobytes("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak (VmHWM) from here
        std::optional<NoteStore> store;
        state.SetIterationTime(ratio.round([&] { store.emplace(directory, scheduler); },
                                           [&] { benchmark::DoNotOptimize(bareRead(directory)); }));
        peakGrowth = std::max(peakGrowth, statusKilobytes("VmHWM:") - before);
    }
    state.counters["notes_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_growth_MB"] = static_cast<double>(peakGrowth) * 1024 / 1e6;
    state.counters["peak_over_notes"] = static_cast<double>(peakGrowth) * 1024 / static_cast<double>(bytes);
    state.counters["over_bare_read"] = ratio.median();
    state.counters["median_ms"] = ratio.medianSeconds() * 1e3;
}
BENCHMARK(BM_LoadTenThousandNotes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One note of a single 16 MiB line: time and peak memory of loading it, over its size.
void BM_LoadOneHugeLineNote(benchmark::State& state) {
    static ScratchFolder folder("inkslate-bench-huge-line");
    static const std::filesystem::path directory = [] {
        std::filesystem::path path = folder.path;
        std::filesystem::create_directories(path / "notes");
        std::string line;
        for (int i = 0; line.size() < (std::size_t{16} << 20); ++i) line += "plain words of one line " + std::to_string(i) + " ";
        std::ofstream(path / "notes" / (Uuid::random().string() + ".md"), std::ios::binary) << line << "\n";
        return path;
    }();
    VirtualScheduler scheduler;
    long peakGrowth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        long before = statusKilobytes("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";
        state.ResumeTiming();
        NoteStore store(directory, scheduler);
        benchmark::DoNotOptimize(store.notes().data());
        state.PauseTiming();
        peakGrowth = std::max(peakGrowth, statusKilobytes("VmHWM:") - before);
        state.ResumeTiming();
    }
    state.counters["peak_over_note"] = static_cast<double>(peakGrowth) * 1024 / static_cast<double>(16 << 20);
}
BENCHMARK(BM_LoadOneHugeLineNote)->Unit(benchmark::kMillisecond)->Iterations(3);

// A word in every note, two such words, one with a diacritic in the notes, a word in one note
// of a hundred, and a word in none.
const char* const searchQueries[] = {"tomato", "garden review", "cafe", "quokka", "zebra"};

void BM_SearchTenThousandNotes(benchmark::State& state) {
    VirtualScheduler scheduler;
    NoteStore store(dataDirectory(), scheduler);
    const char* query = searchQueries[state.range(0)];
    std::size_t found = 0;
    for (auto _ : state) {
        auto results = SearchEngine::search(query, store.notes(), 50);
        found = results.size();
        benchmark::DoNotOptimize(results.data());
    }
    state.SetLabel(std::string(query) + ", " + std::to_string(found) + " results");
}
BENCHMARK(BM_SearchTenThousandNotes)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The anchor of searching: the notes' Markdown scanned on one thread for the query as typed,
// counting the notes that hold it.
std::size_t singleThreadScan(const std::vector<Note>& notes, std::string_view query) {
    std::size_t holding = 0;
    for (const Note& note : notes) holding += note.markdown.find(query) != std::string::npos;
    return holding;
}

// The search palette's case: a cache kept across searches. The first search over a fresh
// cache reads the notes it needs (cold); later ones, after a search has read every note, scan
// what is held (warm).
void BM_SearchTenThousandNotesCold(benchmark::State& state) {
    VirtualScheduler scheduler;
    NoteStore store(dataDirectory(), scheduler);
    const char* query = searchQueries[state.range(0)];
    std::size_t found = 0;
    double cpu = 0;
    bench::AnchorRatio ratio;
    for (auto _ : state) {
        auto cache = std::make_unique<SearchCache>();
        double before = bench::processCpuMs();
        state.SetIterationTime(ratio.round(
            [&] {
                auto results = SearchEngine::search(query, store.notes(), 50, *cache);
                cpu += bench::processCpuMs() - before;
                found = results.size();
                benchmark::DoNotOptimize(results.data());
            },
            [&] { benchmark::DoNotOptimize(singleThreadScan(store.notes(), query)); }));
    }
    state.counters["cpu_all_threads_ms"] = cpu / static_cast<double>(state.iterations());
    state.counters["over_single_thread_scan"] = ratio.median();
    state.counters["median_ms"] = ratio.medianSeconds() * 1e3;
    state.SetLabel(std::string(query) + ", " + std::to_string(found) + " results");
}
BENCHMARK(BM_SearchTenThousandNotesCold)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SearchTenThousandNotesWarm(benchmark::State& state) {
    VirtualScheduler scheduler;
    NoteStore store(dataDirectory(), scheduler);
    const char* query = searchQueries[state.range(0)];
    SearchCache cache;
    SearchEngine::search("e", store.notes(), 50, cache);  // a letter in every note: reads them all
    // The second search reads the words of the notes the first one read.
    const auto secondStart = std::chrono::steady_clock::now();
    SearchEngine::search("e", store.notes(), 50, cache);
    const std::chrono::duration<double, std::milli> second = std::chrono::steady_clock::now() - secondStart;
    std::size_t found = 0;
    double cpu = 0;
    bench::AnchorRatio ratio;
    for (auto _ : state) {
        double before = bench::processCpuMs();
        state.SetIterationTime(ratio.round(
            [&] {
                auto results = SearchEngine::search(query, store.notes(), 50, cache);
                cpu += bench::processCpuMs() - before;
                found = results.size();
                benchmark::DoNotOptimize(results.data());
            },
            [&] { benchmark::DoNotOptimize(singleThreadScan(store.notes(), query)); }));
    }
    state.counters["cpu_all_threads_ms"] = cpu / static_cast<double>(state.iterations());
    state.counters["over_single_thread_scan"] = ratio.median();
    state.counters["median_ms"] = ratio.medianSeconds() * 1e3;
    state.counters["second_search_ms"] = second.count();
    state.SetLabel(std::string(query) + ", " + std::to_string(found) + " results");
}
BENCHMARK(BM_SearchTenThousandNotesWarm)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond);

// One 64 MiB note of short lines, searched for a word on every line: time and memory in
// proportion to the note.
void BM_SearchLargeNote(benchmark::State& state) {
    std::string markdown;
    while (markdown.size() < (64u << 20)) markdown += "- a tomato **line**\n";
    std::vector<Note> notes{Note(Uuid::random(), std::move(markdown), "Large")};
    double peak = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        double before = bench::resetPeak();
        state.ResumeTiming();
        auto results = SearchEngine::search("tomato", notes, 50);
        found = results.size();
        state.PauseTiming();
        peak = std::max(peak, bench::peakMB() - before);
        state.ResumeTiming();
    }
    state.counters["peak_growth_MB"] = peak;
    state.SetLabel(std::to_string(found) + " results");
}
BENCHMARK(BM_SearchLargeNote)->Unit(benchmark::kMillisecond)->Iterations(2);

// Memory while the notes are loaded and a search cache holds all of them: what the loaded
// notes and the filled cache hold (heap bytes in use while both are alive), and the peak.
// Filling takes several searches: the first reads the notes, the next ones their words.
void BM_LoadAndFillSearchCache(benchmark::State& state) {
    std::size_t bytes = 0;
    const auto& directory = dataDirectory(&bytes);
    VirtualScheduler scheduler;
    double peakGrowth = 0, notesHeld = 0, cacheHeld = 0, wordsHeld = 0;
    for (auto _ : state) {
        state.PauseTiming();
        double residentBefore = bench::resetPeak();
        double heapBefore = bench::heapInUseMB();
        state.ResumeTiming();
        NoteStore store(directory, scheduler);
        state.PauseTiming();
        double heapLoaded = bench::heapInUseMB();
        state.ResumeTiming();
        SearchCache cache;
        // The first search reads the notes, the next ones their words, a few megabytes each.
        for (std::size_t held = 0, was = 1; held != was;) {
            SearchEngine::search("e", store.notes(), 50, cache);
            was = std::exchange(held, cache.bytesHeld());
        }
        state.PauseTiming();
        peakGrowth = std::max(peakGrowth, bench::peakMB() - residentBefore);
        notesHeld = std::max(notesHeld, heapLoaded - heapBefore);
        cacheHeld = std::max(cacheHeld, bench::heapInUseMB() - heapLoaded);
        wordsHeld = static_cast<double>(cache.wordBytesHeld()) / 1e6;
        state.ResumeTiming();
    }
    state.counters["notes_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["notes_held_MB"] = notesHeld;
    state.counters["held_MB"] = cacheHeld;
    state.counters["words_MB"] = wordsHeld;
    state.counters["peak_growth_MB"] = peakGrowth;
    state.counters["peak_over_notes"] = peakGrowth * 1e6 / static_cast<double>(bytes);
}
BENCHMARK(BM_LoadAndFillSearchCache)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
