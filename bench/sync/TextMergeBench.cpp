// The merge of a note's texts alone, without a pass: the shapes whose cost grows with the note.
// Scattered edits: 200 lines of the 1 MB note edited on each side. A whole rewording: every line
// of a check list changed on one side (no line in common to anchor on), one word of one line on
// the other; range(0) thousands of lines.
// Then each shape at range(0) KB (256 KB to 8 MB, doubling, to show how its cost grows): a look-alike check list with a word typed
// into every fourth item on each side (never the same item), every line reworded on one side,
// many blocks moved on both sides, one long line of one repeated word edited at both ends, the
// same line edited at a few places inside it on both sides, and
// random bytes edited at random on both sides. INKSLATE_MERGE_DUMP=path writes a hash of each
// merge's text there, to compare two builds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sync/merge/TextMerge.h"
#include "tests/support/MegabyteMarkdown.h"
#include "tests/support/MergeDump.h"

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

std::string textOf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

void mergeEach(benchmark::State& state, const char* shape, const std::string& base, const std::string& ours, const std::string& theirs) {
    std::string merged;
    for (auto _ : state) benchmark::DoNotOptimize(merged = inkslate::TextMerge::merge(base, ours, theirs));
    inkslate::test::MergeDump::record(std::string(shape) + ", base of " + std::to_string(base.size()) + " bytes", merged);
    state.counters["lines"] = static_cast<double>(std::ranges::count(base, '\n'));
}

std::string withScatteredEdits(const std::vector<std::string>& lines, unsigned seed, const std::string& word) {
    std::mt19937 random(seed);
    std::vector<std::string> edited = lines;
    for (int edit = 0; edit < 200; ++edit) {
        std::string& line = edited[random() % edited.size()];
        if (line.size() > 1) line.insert(line.size() - 1, " " + word + std::to_string(edit));
    }
    return textOf(edited);
}

void BM_MergeOfScatteredEdits(benchmark::State& state) {
    const std::string base = inkslate::test::megabyteMarkdown(0);
    const std::vector<std::string> lines = linesOf(base);
    const std::string ours = withScatteredEdits(lines, 1, "ours");
    const std::string theirs = withScatteredEdits(lines, 2, "theirs");
    mergeEach(state, __func__, base, ours, theirs);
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
    mergeEach(state, __func__, base, ours, theirs);
}
BENCHMARK(BM_MergeOfAWholeRewording)->Arg(2)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);

std::size_t bytesOf(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)) * 1024; }


// Items that differ by a digit or two, as a long shopping or packing list does.
std::vector<std::string> lookAlikeChecklist(std::size_t bytes) {
    std::vector<std::string> lines;
    std::size_t size = 0;
    for (std::size_t item = 0; size < bytes; ++item) {
        lines.push_back("- [ ] milk tea " + std::to_string(item % 10) + "\n");
        size += lines.back().size();
    }
    return lines;
}

void BM_MergeShapeLookAlikeChecklist(benchmark::State& state) {
    const std::vector<std::string> base = lookAlikeChecklist(bytesOf(state));
    std::vector<std::string> ours = base;
    std::vector<std::string> theirs = base;
    for (std::size_t item = 0; item < base.size(); item += 4) ours[item].insert(ours[item].size() - 1, " ours" + std::to_string(item));
    for (std::size_t item = 2; item < base.size(); item += 4)
        theirs[item].insert(theirs[item].size() - 1, " theirs" + std::to_string(item));
    mergeEach(state, __func__, textOf(base), textOf(ours), textOf(theirs));
}

void BM_MergeShapeEveryLineReworded(benchmark::State& state) {
    auto checklist = [&](const std::string& word, const std::string& soil, std::size_t soaked) {
        std::string text;
        for (std::size_t bed = 0; text.size() < bytesOf(state); ++bed) {
            text += "- [ ] " + (bed == soaked ? std::string("soak") : word) + " bed " + std::to_string(bed) +
                    " before the heat, then check the " + soil + "\n";
        }
        return text;
    };
    const std::string base = checklist("water", "soil", static_cast<std::size_t>(-1));
    const std::size_t lines = static_cast<std::size_t>(std::ranges::count(base, '\n'));
    mergeEach(state, __func__, base, checklist("feed", "earth", static_cast<std::size_t>(-1)), checklist("water", "soil", lines / 2));
}

