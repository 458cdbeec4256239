#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sync/merge/HistoryGraph.h"
#include "tests/sync/merge/MergeSeeds.h"
#include "tests/sync/merge/NoteLines.h"

using inkslate::test::HistoryGraph;
using inkslate::test::MergeSeeds;
using inkslate::test::NoteLines;

// Two to four computers edit one text: lines removed, added, moved and written over. Their
// histories are then joined in random groups and orders (a computer takes in what another holds
// and joins, as a pull does) until all hold one text. Every line some computer added, and every
// line all of them kept (moved or not), is there once; no line is there twice; and two lines
// that every computer holds in one order keep it. What git's line merge made at a join (a line
// two computers moved to two places stands at both, outside any conflict) is git's to decide:
// counted apart.
TEST(HistoryMergeTest, JoinsInAnyGroupsKeepEveryLineOnce) {
    const MergeSeeds seeds = MergeSeeds::fromEnvironment(3000);
    unsigned failing = 0;
    unsigned decidedByGit = 0;
    std::string example;
    for (unsigned seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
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
                    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from));
                    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1)), line);
                } else if (kind == 2 && !lines.empty()) {  // written over
                    const std::size_t at = pick(lines.size());
                    lines[at] = newLine();
                } else {  // added
                    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1)), newLine());
                }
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
        for (std::size_t computer = 1; computer < computers; ++computer) ASSERT_EQ(heads[computer], heads[0]) << seed;

        // What is wrong with a text that joins the edits of some computers, line by line.
        auto problemsOf = [&](const std::string& text, const std::vector<std::vector<std::string>>& joined) {
            std::set<std::string> added;
            std::set<std::string> removed;
            for (const std::vector<std::string>& lines : joined) {
                for (const std::string& line : lines) {
                    if (std::ranges::find(start, line) == start.end()) added.insert(line);
                }
                for (const std::string& line : start) {
                    if (std::ranges::find(lines, line) == lines.end()) removed.insert(line);
                }
            }
            const std::vector<std::string> end = NoteLines::of(text);
            std::map<std::string, int> counts;
            for (const std::string& line : end) ++counts[line];
            std::set<std::string> problems;
            for (const auto& [line, count] : counts) {
                if (count != 1) problems.insert(line + " stands " + std::to_string(count) + " times");
                if (!added.contains(line) && std::ranges::find(start, line) == start.end()) problems.insert(line + " was never typed");
            }
            auto once = [&](const std::string& line) {
                if (counts[line] != 1) problems.insert(line + " stands " + std::to_string(counts[line]) + " times");
            };
            for (const std::string& line : added) once(line);
            for (const std::string& line : start) {
                if (!removed.contains(line)) once(line);
            }
            // The order every computer agrees on.
            auto at = [](const std::vector<std::string>& lines, const std::string& line) {
                return std::ranges::find(lines, line) - lines.begin();
            };
            for (std::size_t x = 0; x < end.size(); ++x) {
                for (std::size_t y = 0; y < x; ++y) {
                    const bool agreed = std::ranges::all_of(joined, [&](const std::vector<std::string>& lines) {
                        const auto atX = at(lines, end[x]);
                        const auto atY = at(lines, end[y]);
                        return atX < static_cast<std::ptrdiff_t>(lines.size()) && atY < static_cast<std::ptrdiff_t>(lines.size()) &&
                               atX < atY;
                    });
                    if (agreed) problems.insert(end[x] + " before " + end[y] + " in all, after it here");
                }
            }
            return problems;
        };
        std::set<std::string> problems = problemsOf(graph.text(*heads[0].begin()), edited);
        if (problems.empty()) continue;
        // What git's line merge made at some join: shown by its text (of one that conflicts, the
        // text around the conflicts, and there only lines standing twice or out of order) and by
        // neither text it merged.
        std::set<std::string> ofGit;
        for (const HistoryGraph::GitMerge& merge : graph.gitMerges()) {
            auto editsBelow = [&](const std::set<std::size_t>& below) {
                std::vector<std::vector<std::string>> joined;
                for (std::size_t computer = 0; computer < computers; ++computer) {
                    if (graph.includes(below, root + 1 + computer)) joined.push_back(edited[computer]);
                }
                return joined;
            };
            std::set<std::size_t> both = merge.heads[0];
            both.insert(merge.heads[1].begin(), merge.heads[1].end());
            std::set<std::string> made = problemsOf(merge.git.text, editsBelow(both));
            if (!merge.git.clean) {
                std::erase_if(made, [](const std::string& problem) {
                    return problem.find(" was never typed") != std::string::npos || problem.find(" stands 0 times") != std::string::npos;
                });
                // A line of a conflict stands on its side of every line git placed: an order
                // the conflicts' lines take with those, in git's text with the conflicts in it.
                const std::vector<std::string> placed = NoteLines::of(merge.git.text);
                auto placedByGit = [&](const std::string& line) { return std::ranges::find(placed, line) != placed.end(); };
                for (const std::string& problem : problemsOf(merge.git.whole, editsBelow(both))) {
                    const std::size_t before = problem.find(" before ");
                    const std::size_t after = problem.find(" in all, after it here");
                    if (before == std::string::npos || after == std::string::npos) continue;
                    if (placedByGit(problem.substr(0, before)) || placedByGit(problem.substr(before + 8, after - before - 8)))
                        made.insert(problem);
                }
            }
            for (std::size_t side = 0; side < 2; ++side) {
                for (const std::string& problem : problemsOf(merge.sides[side], editsBelow(merge.heads[side]))) made.erase(problem);
            }
            ofGit.merge(made);
        }
        std::erase_if(problems, [&](const std::string& problem) { return ofGit.contains(problem); });
        if (problems.empty()) {
            ++decidedByGit;
            continue;
        }
        auto describe = [&] {
            std::ostringstream context;
            context << "seed " << seed << ":\n";
            for (const std::string& problem : problems) context << problem << "\n";
            context << "joins: " << story << "\nstart:\n" << NoteLines::textOf(start);
            for (std::size_t computer = 0; computer < computers; ++computer)
                context << "computer " << computer << " (change " << computer + 1 << "):\n" << NoteLines::textOf(edited[computer]);
            context << graph.joins() << "end:\n" << graph.text(*heads[0].begin());
            return context.str();
        };
        if (failing++ == 0) example = describe();
    }
    EXPECT_EQ(failing, 0u) << example;
    std::cout << "joins in any groups: " << seeds.count << " seeds, " << failing << " failing, " << decidedByGit
              << " more where git's line merge made it\n";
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

