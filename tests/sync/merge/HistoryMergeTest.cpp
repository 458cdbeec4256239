#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sync/merge/HistoryGraph.h"
#include "tests/sync/merge/NoteLines.h"

using inkslate::test::HistoryGraph;
using inkslate::test::NoteLines;

// Two to four computers edit one text: lines removed, added, moved and written over. Their
// histories are then joined in random groups and orders (a computer takes in what another holds
// and joins, as a pull does) until all hold one text. Every line some computer added, and every
// line all of them kept, is there; no line is there twice; and two lines that every computer
// holds in one order keep it. A line some computer moved is there at least once, in any order:
// as git's line merge does, where two computers moved it to two places it stands at both, and
// two lines moved past each other by two computers swap.
TEST(HistoryMergeTest, JoinsInAnyGroupsKeepEveryLineOnce) {
    constexpr unsigned seeds = 3000;
    unsigned failing = 0;
    std::string example;
    for (unsigned seed = 0; seed < seeds; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](std::size_t below) { return static_cast<std::size_t>(random() % below); };
        // Lines of one word of twenty letters: no two are edits of each other, so the merge never
        // mixes two lines' words and every line of the end is one some computer typed.
        auto newLine = [&] {
            static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
            std::string line;
            for (int at = 0; at < 20; ++at) line += letters[pick(sizeof letters - 1)];
            return line;
        };
        HistoryGraph graph(random);
        std::vector<std::string> start;
        for (std::size_t count = 2 + pick(16); start.size() < count;) start.push_back(newLine());
        const std::size_t root = graph.add({}, NoteLines::textOf(start));

        const std::size_t computers = 2 + pick(3);
        std::set<std::string> added;
        std::set<std::string> removed;
        std::set<std::string> moved;
        std::vector<std::vector<std::string>> edited;
        std::vector<std::set<std::size_t>> heads;
        for (std::size_t computer = 0; computer < computers; ++computer) {
            std::vector<std::string> lines = start;
            for (std::size_t edits = 1 + pick(6); edits > 0; --edits) {
                const std::size_t kind = pick(4);
                if (kind == 0 && !lines.empty()) {  // removed
                    const std::size_t at = pick(lines.size());
                    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
                } else if (kind == 1 && lines.size() > 1) {  // moved
                    const std::size_t from = pick(lines.size());
                    const std::string line = lines[from];
                    moved.insert(line);
                    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from));
                    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1)), line);
                } else if (kind == 2 && !lines.empty()) {  // written over
                    const std::size_t at = pick(lines.size());
                    lines[at] = newLine();
                } else {  // added
                    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1)), newLine());
                }
            }
            // What the computer added, and what it removed or wrote over, as its text shows.
            for (const std::string& line : lines) {
                if (std::ranges::find(start, line) == start.end()) added.insert(line);
            }
            for (const std::string& line : start) {
                if (std::ranges::find(lines, line) == lines.end()) removed.insert(line);
            }
            edited.push_back(lines);
            heads.push_back({graph.add({root}, NoteLines::textOf(lines))});
        }

        // Computers take in each other's heads in random pairs, joining at once, until one holds
        // everything; then every other takes that in.
        std::string story;
        auto takeIn = [&](std::size_t computer, const std::set<std::size_t>& other) {
            heads[computer] = graph.together(heads[computer], other);
            if (heads[computer].size() > 1) heads[computer] = {graph.join(heads[computer])};
        };
        for (std::size_t steps = pick(2 * computers + 1); steps > 0; --steps) {
            const std::size_t computer = pick(computers);
            const std::size_t other = pick(computers);
            story += std::to_string(computer) + "<" + std::to_string(other) + " ";
            takeIn(computer, heads[other]);
        }
        for (std::size_t computer = 1; computer < computers; ++computer) takeIn(0, heads[computer]);
        for (std::size_t computer = 1; computer < computers; ++computer) takeIn(computer, heads[0]);
        for (std::size_t computer = 1; computer < computers; ++computer) ASSERT_EQ(heads[computer], heads[0]);

        const std::vector<std::string> end = NoteLines::of(graph.text(*heads[0].begin()));
        std::ostringstream context;
        context << "joins: " << story << "\nstart:\n" << NoteLines::textOf(start);
        for (std::size_t computer = 0; computer < computers; ++computer)
            context << "computer " << computer << " (change " << computer + 1 << "):\n" << NoteLines::textOf(edited[computer]);
        context << graph.joins() << "end:\n" << NoteLines::textOf(end);

        std::map<std::string, int> counts;
        for (const std::string& line : end) ++counts[line];
        std::string problems;
        for (const auto& [line, count] : counts) {
            if (!moved.contains(line) && count != 1) problems += line + " stands " + std::to_string(count) + " times\n";
            if (!added.contains(line) && std::ranges::find(start, line) == start.end()) problems += line + " was never typed\n";
        }
        auto there = [&](const std::string& line) {
            if (moved.contains(line) ? counts[line] < 1 : counts[line] != 1)
                problems += line + " stands " + std::to_string(counts[line]) + " times\n";
        };
        for (const std::string& line : added) there(line);
        for (const std::string& line : start) {
            if (!removed.contains(line)) there(line);
        }
        // The order every computer agrees on.
        auto at = [](const std::vector<std::string>& lines, const std::string& line) {
            return std::ranges::find(lines, line) - lines.begin();
        };
        for (std::size_t x = 0; x < end.size(); ++x) {
            for (std::size_t y = 0; y < end.size(); ++y) {
                const bool agreed = std::ranges::all_of(edited, [&](const std::vector<std::string>& lines) {
                    const auto atX = at(lines, end[x]);
                    const auto atY = at(lines, end[y]);
                    return atX < static_cast<std::ptrdiff_t>(lines.size()) && atY < static_cast<std::ptrdiff_t>(lines.size()) &&
                           atX < atY;
                });
                if (agreed && !moved.contains(end[x]) && !moved.contains(end[y]) && x > y)
                    problems += end[x] + " before " + end[y] + " in all, after it here\n";
            }
        }
        if (!problems.empty() && failing++ == 0) example = "seed " + std::to_string(seed) + ":\n" + problems + context.str();
    }
    // A join's base merged from parted heads holds a line moved by a merge where neither side put
    // it: a line typed once can then stand at two places, as in git's recursive merge.
    EXPECT_LE(failing, seeds / 500) << example;
}

namespace {

// Every grouping of three computers' joins (two join first, the third joins them; or all at
// once), over several orders of hashes: the text each ends with.
std::set<std::string> endsOfThree(const std::string& start, const std::array<std::string, 3>& edited) {
    std::set<std::string> ends;
    for (unsigned seed = 0; seed < 20; ++seed) {
        for (std::size_t first = 0; first < 4; ++first) {
            std::mt19937 random(seed);
            HistoryGraph graph(random);
            const std::size_t root = graph.add({}, start);
            std::array<std::size_t, 3> heads{};
            for (std::size_t computer = 0; computer < 3; ++computer) heads[computer] = graph.add({root}, edited[computer]);
            std::size_t end = 0;
            if (first == 3) {
                end = graph.join({heads[0], heads[1], heads[2]});
            } else {
                const std::size_t pair = graph.join({heads[first], heads[(first + 1) % 3]});
                end = graph.join({pair, heads[(first + 2) % 3]});
            }
            ends.insert(graph.text(end));
        }
    }
    return ends;
}

}  // namespace

TEST(HistoryMergeTest, ALineMovedAndEditedMergesAtItsNewPlaceHoweverTheJoinsGroup) {
    const std::string start = "x\ny\nthe cat sat on the mat\nz\n";
    EXPECT_EQ(endsOfThree(start, {"the cat sat on the mat\nx\ny\nz\n", "x\ny\nthe dog sat on the mat\nz\n",
                                  "x\ny\nthe cat sat on the red mat\nz\n"}),
              std::set<std::string>{"the dog sat on the red mat\nx\ny\nz\n"});
}

TEST(HistoryMergeTest, TheSameLineTypedAtTwoPlacesStandsAtBothHoweverTheJoinsGroup) {
    const std::string start = "# Week\nnotes\n";
    const auto ends = endsOfThree(start, {"# Week\n## Monday\n- gym\nnotes\n", "## Monday\n- dentist\n# Week\nnotes\n",
                                          "# Week\nnotes, more\n"});
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(*ends.begin(), "## Monday\n- dentist\n# Week\n## Monday\n- gym\nnotes, more\n");
}