// Sections of a Markdown note; each side moves every fifth section (a different one) elsewhere.
void BM_MergeShapeBlocksMovedOnBothSides(benchmark::State& state) {
    std::vector<std::vector<std::string>> sections;
    std::size_t size = 0;
    for (std::size_t section = 0; size < bytesOf(state); ++section) {
        std::vector<std::string> lines{"## Section " + std::to_string(section) + "\n", "\n"};
        for (int line = 0; line < 6; ++line)
            lines.push_back("- [ ] task " + std::to_string(line) + " of section " + std::to_string(section) + "\n");
        lines.push_back("\n");
        for (const std::string& line : lines) size += line.size();
        sections.push_back(std::move(lines));
    }
    auto joined = [](const std::vector<std::vector<std::string>>& all) {
        std::string text;
        for (const auto& section : all) text += textOf(section);
        return text;
    };
    auto moved = [&](std::size_t first, unsigned seed) {
        std::mt19937 random(seed);
        std::vector<std::vector<std::string>> all = sections;
        for (std::size_t at = first; at < all.size(); at += 5) {
            auto section = std::move(all[at]);
            all.erase(all.begin() + static_cast<std::ptrdiff_t>(at));
            all.insert(all.begin() + static_cast<std::ptrdiff_t>(random() % all.size()), std::move(section));
        }
        return joined(all);
    };
    mergeEach(state, __func__, joined(sections), moved(0, 1), moved(2, 2));
}

void BM_MergeShapeOneLongLineOfARepeatedWord(benchmark::State& state) {
    std::string line;
    while (line.size() < bytesOf(state)) line += "word ";
    const std::string base = line + "\n";
    mergeEach(state, __func__, base, "first " + base, line + "last\n");
}

// The same line edited at a few places inside it on both sides (a word replaced, a word typed
// in), none of them at an end: the line's words merge by git's rule with nothing to set aside.
void BM_MergeShapeOneLongLineEditedAtAFewPlaces(benchmark::State& state) {
    std::string line;
    while (line.size() < bytesOf(state)) line += "word ";
    auto edited = [&](const std::vector<std::pair<double, std::string>>& edits) {
        std::string text = line;
        for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) {
            const std::size_t at = static_cast<std::size_t>(edit->first * static_cast<double>(line.size() / 5)) * 5;
            text.replace(at, 4, edit->second);
        }
        return text + "\n";
    };
    mergeEach(state, __func__, line + "\n", edited({{0.1, "ours"}, {0.4, "word mine"}, {0.7, "oursToo"}}),
              edited({{0.2, "theirs"}, {0.5, "word yours"}, {0.9, "theirsToo"}}));
}

void BM_MergeShapeRandomBytes(benchmark::State& state) {
    std::mt19937 random(7);
    std::string base(bytesOf(state), '\0');
    for (char& byte : base) byte = static_cast<char>(random());
    auto edited = [&](unsigned seed) {
        std::mt19937 edits(seed);
        std::string text = base;
        for (int edit = 0; edit < 200; ++edit) {
            const std::size_t at = edits() % text.size();
            if (edits() % 2 == 0) {
                text.erase(at, 1 + edits() % 16);
            } else {
                text.insert(at, std::string(1 + edits() % 16, static_cast<char>(edits())));
            }
        }
        return text;
    };
    mergeEach(state, __func__, base, edited(1), edited(2));
}

#define MERGE_SHAPE(name) BENCHMARK(name)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond)->Iterations(1)
MERGE_SHAPE(BM_MergeShapeLookAlikeChecklist);
MERGE_SHAPE(BM_MergeShapeEveryLineReworded);
MERGE_SHAPE(BM_MergeShapeBlocksMovedOnBothSides);
MERGE_SHAPE(BM_MergeShapeOneLongLineOfARepeatedWord);
MERGE_SHAPE(BM_MergeShapeOneLongLineEditedAtAFewPlaces);
MERGE_SHAPE(BM_MergeShapeRandomBytes);

}  // namespace