// Every grouping of a few computers' joins (any two groups of them join, each group joined in
// every way, or all at once), over several orders of hashes: for each order, the texts the
// groupings end with.
std::vector<std::set<std::string>> endsOfEveryGrouping(const std::string& start, const std::vector<std::string>& edited) {
    std::vector<std::set<std::string>> endsByOrder;
    for (unsigned seed = 0; seed < 20; ++seed) {
        std::set<std::string>& ends = endsByOrder.emplace_back();
        std::mt19937 random(seed);
        HistoryGraph graph(random);
        const std::size_t root = graph.add({}, start);
        std::vector<std::size_t> heads;
        for (const std::string& text : edited) heads.push_back(graph.add({root}, text));
        // The joins a group of computers (bits of `group`) can end with.
        std::map<unsigned, std::set<std::size_t>> joined;
        for (unsigned group = 1; group < (1u << edited.size()); ++group) {
            std::set<std::size_t>& made = joined[group];
            std::set<std::size_t> all;
            for (std::size_t computer = 0; computer < edited.size(); ++computer) {
                if (group & (1u << computer)) all.insert(heads[computer]);
            }
            if (all.size() == 1) {
                made = all;
                continue;
            }
            made.insert(graph.join(all));
            for (unsigned part = (group - 1) & group; part > 0; part = (part - 1) & group) {
                if (part < (group & ~part)) continue;  // each split once
                for (const std::size_t one : joined[part]) {
                    for (const std::size_t other : joined[group & ~part]) made.insert(graph.join({one, other}));
                }
            }
        }
        for (const std::size_t end : joined[(1u << edited.size()) - 1]) ends.insert(graph.text(end));
    }
    return endsByOrder;
}

}  // namespace

TEST(HistoryMergeTest, ALineMovedAndEditedMergesAtItsNewPlaceHoweverTheJoinsGroup) {
    const std::string start = "x\ny\nthe cat sat on the mat\nz\n";
    EXPECT_EQ(endsOfThree(start, {"the cat sat on the mat\nx\ny\nz\n", "x\ny\nthe dog sat on the mat\nz\n",
                                  "x\ny\nthe cat sat on the red mat\nz\n"}),
              std::set<std::string>{"the dog sat on the red mat\nx\ny\nz\n"});
}

// Lines three computers typed at one point stand in one order, however the computers grouped
// their joins and whichever side of each was ours (the order of the changes' hashes, which each
// seed draws anew): a later join never reads another grouping's order as a move.
TEST(HistoryMergeTest, LinesTypedAtOnePointStandInOneOrderHoweverTheJoinsGroup) {
    struct Case {
        const char* what;
        std::string start;
        std::array<std::string, 3> edited;
    };
    const Case cases[] = {
        {"a line each on an empty note", "", {"a\n", "b\n", "c\n"}},
        {"a line each between two", "top\nend\n", {"top\na\nend\n", "top\nb\nend\n", "top\nc\nend\n"}},
        {"lines each, blank lines among them", "# Week\n\nend\n",
         {"# Week\n\nmonday\n\nend\n", "# Week\n\ntuesday\nmore\n\nend\n", "# Week\n\nfriday\n\n\nend\n"}},
        {"an item each, a box ticked beside", "- [ ] milk\n- [ ] tea\n",
         {"- [ ] milk\n- [ ] a\n- [ ] tea\n", "- [x] milk\n- [ ] b\n- [ ] tea\n", "- [ ] milk\n- [ ] c\n- [ ] tea\n"}},
    };
    for (const Case& c : cases) {
        for (unsigned seed = 0; seed < 20; ++seed) {
            std::set<std::string> ends;
            for (std::size_t first = 0; first < 4; ++first) {
                std::mt19937 random(seed);
                HistoryGraph graph(random);
                const std::size_t root = graph.add({}, c.start);
                std::array<std::size_t, 3> heads{};
                for (std::size_t computer = 0; computer < 3; ++computer) heads[computer] = graph.add({root}, c.edited[computer]);
                const std::size_t end = first == 3 ? graph.join({heads[0], heads[1], heads[2]})
                                                   : graph.join({graph.join({heads[first], heads[(first + 1) % 3]}), heads[(first + 2) % 3]});
                ends.insert(graph.text(end));
            }
            ASSERT_EQ(ends.size(), 1u) << c.what << ", seed " << seed << ":\n" << *ends.begin() << "--\n" << *ends.rbegin();
            const std::vector<std::string> end = NoteLines::of(*ends.begin());
            for (const std::string& text : c.edited) {
                for (const std::string& line : NoteLines::of(text)) {
                    if (!line.empty() && line != "- [ ] milk") {
                        EXPECT_EQ(std::ranges::count(end, line), 1) << c.what << ": " << line;
                    }
                }
            }
        }
    }
}

// One writer typed into the blank line after a fence and swapped the brace above with the blank
// line over it; another took that blank line and the brace out; a third typed into the blank line
// after the fence too (a fourth as well, and a fifth who swapped the brace too or only typed). Every grouping of
// their joins ends with one text, each typed line once: the blank line the second removed goes in
// each, including where the first two join first (a shortest script reads the first as keeping
// the last blank line and moving the fence below it). The lines typed into that blank line stand
// on one line in the document's merge of characters (each kept the blank line's line end), whose
// order every grouping takes; the order may differ with the hashes, as the document's does.
TEST(HistoryMergeTest, LinesTypedAfterAFenceStandInOneTextHoweverTheJoinsGroup) {
    const std::string start = "\n}\n```\n\n";
    std::vector<std::string> writers{"}\n\n```\nzB3 zB2\n", "```\n\n", "\n}\n```\nzE10\n"};
    std::vector<std::string> typed{"zB3 zB2", "zE10"};
    for (const std::set<std::string>& ends : endsOfEveryGrouping(start, writers)) EXPECT_EQ(ends, std::set<std::string>{"```\nzB3 zB2\nzE10\n"});
    writers.push_back("\n}\n```\n- zD4\n");
    typed.push_back("- zD4");
    // The fifth writer swaps the brace as the first did, or types only, as the third did.
    for (const std::string fifth : {"}\n\n```\nzF5\n", "\n}\n```\nzF5\n", ""}) {
        std::vector<std::string> all = writers;
        std::vector<std::string> lines = typed;
        if (!fifth.empty()) {
            all.push_back(fifth);
            lines.push_back("zF5");
        }
        for (const std::set<std::string>& ends : endsOfEveryGrouping(start, all)) {
            EXPECT_EQ(ends.size(), 1u) << all.size() << " writers, the last " << fifth;
            for (const std::string& end : ends) {
                EXPECT_TRUE(end.starts_with("```\n")) << end;
                for (const std::string& each : lines) EXPECT_EQ(std::ranges::count(NoteLines::of(end), each), 1) << each << "\n" << end;
            }
        }
    }
}

TEST(HistoryMergeTest, TheSameLineTypedAtTwoPlacesStandsAtBothHoweverTheJoinsGroup) {
    const std::string start = "# Week\nnotes\n";
    const auto ends = endsOfThree(start, {"# Week\n## Monday\n- gym\nnotes\n", "## Monday\n- dentist\n# Week\nnotes\n",
                                          "# Week\nnotes, more\n"});
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(*ends.begin(), "## Monday\n- dentist\n# Week\n## Monday\n- gym\nnotes, more\n");
}

// One computer removed a line that two others moved or ticked, each joining with the remover
// first: where those joins meet, the remover's change (or one it made after) is where they
// parted, and the line came to both from before it, so it stands once.
TEST(HistoryMergeTest, ALineOneComputerRemovedAndTwoKeptStandsOnceWhereTheirJoinsMeet) {
    struct Case {
        std::string root;
        std::vector<std::string> remover;  // its changes, one after another
        std::string one;
        std::string other;
        std::string line;
    };
    const std::vector<Case> cases{
        {"a\nb\nmoved\nc\nd\n", {"a\nb\nc\nd\n"}, "a\nb\nc\nd\nmoved\n", "moved\na\nb\nc\nd\n", "moved"},
        // Ticked on two computers (one moving it too), while the remover typed on: no text the
        // two joins parted at, nor the one before, holds it.
        {"- [x] done\n- [ ] buy milk\n- [ ] pay rent\n- [ ] call mum\n",
         {"- [x] done\n- [ ] pay rent\n- [ ] call mum\n", "- [x] done\n- [ ] pay rent\n- [ ] call mum\n- [ ] water the plants\n"},
         "- [x] done\n- [x] buy milk\n- [ ] pay rent\n- [ ] call mum\n",
         "- [x] done\n- [ ] pay rent\n- [ ] call mum\n- [x] buy milk\n",
         "- [x] buy milk"},
    };
    for (const Case& c : cases) {
        for (unsigned seed = 0; seed < 20; ++seed) {
            std::mt19937 random(seed);
            HistoryGraph graph(random);
            const std::size_t root = graph.add({}, c.root);
            std::size_t removed = root;
            for (const std::string& text : c.remover) removed = graph.add({removed}, text);
            const std::size_t one = graph.add({root}, c.one);
            const std::size_t other = graph.add({root}, c.other);
            const std::size_t end = graph.join({graph.join({one, removed}), graph.join({other, removed})});
            EXPECT_EQ(std::ranges::count(NoteLines::of(graph.text(end)), c.line), 1) << seed << "\n" << graph.text(end);
        }
    }
}

