// The merge of a note's texts alone, without a pass: the shapes whose cost grows with the note.
// Scattered edits: 200 lines of the 1 MB note edited on each side. A whole rewording: every line
// of a check list changed on one side (no line in common to anchor on), one word of one line on
// the other; range(0) thousands of lines.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "sync/merge/TextMerge.h"
#include "tests/support/MegabyteMarkdown.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at + 1));
        at = end + 1;
    }
    return lines;
}

std::string withScatteredEdits(const std::vector<std::string>& lines, unsigned seed, const std::string& word) {
    std::mt19937 random(seed);
    std::vector<std::string> edited = lines;
    for (int edit = 0; edit < 200; ++edit) {
        std::string& line = edited[random() % edited.size()];
        if (line.size() > 1) line.insert(line.size() - 1, " " + word + std::to_string(edit));
    }
    std::string text;
    for (const std::string& line : edited) text += line;
    return text;
}

void BM_MergeOfScatteredEdits(benchmark::State& state) {
    const std::string base = inkslate::test::megabyteMarkdown(0);
    const std::vector<std::string> lines = linesOf(base);
    const std::string ours = withScatteredEdits(lines, 1, "ours");
    const std::string theirs = withScatteredEdits(lines, 2, "theirs");
    for (auto _ : state) benchmark::DoNotOptimize(inkslate::TextMerge::merge(base, ours, theirs));
}
BENCHMARK(BM_MergeOfScatteredEdits)->Unit(benchmark::kMillisecond);

void BM_MergeOfAWholeRewording(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0)) * 1000;
    auto checklist = [&](const std::string& word, const std::string& soil, int soaked) {
        std::string text;
        for (int bed = 0; bed < count; ++bed) {
            text += "- [ ] " + (bed == soaked ? std::string("soak") : word) + " bed " + std::to_string(bed) +
                    " before the heat, then check the " + soil + "\n";
        }
        return text;
    };
    const std::string base = checklist("water", "soil", -1);
    const std::string ours = checklist("feed", "earth", -1);
    const std::string theirs = checklist("water", "soil", count / 2);
    for (auto _ : state) benchmark::DoNotOptimize(inkslate::TextMerge::merge(base, ours, theirs));
}
BENCHMARK(BM_MergeOfAWholeRewording)->Arg(2)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace
