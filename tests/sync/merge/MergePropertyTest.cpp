#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sync/merge/TextMerge.h"
#include "tests/sync/merge/CleanLineMerge.h"
#include "tests/sync/merge/HistoryGraph.h"
#include "tests/sync/merge/MadeByGit.h"
#include "tests/sync/merge/NoteLines.h"
#include "tests/sync/merge/MergeChecks.h"
#include "tests/sync/merge/MergeFindings.h"
#include "tests/sync/merge/MergeSeeds.h"
#include "tests/sync/merge/RandomWriter.h"
#include "tests/sync/merge/SampleDocuments.h"
#include "tests/sync/merge/VersionHistory.h"
#include "tests/support/MergeDump.h"

using inkslate::TextMerge;
using inkslate::test::CleanLineMerge;
using inkslate::test::HistoryGraph;
using inkslate::test::MadeByGit;
using inkslate::test::MergeChecks;
using inkslate::test::MergeDump;
using inkslate::test::MergeFindings;
using inkslate::test::MergeSeeds;
using inkslate::test::NoteLines;
using inkslate::test::RandomWriter;
using inkslate::test::SampleDocuments;
using inkslate::test::VersionHistory;

namespace {

std::size_t pick(std::mt19937& random, std::size_t below) { return static_cast<std::size_t>(random() % below); }

// A text with each line behind a bar, so blank lines and trailing spaces show.
std::string shown(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        out += "      |" + text.substr(at, end == std::string::npos ? std::string::npos : end - at) + "\n";
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// Even seeds edit look-alike lines, odd ones Markdown notes (as MergeFindings counts them).
std::vector<std::string> baseFor(unsigned seed, std::mt19937& random) {
    return seed % 2 == 0 ? SampleDocuments::lookAlike(random) : SampleDocuments::markdown(random);
}

std::vector<RandomWriter> writersOf(std::size_t count, const std::vector<std::string>& base, std::mt19937& random) {
    std::vector<RandomWriter> writers;
    for (std::size_t at = 0; at < count; ++at) {
        writers.emplace_back(static_cast<char>('A' + at), base, base.size() + 1000 * (at + 1));
        for (std::size_t edits = 2 + pick(random, 5); edits > 0; --edits) writers.back().edit(random);
    }
    return writers;
}

std::string described(unsigned seed, const std::vector<std::string>& base, const std::vector<RandomWriter>& writers,
                      const std::string& joins, const std::string& merged) {
    std::string text = "  seed " + std::to_string(seed) + " (INKSLATE_MERGE_SEED=" + std::to_string(seed) + ")\n    base:\n" +
                       shown(NoteLines::textOf(base));
    for (const RandomWriter& writer : writers) text += "    " + std::string(1, writer.letter()) + ":\n" + shown(writer.text());
    return text + joins + "    merged:\n" + shown(merged);
}

std::size_t sizeOf(const std::vector<std::string>& base, const std::vector<RandomWriter>& writers, const std::string& merged) {
    std::size_t size = NoteLines::textOf(base).size() + merged.size();
    for (const RandomWriter& writer : writers) size += writer.text().size();
    return size;
}

void finish(const MergeFindings& findings, const std::string& run, const MergeSeeds& seeds, bool failed) {
    if (failed) {
        ADD_FAILURE() << findings.summary(run, seeds.count) << findings.examples();
    } else {
        std::cout << findings.summary(run, seeds.count) << (seeds.one ? findings.examples() : "");
    }
}

}  // namespace

// Two writers edit one base; their versions merge as two computers' do. Every check of
// MergeChecks holds of the merge, but for what git's line merge made (MadeByGit: the merge is
// git's text there, whatever it does to a moved or look-alike line; counted apart).
TEST(MergePropertyTest, TwoWritersOnOneBase) {
    const MergeSeeds seeds = MergeSeeds::fromEnvironment(30000);
    MergeFindings findings;
    for (unsigned seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
        std::mt19937 random(seed);
        const std::vector<std::string> base = baseFor(seed, random);
        const std::vector<RandomWriter> writers = writersOf(2, base, random);
        const std::string baseText = NoteLines::textOf(base);
        const auto merged = TextMerge::merge(baseText, writers[0].text(), writers[1].text());
        MergeDump::record("two writers, seed " + std::to_string(seed), merged);
        auto violations = MergeChecks::of(base, writers, merged);
        if (!violations.empty()) {
            const auto git = CleanLineMerge::of(baseText, writers[0].text(), writers[1].text());
            findings.addClean(MadeByGit::takeOut(violations, base, git, writers, {{writers[0].text(), {writers[0]}}, {writers[1].text(), {writers[1]}}}));
        }
        if (seeds.one && violations.empty()) std::cout << described(seed, base, writers, "", merged);
        findings.add(violations, seed % 2 == 0, sizeOf(base, writers, merged), [&] { return described(seed, base, writers, "", merged); });
    }
    finish(findings, "two writers on one base", seeds, findings.failed());
}

namespace {

// The writers' versions, each on a computer of its own; the computers then take in each
// other's heads in random groups and orders, joining as a pull does, until all hold one text.
// The violations of MergeChecks of the text they end with go to `findings`, but for what git's
// line merge made at a join.
void joinInRandomGroups(unsigned seed, std::mt19937& random, const std::vector<std::string>& base, const std::vector<RandomWriter>& writers,
                        bool lookAlike, const MergeSeeds& seeds, MergeFindings& findings) {
    const std::size_t computers = writers.size();
    HistoryGraph graph(random);
    const std::size_t root = graph.add({}, NoteLines::textOf(base));
    std::vector<std::set<std::size_t>> heads;
    for (const RandomWriter& writer : writers) heads.push_back({graph.add({root}, writer.text())});
    std::string story;
    auto takeIn = [&](std::size_t computer, const std::set<std::size_t>& other) {
        heads[computer] = graph.together(heads[computer], other);
        if (heads[computer].size() > 1) heads[computer] = {graph.join(heads[computer])};
    };
    for (std::size_t steps = pick(random, 2 * computers + 1); steps > 0; --steps) {
        const std::size_t computer = pick(random, computers);
        const std::size_t other = pick(random, computers);
        story += " " + std::string(1, static_cast<char>('A' + computer)) + "<" + static_cast<char>('A' + other);
        takeIn(computer, heads[other]);
    }
    for (std::size_t computer = 1; computer < computers; ++computer) takeIn(0, heads[computer]);
    for (std::size_t computer = 1; computer < computers; ++computer) takeIn(computer, heads[0]);
    for (std::size_t computer = 1; computer < computers; ++computer) ASSERT_EQ(heads[computer], heads[0]) << seed;

    const std::string& merged = graph.text(*heads[0].begin());
    auto violations = MergeChecks::of(base, writers, merged);
    if (!violations.empty()) {
        std::vector<MergeChecks::Violation> exempt;
        for (const HistoryGraph::GitMerge& merge : graph.gitMerges()) {
            auto writersBelow = [&](const std::set<std::size_t>& below) {
                std::vector<RandomWriter> joined;
                for (std::size_t computer = 0; computer < computers; ++computer) {
                    if (graph.includes(below, root + 1 + computer)) joined.push_back(writers[computer]);
                }
                return joined;
            };
            std::set<std::size_t> both = merge.heads[0];
            both.insert(merge.heads[1].begin(), merge.heads[1].end());
            for (auto& violation : MadeByGit::takeOut(violations, base, merge.git, writersBelow(both),
                                             {{merge.sides[0], writersBelow(merge.heads[0])}, {merge.sides[1], writersBelow(merge.heads[1])}}))
                exempt.push_back(std::move(violation));
        }
        findings.addClean(exempt);
    }
    auto describe = [&] {
        // Changes 1 to n are the writers' versions, in order; then every join in the rule's order.
        return described(seed, base, writers, "    took in (X<Y: X pulled Y's heads), then A from all and all from A:" + story + "\n" + graph.joins(), merged);
    };
    if (seeds.one && violations.empty()) std::cout << describe();
    findings.add(violations, lookAlike, sizeOf(base, writers, merged), describe);
}

// A join's base is the merge of the heads both sides hold, which can have lost the line a
// writer typed into (another removed it; the edit stood elsewhere): that edit then reads as an
// edit of a look-alike of the lost line (`3. second step` typed into reads as an edit of
// `1. second`). Such seeds are counted, and bounded at one in 15,000; every other check holds at
// every seed, but for what git's line merge made at a join.
bool failedBeyondALostBase(const MergeFindings& findings, const MergeSeeds& seeds) {
    const std::vector<MergeChecks::Check> lostBase = {MergeChecks::Check::wordInAnotherLine, MergeChecks::Check::originsMixed,
                                                      MergeChecks::Check::wordRepeated};
    return findings.failedBeyond(lostBase, seeds.count / 15000);
}

// Up to 40 lines of a version of this repository's design notes or read-me, from a random line.
std::vector<std::string> pieceOfARealNote(std::mt19937& random) {
    static const auto read = [](const char* name) {
        return VersionHistory::read(std::string(INKSLATE_SOURCE_DIR) + "/tests/sync/merge/data/" + name);
    };
    static const std::vector<std::string> design = read("design.md.history");
    static const std::vector<std::string> readme = read("readme.md.history");
    const std::vector<std::string>& versions = pick(random, 2) == 0 ? readme : design;
    if (versions.empty()) return {};
    const std::vector<std::string> lines = NoteLines::of(versions[pick(random, versions.size())]);
    const std::size_t from = lines.size() > 40 ? pick(random, lines.size() - 40 + 1) : 0;
    return {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), from + 40))};
}

}  // namespace

// Three to five writers each edit the base on their own computer, and their computers join in
// random groups: the checks of MergeChecks hold of the text they end with.
TEST(MergePropertyTest, WritersJoinedInRandomGroups) {
    const MergeSeeds seeds = MergeSeeds::fromEnvironment(15000);
    MergeFindings findings;
    for (unsigned seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
        std::mt19937 random(seed);
        const std::vector<std::string> base = baseFor(seed, random);
        const std::size_t computers = 3 + pick(random, 3);
        joinInRandomGroups(seed, random, base, writersOf(computers, base, random), seed % 2 == 0, seeds, findings);
    }
    finish(findings, "writers joined in random groups", seeds, failedBeyondALostBase(findings, seeds));
}

// As above, on a piece of a real note, every writer editing only one stretch of 12 lines of it:
// the edits of several computers meet often, in lines they all hold.
TEST(MergePropertyTest, WritersOfOneStretchOfARealNoteJoinedInRandomGroups) {
    const MergeSeeds seeds = MergeSeeds::fromEnvironment(500);
    MergeFindings findings;
    for (unsigned seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
        std::mt19937 random(seed);
        const std::vector<std::string> base = pieceOfARealNote(random);
        ASSERT_FALSE(base.empty()) << "the real notes' versions did not replay";
        const std::size_t count = std::min<std::size_t>(12, base.size());
        const RandomWriter::Stretch stretch{pick(random, base.size() - count + 1), count};
        std::vector<RandomWriter> writers;
        for (std::size_t computers = 3 + pick(random, 3); writers.size() < computers;) {
            writers.emplace_back(static_cast<char>('A' + writers.size()), base, base.size() + 1000 * (writers.size() + 1), stretch);
            for (std::size_t edits = 2 + pick(random, 5); edits > 0; --edits) writers.back().edit(random);
        }
        joinInRandomGroups(seed, random, base, writers, false, seeds, findings);
    }
    finish(findings, "writers of one stretch of a real note joined in random groups", seeds, failedBeyondALostBase(findings, seeds));
}