// Four computers type a word each into one line (one edits another line) and join in groups
// until two joins meet that each hold every word. Their base is the rule's own merge of the heads
// where they parted, which holds one word in two versions of the line, while each side holds it
// in one: a change both sides made to the base is no removal by either, and the word stands.
TEST(HistoryMergeTest, AWordEveryJoinHoldsStandsWhereJoinsOfCrossedGroupsMeet) {
    for (unsigned seed = 0; seed < 20; ++seed) {
        std::mt19937 random(seed);
        HistoryGraph graph(random);
        const std::size_t root = graph.add({}, "x y 0\nm\n");
        const std::size_t a = graph.add({root}, "x y 0\nM\n");
        const std::size_t b = graph.add({root}, "x y bb 0\nm\n");
        const std::size_t c = graph.add({root}, "cc y 0\nm\n");
        const std::size_t e = graph.add({root}, "x y ee 0\nm\n");
        const std::size_t j2 = graph.join({a, graph.join({b, c})});
        const std::size_t j4 = graph.join({c, e});
        const std::size_t j8 = graph.join({graph.join({graph.join({a, graph.join({b, e})}), j4}), j2});
        const std::size_t j9 = graph.join({graph.join({j2, e}), j4});
        const std::string end = graph.text(graph.join({j8, j9}));
        for (const char* word : {"bb", "cc", "ee", "M"}) EXPECT_NE(end.find(word), std::string::npos) << seed << ": " << word << "\n" << end;

        // Two items two computers typed side by side are no two versions of one line: each
        // side's tick stands.
        const std::size_t milk = graph.add({root}, "x y 0\nm\n- [ ] milk\n");
        const std::size_t tea = graph.add({root}, "x y 0\nm\n- [ ] tea\n");
        const std::size_t both = graph.join({milk, tea});
        const std::string& listed = graph.text(both);
        std::string ticked[2] = {listed, listed};
        ticked[0].replace(ticked[0].find("[ ] milk"), 3, "[x]");
        ticked[1].replace(ticked[1].find("[ ] tea"), 3, "[x]");
        const std::string ends = graph.text(graph.join({graph.add({both}, ticked[0]), graph.add({both}, ticked[1])}));
        EXPECT_NE(ends.find("- [x] milk\n"), std::string::npos) << seed << "\n" << ends;
        EXPECT_NE(ends.find("- [x] tea\n"), std::string::npos) << seed << "\n" << ends;
    }
}

// One computer removed a look-alike row; another, joined with it, removed the other row and
// kept its edit of the first. Where that join meets an edit of the second row, the remover's
// change is where they parted: the edit left in place of the second row is the first row's, so
// the two edits stand apart rather than merge into one row.
TEST(HistoryMergeTest, AnEditOfALineTheBaseLostMergesWithNoLookAlike) {
    for (unsigned seed = 0; seed < 20; ++seed) {
        std::mt19937 random(seed);
        HistoryGraph graph(random);
        const std::size_t root = graph.add({}, "a\n| buy milk | 2 |\n| buy milk | 1 |\nb\n");
        const std::size_t removed = graph.add({root}, "a\n| buy milk | 1 |\nb\n");
        const std::size_t edited = graph.add({root}, "a\n| buy milk | 2 |\n| buy milk | 1 more |\nb\n");
        const std::size_t other = graph.add({root}, "a\n| buy milk | 2 new |\nb\n");
        const std::size_t end = graph.join({graph.join({edited, removed}), graph.join({other, removed})});
        EXPECT_EQ(NoteLines::of(graph.text(end)), (std::vector<std::string>{"a", "| buy milk | 1 more |", "| buy milk | 2 new |", "b"}))
            << seed;
    }
}

// One computer pastes a new version of the whole note each round (every check list line's last
// word changed, and back) while another changes one word of one line; each round's two heads are
// joined. The lines the last join's heads held and it did not keep are the other versions of its
// lines, not look-alikes lost: the next round's edits of a line merge by words, whatever the
// order of the heads.
TEST(HistoryMergeTest, RoundsOfAWholeNotePastedOverAndOneWordEditedMergeByWords) {
    auto week = [](int number, const std::string& last) {
        std::string text = "## Week " + std::to_string(number) + "\n";
        for (int bed = 0; bed < 4; ++bed) text += "- [ ] water bed " + std::to_string(bed) + " before the heat, then check the " + last + "\n";
        return text;
    };
    auto note = [&](const std::string& last) { return week(1, last) + week(2, last) + week(3, last); };
    auto soak = [](std::string text, int round) {
        const std::size_t bed = text.find("water bed " + std::to_string(round - 1) + " ", text.find("## Week " + std::to_string(round)));
        return text.replace(bed, 5, "soak");
    };
    for (unsigned seed = 0; seed < 20; ++seed) {
        std::mt19937 random(seed);
        HistoryGraph graph(random);
        std::size_t joined = graph.add({}, note("soil"));
        std::string expected;
        for (int round = 1; round <= 3; ++round) {
            const std::string from = round % 2 == 1 ? "soil" : "earth";
            const std::string to = round % 2 == 1 ? "earth" : "soil";
            std::string pasted = graph.text(joined);
            for (std::size_t at = 0; (at = pasted.find(from, at)) != std::string::npos;) pasted.replace(at, from.size(), to);
            joined = graph.join({graph.add({joined}, pasted), graph.add({joined}, soak(graph.text(joined), round))});
            expected = note(to);
            for (int each = 1; each <= round; ++each) expected = soak(expected, each);
            ASSERT_EQ(graph.text(joined), expected) << "seed " << seed << ", round " << round;
        }
    }
}

// Two histories that share no change part at none: their join merges on an empty base and keeps
// every line of both.
TEST(HistoryMergeTest, HistoriesThatShareNothingJoinWithEveryLine) {
    std::mt19937 random(1);
    HistoryGraph graph(random);
    const std::size_t one = graph.add({}, "a\nshared\n");
    const std::size_t other = graph.add({}, "b\nshared\n");
    const std::string joined = graph.text(graph.join({one, other}));
    for (const std::string line : {"a", "b", "shared"}) EXPECT_GE(std::ranges::count(NoteLines::of(joined), line), 1) << joined;
}

namespace {

// Four or five computers edit one note over many rounds: each round every computer types an
// item of a new word, mostly all at one point (after a line they all started with), and now and
// then ticks or removes an item typed before; then they take in each other's heads
// in groups that change every round; at the end all join. Every word typed stands once (a later
// join reading another grouping's order of lines typed at one point as a move would keep it
// twice); a word in an item some computer removed stands once at most.
// INKSLATE_MERGE_ROUNDS=N sets every history's rounds (by hand), else each test's own.
void expectEveryTypedWordOnceAfterRounds(const MergeSeeds& seeds, std::size_t ciRounds) {
    const std::size_t rounds = [&] {
        const char* set = std::getenv("INKSLATE_MERGE_ROUNDS");
        return set && *set ? static_cast<std::size_t>(std::strtoul(set, nullptr, 10)) : ciRounds;
    }();
    std::size_t typed = 0;
    std::size_t lost = 0;
    std::size_t repeated = 0;
    std::string example;
    const std::vector<std::string> start{"# Notes", "", "- [ ] milk", "- [ ] tea", "", "Some words here."};
    for (unsigned seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](std::size_t below) { return static_cast<std::size_t>(random() % below); };
        HistoryGraph graph(random);
        const std::size_t root = graph.add({}, NoteLines::textOf(start));
        const std::size_t computers = 4 + pick(2);
        std::vector<std::set<std::size_t>> heads(computers, std::set<std::size_t>{root});
        std::vector<std::string> words;
        std::set<std::string> removed;
        for (std::size_t round = 0; round < rounds; ++round) {
            // The line all type after this round; a blank one: each types anywhere.
            const std::string& after = start[pick(start.size())];
            for (std::size_t computer = 0; computer < computers; ++computer) {
                std::vector<std::string> lines = NoteLines::of(graph.text(*heads[computer].begin()));
                std::vector<std::size_t> items;
                for (std::size_t at = 0; at < lines.size(); ++at) {
                    if (lines[at].starts_with("- [ ] w")) items.push_back(at);
                }
                if (!items.empty() && pick(4) == 0) {
                    const std::size_t item = items[pick(items.size())];
                    if (pick(2) == 0) {
                        lines[item].replace(3, 1, "x");
                    } else {
                        removed.insert(lines[item].substr(6));
                        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(item));
                    }
                }
                const std::string word = "w" + std::to_string(computer) + "r" + std::to_string(round);
                words.push_back(word);
                auto at = lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1));
                if (const auto found = std::ranges::find(lines, after); found != lines.end() && !after.empty()) at = found + 1;
                lines.insert(at, "- [ ] " + word);
                heads[computer] = {graph.add({*heads[computer].begin()}, NoteLines::textOf(lines))};
            }
            // Groups that change every round: each computer takes in another's heads.
            for (std::size_t pulls = pick(3 * computers / 2 + 1); pulls > 0; --pulls) {
                const std::size_t computer = pick(computers);
                heads[computer] = graph.together(heads[computer], heads[pick(computers)]);
                if (heads[computer].size() > 1) heads[computer] = {graph.join(heads[computer])};
            }
        }
        for (std::size_t computer = 1; computer < computers; ++computer) {
            heads[0] = graph.together(heads[0], heads[computer]);
            if (heads[0].size() > 1) heads[0] = {graph.join(heads[0])};
        }
        const std::string end = graph.text(*heads[0].begin());
        for (const std::string& word : words) {
            std::size_t count = 0;
            for (std::size_t at = end.find(word); at != std::string::npos; at = end.find(word, at + 1)) {
                const std::size_t after = at + word.size();
                if ((after == end.size() || !std::isalnum(static_cast<unsigned char>(end[after]))) &&
                    (at == 0 || !std::isalnum(static_cast<unsigned char>(end[at - 1]))))
                    ++count;
            }
            ++typed;
            if (count == 0 && !removed.contains(word)) ++lost;
            if (count > 1) ++repeated;
            if ((count > 1 || (count == 0 && !removed.contains(word))) && example.empty())
                example = "seed " + std::to_string(seed) + ": " + word + " stands " + std::to_string(count) + " times in\n" + end;
        }
    }
    std::cout << "rounds of joins: " << seeds.count << " histories of " << rounds << " rounds, " << typed << " words typed, " << lost
              << " lost, " << repeated << " standing more than once\n";
    EXPECT_EQ(lost, 0u) << example;
    EXPECT_EQ(repeated, 0u) << example;
}

}  // namespace

TEST(HistoryMergeTest, RoundsOfJoinsInChangingGroupsKeepEveryTypedWordOnce) {
    expectEveryTypedWordOnceAfterRounds(MergeSeeds::fromEnvironment(20), 30);
}

// One history of hundreds of rounds: the note grows to hundreds of items, and joins part at
// changes far back.
TEST(HistoryMergeTest, ALongHistoryOfJoinsInChangingGroupsKeepsEveryTypedWordOnce) {
    expectEveryTypedWordOnceAfterRounds(MergeSeeds::fromEnvironment(1), 200);
}
