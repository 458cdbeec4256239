#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sync/merge/TextMerge.h"
#include "tests/sync/merge/CleanLineMerge.h"
#include "tests/sync/merge/ConflictLines.h"
#include "tests/sync/merge/GitAgreement.h"
#include "tests/sync/merge/GitMergeFile.h"
#include "tests/sync/merge/MadeByGit.h"
#include "tests/sync/merge/MergeChecks.h"
#include "tests/sync/merge/MergeSeeds.h"
#include "tests/sync/merge/NoteLines.h"
#include "tests/sync/merge/RandomWriter.h"
#include "tests/sync/merge/SampleDocuments.h"
#include "tests/sync/merge/VersionHistory.h"
#include "tests/support/MergeDump.h"

using inkslate::TextMerge;
using inkslate::test::CleanLineMerge;
using inkslate::test::ConflictLines;
using inkslate::test::GitAgreement;
using inkslate::test::GitMergeFile;
using inkslate::test::MadeByGit;
using inkslate::test::MergeChecks;
using inkslate::test::MergeDump;
using inkslate::test::MergeSeeds;
using inkslate::test::NoteLines;
using inkslate::test::RandomWriter;
using inkslate::test::SampleDocuments;
using inkslate::test::VersionHistory;

namespace {

std::size_t below(std::mt19937& random, std::size_t bound) { return static_cast<std::size_t>(random() % bound); }

// Three texts to merge, and what made them.
struct Triple {
    std::string base;
    std::string ours;
    std::string theirs;
    std::string made;
};

// A text as lines behind bars, its line ends shown where they are not LF.
std::string barred(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::string suffix = end == std::string::npos ? "   (no line end)" : "";
        if (line.ends_with('\r')) {
            line.pop_back();
            suffix = "<CR>" + suffix;
        }
        out += "      |" + line + suffix + "\n";
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// A text's lines, each with its line end (the last one without, where the text has none).
std::vector<std::string> pieces(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, next - at));
        at = next;
    }
    return lines;
}
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

// A smaller triple for which `holds` still holds: lines dropped from all three texts at once
// (every copy of a text, then one copy of it), then from each text alone, for as long as that
// keeps it and `tries` last. `holds` judges several candidates at a time (git runs side by side).
Triple shrunk(Triple triple, const std::function<std::vector<bool>(const std::vector<Triple>&)>& holds, std::size_t tries) {
    constexpr std::size_t together = 16;
    using Items = std::vector<std::string>;
    // Drops chunks of `items`, halving them, where the triple `build` makes without them holds.
    auto dropping = [&](Items items, const std::function<Triple(const Items& kept, const Items& gone)>& build) {
        bool dropped = false;
        for (std::size_t chunk = std::max<std::size_t>(items.size() / 2, 1);; chunk /= 2) {
            for (std::size_t from = 0; from < items.size() && tries > 0;) {
                std::vector<Triple> candidates;
                std::vector<std::size_t> starts;
                for (std::size_t at = from; at < items.size() && candidates.size() < together; at += chunk) {
                    const auto first = items.begin() + static_cast<std::ptrdiff_t>(at);
                    const auto last = items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), at + chunk));
                    Items kept(items.begin(), first);
                    kept.insert(kept.end(), last, items.end());
                    candidates.push_back(build(kept, Items(first, last)));
                    starts.push_back(at);
                }
                tries -= std::min(tries, candidates.size());
                const std::vector<bool> held = holds(candidates);
                const auto found = std::ranges::find(held, true);
                if (found == held.end()) {
                    from = starts.back() + chunk;
                    continue;
                }
                const std::size_t index = static_cast<std::size_t>(found - held.begin());
                triple = std::move(candidates[index]);
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(starts[index]),
                            items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), starts[index] + chunk)));
                from = starts[index];
                dropped = true;
            }
            if (chunk == 1 || tries == 0) break;
        }
        return dropped;
    };
    auto withoutTexts = [&](bool everyCopy) {
        return [&triple, everyCopy](const Items&, const Items& gone) {
            Triple smaller = triple;
            for (std::string* text : {&smaller.base, &smaller.ours, &smaller.theirs}) {
                std::multiset<std::string> left(gone.begin(), gone.end());
                auto lines = pieces(*text);
                std::erase_if(lines, [&](const std::string& line) {
                    const auto at = left.find(line);
                    if (at == left.end()) return false;
                    if (!everyCopy) left.erase(at);
                    return true;
                });
                *text = joined(lines);
            }
            return smaller;
        };
    };
    for (bool dropped = true; dropped && tries > 0;) {
        Items texts;
        for (const std::string* text : {&triple.base, &triple.ours, &triple.theirs}) {
            for (const std::string& line : pieces(*text)) texts.push_back(line);
        }
        std::ranges::sort(texts);
        texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
        dropped = dropping(texts, withoutTexts(true)) || dropping(texts, withoutTexts(false));
        for (std::string Triple::* text : {&Triple::base, &Triple::ours, &Triple::theirs}) {
            const bool fromThis = dropping(pieces(triple.*text), [&](const Items& kept, const Items&) {
                Triple smaller = triple;
                smaller.*text = joined(kept);
                return smaller;
            });
            dropped = dropped || fromThis;
        }
    }
    return triple;
}

// Every triple checked in both orders, its findings counted by kind, with the smallest cases
// of each kind kept, shrunk at the end to a few lines each.
class Agreement {
public:
    static constexpr std::size_t examplesKept = 2;

    explicit Agreement(GitMergeFile& git) : git_(git) {}

    // Extra checks where git conflicts, given whether the merge is of the swapped order.
    using ConflictChecks = std::function<std::vector<MergeChecks::Violation>(const std::string& merged, bool swapped)>;

    // Checks a triple, at the latest when `flush` is called: git's merges are asked for in
    // batches, to run side by side.
    void check(Triple triple, ConflictChecks extra = {}) {
        pending_.push_back({std::move(triple), std::move(extra)});
        if (pending_.size() == batch) flush();
    }

    // git's clean merge is the same in both orders, so it is asked once a triple, and in both
    // orders for one in ten, to count any where it is not.
    void flush() {
        std::vector<GitMergeFile::Texts> asked;
        std::vector<std::size_t> firstAnswer;
        for (std::size_t at = 0; at < pending_.size(); ++at) {
            const Triple& triple = pending_[at].triple;
            firstAnswer.push_back(asked.size());
            asked.push_back({triple.base, triple.ours, triple.theirs});
            if ((triples_ + at) % 10 == 0) asked.push_back({triple.base, triple.theirs, triple.ours});
        }
        firstAnswer.push_back(asked.size());
        const auto answers = git_.mergeAll(asked);
        for (std::size_t at = 0; at < pending_.size(); ++at) {
            const auto& first = answers[firstAnswer[at]];
            const auto& second = answers[firstAnswer[at + 1] - 1];
            if (firstAnswer[at + 1] - firstAnswer[at] == 2) {
                ++gitAskedBothOrders_;
                if (first && second && (first->clean != second->clean || (first->clean && first->text != second->text))) ++gitOrderMatters_;
            }
            checkBothOrders(pending_[at].triple, pending_[at].extra, first, second);
        }
        pending_.clear();
    }

    bool failed() const { return gitFailed_ > 0 || gitOrderMatters_ > 0 || !failing_.empty(); }

    std::string summary(const std::string& run) const {
        std::string text = run + ": " + std::to_string(triples_) + " triples, " + std::to_string(cases_) +
                           " merges (both orders); git clean in " + std::to_string(clean_) + ", equal to git's in " +
                           std::to_string(equal_) + "; git conflicts in " + std::to_string(cases_ - clean_) + ", the rules beyond git hold in " +
                           std::to_string(conflictsHeld_) +
                           (gitFailed_ > 0 ? "; git failed " + std::to_string(gitFailed_) + " times" : "") +
                           "; of " + std::to_string(gitAskedBothOrders_) + " triples git merged in both orders, its merges differ in " +
                           std::to_string(gitOrderMatters_) + "\n";
        for (const GitAgreement::Kind kind : GitAgreement::allKinds) {
            const auto group = groups_.find(GitAgreement::nameOf(kind));
            const bool any = group != groups_.end();
            text += "  " + std::string(GitAgreement::nameOf(kind)) + ": " + std::to_string(any ? group->second.cases : 0) +
                    (any && group->second.farthest > 0 ? " (the farthest line " + std::to_string(group->second.farthest) + " lines away)" : "") +
                    "\n" + (any ? seedsOf(group->second) : "");
        }
        for (const auto& [name, group] : groups_) {
            if (std::ranges::none_of(GitAgreement::allKinds, [&](auto kind) { return name == GitAgreement::nameOf(kind); })) {
                text += "  git conflicts, random writers: " + name + ": " + std::to_string(group.cases) + "\n" + seedsOf(group);
            }
        }
        return text;
    }

    // The examples kept, each shrunk to the fewest lines that still show its kind; of failing
    // kinds only, unless `all`.
    std::string examples(std::size_t tries, bool all) {
        std::string text;
        for (auto& [name, group] : groups_) {
            if (!all && !failing_.contains(name)) continue;
            text += "--- " + name + ": " + std::to_string(group.cases) + " merges; the smallest, shrunk:\n";
            for (Example& example : group.examples) {
                Triple triple = example.triple;
                std::string merged = example.merged;
                std::string git;
                if (example.kind) {
                    const GitAgreement::Kind kind = *example.kind;
                    auto holds = [&](const std::vector<Triple>& candidates) {
                        std::vector<GitMergeFile::Texts> asked;
                        for (const Triple& smaller : candidates) asked.push_back({smaller.base, smaller.ours, smaller.theirs});
                        const auto references = git_.mergeAll(asked);
                        std::vector<bool> held;
                        for (std::size_t at = 0; at < candidates.size(); ++at) {
                            const Triple& smaller = candidates[at];
                            const auto& reference = references[at];
                            if (!reference) {
                                held.push_back(false);
                                continue;
                            }
                            const std::string mine = TextMerge::merge(smaller.base, smaller.ours, smaller.theirs);
                            const auto findings = reference->clean ? GitAgreement::whereGitIsClean(mine, reference->text, smaller.base, smaller.ours, smaller.theirs)
                                                                   : GitAgreement::whereGitConflicts(mine, smaller.base, smaller.ours, smaller.theirs, reference->text);
                            held.push_back(std::ranges::any_of(findings, [&](const auto& finding) { return finding.kind == kind; }));
                        }
                        return held;
                    };
                    triple = shrunk(triple, holds, tries);
                    merged = TextMerge::merge(triple.base, triple.ours, triple.theirs);
                    if (const auto reference = git_.merge({triple.base, triple.ours, triple.theirs})) {
                        git = reference->clean ? reference->text : "";
                        example.detail.clear();
                        const auto findings = reference->clean ? GitAgreement::whereGitIsClean(merged, reference->text, triple.base, triple.ours, triple.theirs)
                                                               : GitAgreement::whereGitConflicts(merged, triple.base, triple.ours, triple.theirs, reference->text);
                        for (const auto& finding : findings) {
                            if (finding.kind == kind) example.detail += "    " + finding.detail + "\n";
                        }
                    }
                }
                text += "  " + triple.made + "\n" + example.detail + "    base:\n" + barred(triple.base) + "    ours:\n" +
                        barred(triple.ours) + "    theirs:\n" + barred(triple.theirs) +
                        (git.empty() ? "" : "    git:\n" + barred(git)) + "    merged:\n" + barred(merged) + "\n";
            }
        }
        return text;
    }

private:
    struct Group;
    static std::string seedsOf(const Group& group) {
        std::string text;
        for (const std::string& seed : group.seeds) text += (text.empty() ? "    " : ", ") + seed;
        return text.empty() ? text : text + "\n";
    }

    static constexpr std::size_t batch = 16;
    static constexpr std::size_t seedsListed = 40;

    void checkBothOrders(const Triple& triple, const ConflictChecks& extra, const std::optional<GitMergeFile::Result>& first,
                         const std::optional<GitMergeFile::Result>& second) {
        ++triples_;
        for (const bool swapped : {false, true}) {
            const Triple ordered = swapped ? Triple{triple.base, triple.theirs, triple.ours, triple.made + ", swapped"} : triple;
            const auto& git = swapped ? second : first;
            if (!git) {
                ++gitFailed_;
                continue;
            }
            const std::string merged = TextMerge::merge(ordered.base, ordered.ours, ordered.theirs);
            MergeDump::record(ordered.made, merged);
            ++cases_;
            std::map<std::string, std::string> found;  // kind: details
            std::vector<GitAgreement::Finding> findings;
            if (git->clean) {
                ++clean_;
                findings = GitAgreement::whereGitIsClean(merged, git->text, ordered.base, ordered.ours, ordered.theirs);
                if (findings.empty()) ++equal_;
            } else {
                findings = GitAgreement::whereGitConflicts(merged, ordered.base, ordered.ours, ordered.theirs, git->text);
                if (std::ranges::none_of(findings, [](const auto& finding) { return GitAgreement::fails(finding.kind); })) ++conflictsHeld_;
                if (extra) {
                    bool held = true;
                    for (const auto& violation : extra(merged, swapped)) {
                        found[std::string(MergeChecks::nameOf(violation.check))] += "    " + violation.detail + "\n";
                        if (MergeChecks::fails(violation.check)) failing_.insert(MergeChecks::nameOf(violation.check));
                        held = held && !MergeChecks::fails(violation.check);
                    }
                    if (!held && std::ranges::none_of(findings, [](const auto& finding) { return GitAgreement::fails(finding.kind); })) --conflictsHeld_;
                }
            }
            std::map<std::string, GitAgreement::Kind> kinds;
            for (const auto& finding : findings) {
                const std::string name = GitAgreement::nameOf(finding.kind);
                groups_[name].farthest = std::max(groups_[name].farthest, finding.distance);
                if (found[name].size() < 2000) found[name] += "    " + finding.detail + "\n";
                kinds.emplace(name, finding.kind);
                if (GitAgreement::fails(finding.kind)) failing_.insert(name);
            }
            for (const auto& [name, detail] : found) {
                Group& group = groups_[name];
                ++group.cases;
                if (failing_.contains(name) && group.seeds.size() < seedsListed) group.seeds.push_back(ordered.made.substr(0, ordered.made.find(" (")) + (swapped ? " swapped" : ""));
                const std::size_t size = ordered.base.size() + ordered.ours.size() + ordered.theirs.size();
                if (group.examples.size() == examplesKept && group.examples.back().size <= size) continue;
                // One order of a triple is example enough.
                if (swapped && std::ranges::any_of(group.examples, [&](const Example& kept) { return kept.triple.made == triple.made; })) continue;
                const auto kind = kinds.find(name);
                group.examples.push_back({size, ordered, detail, kind == kinds.end() ? std::nullopt : std::optional(kind->second),
                                          kind == kinds.end() ? merged : std::string()});
                std::ranges::stable_sort(group.examples, {}, &Example::size);
                if (group.examples.size() > examplesKept) group.examples.pop_back();
            }
        }
    }

    struct Pending {
        Triple triple;
        ConflictChecks extra;
    };
    struct Example {
        std::size_t size;
        Triple triple;
        std::string detail;
        std::optional<GitAgreement::Kind> kind;  // none: a random writers' check, shown whole
        std::string merged;
    };
    struct Group {
        std::size_t cases = 0;
        std::vector<std::string> seeds;  // the first merges of a failing kind, to run one by one
        std::size_t farthest = 0;
        std::vector<Example> examples;
    };

    GitMergeFile& git_;
    std::size_t gitAskedBothOrders_ = 0;
    std::vector<Pending> pending_;
    std::size_t gitOrderMatters_ = 0;
    std::map<std::string, Group> groups_;
    std::set<std::string> failing_;
    std::size_t triples_ = 0;
    std::size_t cases_ = 0;
    std::size_t clean_ = 0;
    std::size_t equal_ = 0;
    std::size_t conflictsHeld_ = 0;
    std::size_t gitFailed_ = 0;
};

// Passes or fails a run, writing what it found; a single seed writes its examples either way.
void finish(Agreement& agreement, const std::string& run, const MergeSeeds& seeds) {
    agreement.flush();
    const bool failed = agreement.failed();
    const std::string summary = agreement.summary(run);
    if (failed) {
        ADD_FAILURE() << summary << agreement.examples(seeds.count > 1000 ? 1500 : 300, seeds.one);
    } else {
        std::cout << summary << (seeds.one ? agreement.examples(1500, true) : "");
    }
}

// A line now and then on a long run by hand, so that it shows how far it got.
void progress(const std::string& run, const MergeSeeds& seeds, unsigned seed) {
    if (seeds.count >= 10000 && (seed + 1 - seeds.first) % (seeds.count / 10) == 0) {
        std::cerr << run << ": " << seed + 1 - seeds.first << " of " << seeds.count << " seeds\n";
    }
}

std::string dataPath(const std::string& name) { return std::string(INKSLATE_SOURCE_DIR) + "/tests/sync/merge/data/" + name; }

// The versions of this repository's design notes and read-me, oldest first.
struct Histories {
    std::vector<std::string> design = VersionHistory::read(dataPath("design.md.history"));
    std::vector<std::string> readme = VersionHistory::read(dataPath("readme.md.history"));
};
const Histories& histories() {
    static const Histories loaded;
    return loaded;
}

// The section a heading starts in a text (to the next heading of any level), or nothing
// where the text has the heading other than once.
std::optional<std::string> sectionOf(const std::string& text, const std::string& heading) {
    const auto lines = pieces(text);
    std::optional<std::size_t> start;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        if (lines[at] != heading) continue;
        if (start) return std::nullopt;
        start = at;
    }
    if (!start) return std::nullopt;
    std::size_t end = *start + 1;
    while (end < lines.size() && !lines[end].starts_with("#")) ++end;
    return joined({lines.begin() + static_cast<std::ptrdiff_t>(*start), lines.begin() + static_cast<std::ptrdiff_t>(end)});
}
std::vector<std::string> headingsOf(const std::string& text) {
    std::vector<std::string> headings;
    for (const std::string& line : pieces(text)) {
        if (line.starts_with("## ") || line.starts_with("### ")) headings.push_back(line);
    }
    return headings;
}

// Two lines of work that parted from real versions of a file:
// - undoing a commit on top of later work: base v[j], ours v[k] (k > j), theirs v[j - 1];
// - taking a commit into an older version: base v[j - 1], ours v[j], theirs v[i] (i < j - 1).
// Most are cut to one section (by its heading, where all three have it once), one in eight
// is the whole file.
Triple realTriple(unsigned seed) {
    std::mt19937 random(seed);
    const bool readme = below(random, 6) == 0;
    const std::vector<std::string>& versions = readme ? histories().readme : histories().design;
    const std::size_t count = versions.size();
    // Nearby versions most often, as concurrent work is; now and then far apart.
    auto distance = [&](std::size_t most) {
        const std::size_t reach = below(random, 4) == 0 ? most : std::min<std::size_t>(most, 8);
        return 1 + below(random, std::max<std::size_t>(reach, 1));
    };
    Triple triple;
    const std::string name = readme ? "README.md" : "docs/design.md";
    if (below(random, 2) == 0) {
        const std::size_t j = 1 + below(random, count - 2);
        const std::size_t k = j + distance(count - 1 - j);
        triple = {versions[j], versions[k], versions[j - 1],
                  name + " v" + std::to_string(j) + " with v" + std::to_string(k) + " and v" + std::to_string(j - 1)};
    } else {
        const std::size_t j = 2 + below(random, count - 2);
        const std::size_t i = j - 1 - distance(j - 1);
        triple = {versions[j - 1], versions[j], versions[i],
                  name + " v" + std::to_string(j - 1) + " with v" + std::to_string(j) + " and v" + std::to_string(i)};
    }
    if (readme || below(random, 8) == 0) return triple;
    const auto headings = headingsOf(triple.base);
    for (std::size_t tries = 0; tries < 10 && !headings.empty(); ++tries) {
        const std::string& heading = headings[below(random, headings.size())];
        const auto base = sectionOf(triple.base, heading);
        const auto ours = sectionOf(triple.ours, heading);
        const auto theirs = sectionOf(triple.theirs, heading);
        if (!base || !ours || !theirs) continue;
        std::string title = heading;
        if (title.ends_with('\n')) title.pop_back();
        return {*base, *ours, *theirs, triple.made + ", section " + title};
    }
    return triple;
}

// The form a random triple's texts take: LF or CR LF line ends; every line ended, or the last
// line (where it is not blank) without its line end in all three texts, or in each on its own.
struct TextForm {
    bool crlf = false;
    enum class LastEnd { kept, droppedInAll, droppedInSome } lastEnd = LastEnd::kept;

    static TextForm pick(std::mt19937& random) {
        return {below(random, 2) == 0, static_cast<LastEnd>(below(random, 3))};
    }
    std::string of(const std::string& written, std::mt19937& random) const {
        std::string text;
        for (const char c : written) text += c == '\n' && crlf ? std::string("\r\n") : std::string(1, c);
        const bool drop = lastEnd == LastEnd::droppedInAll || (lastEnd == LastEnd::droppedInSome && below(random, 2) == 0);
        const std::size_t end = crlf ? 2 : 1;
        if (drop && text.size() > end && text[text.size() - end - 1] != '\n') text.resize(text.size() - end);
        return text;
    }
    std::string name() const {
        static constexpr const char* ends[] = {"every line ended", "no last line end", "no last line end in some"};
        return std::string(crlf ? "CR LF, " : "LF, ") + ends[static_cast<int>(lastEnd)];
    }
};

// A base to edit at random: look-alike lines, a made-up Markdown note, or up to 40 lines of a
// section of a real version of the design notes.
std::vector<std::string> randomBase(std::mt19937& random) {
    switch (below(random, 3)) {
    case 0: return SampleDocuments::lookAlike(random);
    case 1: return SampleDocuments::markdown(random);
    default: {
        const auto& versions = histories().design;
        const std::string& version = versions[below(random, versions.size())];
        const auto headings = headingsOf(version);
        auto lines = NoteLines::of(headings.empty() ? version : sectionOf(version, headings[below(random, headings.size())]).value_or(version));
        if (lines.size() > 40) {
            const std::size_t from = below(random, lines.size() - 40);
            lines = {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(from + 40)};
        }
        return lines;
    }
    }
}

// Lines without the CR of their CR LF line ends, as the random writers wrote them.
std::string withoutCr(const std::string& text) {
    std::string plain;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\r' || at + 1 >= text.size() || text[at + 1] != '\n') plain += text[at];
    }
    return plain;
}

}  // namespace

// The checks tell each shape of fault from a good merge, so that a run that finds nothing
// means something: merges of the shapes seen in real notes, where git is clean (against git's
// text) and where it conflicts.
TEST(GitAgreementTest, ChecksTellEachShape) {
    using Kind = GitAgreement::Kind;
    struct Case {
        std::string base, ours, theirs, merged;
        std::optional<std::string> git;  // where git is clean
        std::set<Kind> expected;
    };
    const std::string meeting = "Meeting at 10\n";
    const std::string anna = "Meeting at 10 with Anna\n";
    const std::string bob = "Meeting at 10 with Bob\n";
    const std::vector<Case> cases{
        {meeting, anna, bob, "Meeting at 10 with Bob with Anna\n", std::nullopt, {}},
        {meeting, anna, bob, "Meeting at 10 with Bob Anna\n", std::nullopt, {Kind::wordsSplit}},
        {"- [ ] call the bank\n", "- [ ] call the bank about the loan\n", "- [ ] call the bank about the card\n",
         "- [ ] call the bank about the card loan\n", std::nullopt, {Kind::wordsSplit}},
        {"Total\n", "Total: 5 apples\n", "Total: 7 apples\n", "Total: 7 : 5 apples\n", std::nullopt, {Kind::wordNobodyWrote}},
        {"one two three\n", "one two three A-end\n", "one two three B-end\n", "one two three B- A-end\n", std::nullopt,
         {Kind::wordNobodyWrote}},
        {"- If you like vim shortcuts use them\n", "- If you like vim shortcuts, use them\n", "- If you like Vim, use them\n",
         "- If you like Vim,, use them\n", std::nullopt, {Kind::wordNobodyWrote}},
        {"- [ ] milk\n", "- [x] milk\n", "- today [ ] milk\n", "- todayx[x] milk\n", std::nullopt, {Kind::wordNobodyWrote}},
        // Ticked beside a new ticked line that holds its words: the merged line is of the ticked one.
        {"- [ ] milk\n", "- [ ] milk zA0\n", "- [x] milk\n- [x] zB0 buy milk\n", "- [x] milk zA0\n- [x] zB0 buy milk\n",
         std::nullopt, {}},
        {"Es 3 veces más rápido y 3 veces menos código\n", "Es 3 veces más rápido y 3 veces menos código.\n",
         "Es 3 veces más rápido, y 3 veces menos código\n", "Es 3 veces más rápido, y 3 veces 3 veces menos código.\n", std::nullopt,
         {Kind::wordDoubled}},
        {"head\nmiddle\ntail\n", "head\nmiddle one\ntail\n", "head\nmiddle two\ntail\n", "middle one\nmiddle two\ntail\n", std::nullopt,
         {Kind::keptLineLost}},
        {"a1\nb1\nc1\nd1\n", "a1\nc1\nd1 more\n", "a1\nb1\nc1\nd1 other\n", "a1\nb1\nc1\nd1 other\nd1 more\n", std::nullopt,
         {Kind::removedLineStands}},
        {"a\r\nb\r\n", "a\r\nb", "x\r\na\r\nb\r\n", "x\r\na\r\nb\r", std::nullopt, {Kind::lineEndNobodyWrote}},
        // Where git is clean, against git's text.
        {"", "", "", "a\nb\nc\n", "a\nb\nc\n", {}},
        {"", "", "", "b\na\nc\n", "a\nb\nc\n", {Kind::order}},
        {"", "", "", "# A\nb\n# B\na\n", "# A\na\n# B\nb\n", {Kind::orderAcrossHeadings}},
        {"", "", "", "a\nb\n", "a\n\nb\n", {Kind::blankLines}},
        {"", "", "", "a\r\nb\n", "a\nb\n", {Kind::lineEnds}},
        {"a\nb\n", "", "", "a\na\nb\n", "a\nb\n", {Kind::lineDoubled}},
        {"a\nx\n", "", "", "a\n", "a\nx\n", {Kind::lineLost}},
        {"a\nb\n", "", "", "a\nz\n", "a\nb\n", {Kind::lineNobodyWrote, Kind::lineLost}},
        // A line both sides moved, each to a place of its own, once at the upper place: git's text
        // less its lower copy; at the lower place it is a line lost.
        {"m\na\nb\n", "a\nm\nb\n", "a\nb\nm\n", "a\nm\nb\n", "a\nm\nb\nm\n", {}},
        {"m\na\nb\n", "a\nm\nb\n", "a\nb\nm\n", "a\nb\nm\n", "a\nm\nb\nm\n", {Kind::lineLost}},
    };
    for (const Case& each : cases) {
        const auto findings = each.git ? GitAgreement::whereGitIsClean(each.merged, *each.git, each.base, each.ours, each.theirs)
                                       : GitAgreement::whereGitConflicts(each.merged, each.base, each.ours, each.theirs);
        std::set<std::string> kinds;
        for (const auto& finding : findings) kinds.insert(GitAgreement::nameOf(finding.kind));
        std::set<std::string> expected;
        for (const Kind kind : each.expected) expected.insert(GitAgreement::nameOf(kind));
        EXPECT_EQ(kinds, expected) << "merged:\n" << barred(each.merged);
    }
}

// Triples of real versions of this repository's Markdown files: where git merges cleanly the
// merge is git's, in both orders; elsewhere it writes no line nobody wrote and loses none
// both sides kept.
TEST(GitAgreementTest, RealHistories) {
    GitMergeFile git;
    if (!git.available()) GTEST_SKIP() << "git is not installed: nothing to compare the merge with";
    ASSERT_GT(histories().design.size(), 200u) << "the design notes' versions did not replay";
    ASSERT_GT(histories().readme.size(), 20u) << "the read-me's versions did not replay";
    // Starting git for each triple costs far more than the merge: CI runs a few, by hand many.
    const MergeSeeds seeds = MergeSeeds::fromEnvironment(50);
    Agreement agreement(git);
    for (unsigned seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
        Triple triple = realTriple(seed);
        triple.made = "seed " + std::to_string(seed) + " (INKSLATE_MERGE_SEED=" + std::to_string(seed) + "): " + triple.made;
        agreement.check(triple);
        progress("real histories", seeds, seed);
    }
    finish(agreement, "real histories", seeds);
}

namespace {

// Two random writers' edits of one base, made of a seed, and the texts they give.
struct RandomEdits {
    std::vector<std::string> base;
    std::vector<RandomWriter> writers;
    Triple triple;
    bool everyLineEnded = false;  // no text leaves its last line unended

    static RandomEdits of(unsigned seed) {
        std::mt19937 random(seed);
        RandomEdits made;
        made.base = randomBase(random);
        for (const char letter : {'A', 'B'}) {
            made.writers.emplace_back(letter, made.base, made.base.size() + (letter == 'A' ? 1000 : 2000));
            for (std::size_t edits = 1 + below(random, 6); edits > 0; --edits) made.writers.back().edit(random);
        }
        const TextForm form = TextForm::pick(random);
        const std::string baseText = form.of(NoteLines::textOf(made.base), random);
        const std::string ours = form.of(made.writers[0].text(), random);
        const std::string theirs = form.of(made.writers[1].text(), random);
        made.triple = {baseText, ours, theirs,
                       "seed " + std::to_string(seed) + " (INKSLATE_MERGE_SEED=" + std::to_string(seed) + "), " + form.name()};
        made.everyLineEnded = form.lastEnd == TextForm::LastEnd::kept;
        return made;
    }
};

}  // namespace

// Two random writers edit one base (look-alike lines, made-up notes, pieces of the real design
// notes): words typed, boxes ticked, lines added, removed and moved, blocks moved; the texts
// also with CR LF line ends and without their last line end. Where git merges cleanly the merge
// is git's; elsewhere, beside the rules above, every check of MergeChecks holds, but for what
// git's line merge made (MadeByGit: a line git reads as moved stands where git placed it).
TEST(GitAgreementTest, RandomEdits) {
    GitMergeFile git;
    if (!git.available()) GTEST_SKIP() << "git is not installed: nothing to compare the merge with";
    // Starting git for each triple costs far more than the merge: CI runs a few, by hand many.
    const MergeSeeds seeds = MergeSeeds::fromEnvironment(200);
    Agreement agreement(git);
    for (unsigned seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
        const RandomEdits edits = RandomEdits::of(seed);
        // The writers' lines are what the texts hold only where every line is ended: a line
        // one text leaves unended is another line to a merge of lines, not the writer's.
        // Checked later, with a batch: the writers go with it.
        agreement.check(edits.triple, !edits.everyLineEnded
                                          ? Agreement::ConflictChecks{}
                                          : [base = edits.base, writers = edits.writers](const std::string& merged, bool swapped) {
                                                const std::vector<RandomWriter> sides = swapped ? std::vector{writers[1], writers[0]} : writers;
                                                auto violations = MergeChecks::of(base, sides, withoutCr(merged));
                                                if (!violations.empty())
                                                    MadeByGit::takeOut(violations, base, CleanLineMerge::of(NoteLines::textOf(base), sides[0].text(), sides[1].text()),
                                                                       sides, {{sides[0].text(), {sides[0]}}, {sides[1].text(), {sides[1]}}});
                                                return violations;
                                            });
        progress("random edits", seeds, seed);
    }
    finish(agreement, "random edits", seeds);
}

namespace {

// The triple RandomEdits makes of a seed.
Triple randomEditsTriple(unsigned seed) { return RandomEdits::of(seed).triple; }

// Both sides rewrite one stretch of a note into the same new text (its lines turned into items
// under a new heading, as a list of links reorganised into a section), then each edits the
// result at random: the lines both wrote alike and kept must stand.
Triple rewrittenAlikeTriple(unsigned seed) {
    std::mt19937 random(seed);
    const std::vector<std::string> base = SampleDocuments::markdown(random);
    const std::size_t from = below(random, base.size());
    const std::size_t to = from + 1 + below(random, std::min<std::size_t>(6, base.size() - from));
    std::vector<std::string> rewritten(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(from));
    rewritten.push_back("### In other words");
    for (std::size_t at = from; at < to; ++at) {
        const std::size_t words = base[at].find_first_not_of(" -*+#>[]x.0123456789|");
        if (words != std::string::npos) rewritten.push_back("+ " + base[at].substr(words) + ": [link](" + std::to_string(at) + ")");
    }
    rewritten.insert(rewritten.end(), base.begin() + static_cast<std::ptrdiff_t>(to), base.end());
    std::vector<RandomWriter> writers;
    for (const char letter : {'A', 'B'}) {
        writers.emplace_back(letter, rewritten, rewritten.size() + 1000 * (writers.size() + 1));
        for (std::size_t edits = below(random, 4); edits > 0; --edits) writers.back().edit(random);
    }
    return {NoteLines::textOf(base), writers[0].text(), writers[1].text(), "seed " + std::to_string(seed) + " (INKSLATE_MERGE_SEED=" + std::to_string(seed) + ")"};
}

// ConflictLines over many triples where git's line merge conflicts, both orders: what it
// counted, and the smallest merges it flagged, shrunk.
class ConflictLinesRun {
public:
    static constexpr std::size_t examplesKept = 2;  // of each way a line breaks the rule

    explicit ConflictLinesRun(GitMergeFile& git) : git_(git), lines_(git) {}

    // Checks a triple, at the latest when `flush` is called: git's line merges run in batches.
    void check(Triple triple) {
        pending_.push_back(std::move(triple));
        if (pending_.size() == batch) flush();
    }

    void flush() {
        const auto started = std::chrono::steady_clock::now();
        std::vector<GitMergeFile::Texts> asked;
        for (const Triple& triple : pending_) asked.push_back({triple.base, triple.ours, triple.theirs});
        const auto answers = git_.mergeAll(asked);
        for (std::size_t at = 0; at < pending_.size(); ++at) {
            ++triples_;
            if (!answers[at]) {
                ++gitFailed_;
                continue;
            }
            if (answers[at]->clean) continue;
            ++conflicting_;
            for (const bool swapped : {false, true}) {
                const Triple& triple = pending_[at];
                const Triple ordered = swapped ? Triple{triple.base, triple.theirs, triple.ours, triple.made + ", swapped"} : triple;
                const std::string merged = TextMerge::merge(ordered.base, ordered.ours, ordered.theirs);
                const auto outcome = lines_.check(ordered.base, ordered.ours, ordered.theirs, merged);
                ++merges_;
                if (outcome.newLines > 0) ++withNewLines_;
                newLines_ += outcome.newLines;
                tokenMerges_ += outcome.tokenMerges;
                tooLarge_ += outcome.tooLarge;
                if (outcome.unexplained.empty()) continue;
                ++flagged_;
                unexplained_ += outcome.unexplained.size();
                if (seeds_.size() < seedsListed) seeds_.push_back(ordered.made.substr(0, ordered.made.find(" (")) + (swapped ? " swapped" : ""));
                std::set<ConflictLines::Why> whys;
                for (const auto& finding : outcome.unexplained) {
                    ++byWhy_[finding.why];
                    whys.insert(finding.why);
                }
                const std::size_t size = ordered.base.size() + ordered.ours.size() + ordered.theirs.size();
                for (const ConflictLines::Why why : whys) {
                    std::vector<Example>& examples = examples_[why];
                    if (examples.size() == examplesKept && examples.back().size <= size) continue;
                    if (std::ranges::any_of(examples, [&](const Example& kept) { return kept.triple.base == ordered.base; })) continue;
                    examples.push_back({size, ordered});
                    std::ranges::stable_sort(examples, {}, &Example::size);
                    if (examples.size() > examplesKept) examples.pop_back();
                }
            }
        }
        pending_.clear();
        spent_ += std::chrono::steady_clock::now() - started;
    }

    bool failed() const { return flagged_ > 0 || gitFailed_ > 0 || lines_.gitFailed() > 0; }

    std::string summary(const std::string& run) const {
        std::string seeds;
        for (const std::string& seed : seeds_) seeds += (seeds.empty() ? "    " : ", ") + seed;
        return run + ": " + std::to_string(triples_) + " triples, git's line merge conflicts in " + std::to_string(conflicting_) +
               (gitFailed_ > 0 ? " (git failed " + std::to_string(gitFailed_) + " times)" : "") + "; of their " +
               std::to_string(merges_) + " merges (both orders), " + std::to_string(withNewLines_) + " hold lines no text holds (" +
               std::to_string(newLines_) + " lines: " + std::to_string(tokenMerges_) + " git's merge of a base line's tokens and two edits, " +
               std::to_string(tooLarge_) + " with too many candidates to judge); " + std::to_string(flagged_) +
               " merges hold lines that are neither (" + std::to_string(unexplained_) + " lines); git ran " +
               std::to_string(lines_.gitRuns()) + " token merges" +
               (lines_.gitFailed() > 0 ? " (" + std::to_string(lines_.gitFailed()) + " failed)" : "") + "; " +
               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(spent_).count()) + " ms\n" + whys() +
               (seeds.empty() ? "" : seeds + "\n");
    }

    // The examples kept, each shrunk to the fewest lines that still break the rule the same way.
    std::string examples(std::size_t tries) {
        std::string text;
        for (const auto& [why, examples] : examples_) {
            text += "--- " + std::string(ConflictLines::nameOf(why)) + ": the smallest, shrunk:\n";
            for (const Example& example : examples) text += shrunkExample(example, why, tries);
        }
        return text;
    }

private:
    static constexpr std::size_t batch = 16;
    static constexpr std::size_t seedsListed = 40;

    struct Example {
        std::size_t size;
        Triple triple;
    };

    std::string whys() const {
        std::string text;
        for (const auto& [why, lines] : byWhy_) text += "  " + std::string(ConflictLines::nameOf(why)) + ": " + std::to_string(lines) + " lines\n";
        return text;
    }

    std::string shrunkExample(const Example& example, ConflictLines::Why why, std::size_t tries) {
        auto holds = [&](const std::vector<Triple>& candidates) {
            std::vector<GitMergeFile::Texts> asked;
            for (const Triple& smaller : candidates) asked.push_back({smaller.base, smaller.ours, smaller.theirs});
            const auto answers = git_.mergeAll(asked);
            std::vector<bool> held;
            for (std::size_t at = 0; at < candidates.size(); ++at) {
                const auto found = answers[at] && !answers[at]->clean ? unexplainedOf(candidates[at]) : std::vector<ConflictLines::Finding>{};
                held.push_back(std::ranges::any_of(found, [&](const auto& finding) { return finding.why == why; }));
            }
            return held;
        };
        const Triple triple = shrunk(example.triple, holds, tries);
        std::string text = "  " + triple.made + "\n";
        for (const auto& finding : unexplainedOf(triple)) text += "    " + finding.detail + "\n";
        return text + "    base:\n" + barred(triple.base) + "    ours:\n" + barred(triple.ours) + "    theirs:\n" + barred(triple.theirs) +
               "    merged:\n" + barred(TextMerge::merge(triple.base, triple.ours, triple.theirs)) + "\n";
    }

    std::vector<ConflictLines::Finding> unexplainedOf(const Triple& triple) {
        return lines_.check(triple.base, triple.ours, triple.theirs, TextMerge::merge(triple.base, triple.ours, triple.theirs)).unexplained;
    }

    GitMergeFile& git_;
    ConflictLines lines_;
    std::vector<Triple> pending_;
    std::map<ConflictLines::Why, std::vector<Example>> examples_;
    std::map<ConflictLines::Why, std::size_t> byWhy_;  // lines
    std::vector<std::string> seeds_;
    std::chrono::steady_clock::duration spent_{};
    std::size_t triples_ = 0;
    std::size_t conflicting_ = 0;
    std::size_t gitFailed_ = 0;
    std::size_t merges_ = 0;
    std::size_t withNewLines_ = 0;
    std::size_t newLines_ = 0;
    std::size_t tokenMerges_ = 0;
    std::size_t tooLarge_ = 0;
    std::size_t flagged_ = 0;
    std::size_t unexplained_ = 0;
};

}  // namespace

// The check tells a line nobody wrote from one git would write one level down, by the tokens
// it merges: runs of letters and digits of any script, runs of white space, other characters
// alone, no cluster cut.
TEST(GitAgreementTest, ConflictLinesTellEachShape) {
    const std::pair<std::string, std::vector<std::string>> tokenized[] = {
        {"Meeting at 10", {"Meeting", " ", "at", " ", "10"}},
        {"don't  stop\tv3.5_x", {"don", "'", "t", "  ", "stop", "\t", "v3", ".", "5", "_", "x"}},
        {"| a | **b** |", {"|", " ", "a", " ", "|", " ", "*", "*", "b", "*", "*", " ", "|"}},
        {"в директории. Особенно", {"в", " ", "директории", ".", " ", "Особенно"}},
        {"cafe\u0301!", {"cafe\u0301", "!"}},
        {"we \U0001F468\u200D\U0001F469\u200D\U0001F467 go", {"we", " ", "\U0001F468\u200D\U0001F469\u200D\U0001F467", " ", "go"}},
        {"", {}},
    };
    for (const auto& [line, tokens] : tokenized) {
        const auto got = ConflictLines::tokensOf(line);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), tokens) << line;
    }
    // Chinese is several words, as the merge reads it, not one run of letters.
    EXPECT_GT(ConflictLines::tokensOf("今天天气很好我们去公园").size(), 2u);

    GitMergeFile git;
    if (!git.available()) GTEST_SKIP() << "git is not installed: nothing to compare the merge with";
    ConflictLines lines(git);
    struct Case {
        std::string base, ours, theirs, merged;
        std::vector<std::string> flagged;
        std::size_t tokenMerges = 0;
    };
    const std::string meeting = "Meeting at 10\n";
    const std::string anna = "Meeting at 10 with Anna\n";
    const std::string bob = "Meeting at 10 with Bob\n";
    const Case cases[] = {
        {meeting, anna, bob, bob + anna, {}},
        {meeting, anna, bob, "Meeting at 10 with Bob with Anna\n", {"Meeting at 10 with Bob with Anna"}},
        {"### Drinks\n", "### Drinks and Food\n", "### Drinks & Food\n", "### Drinks & Food and Food\n", {"### Drinks & Food and Food"}},
        {"The quick brown fox.\n", "The quick red fox.\n", "The slow brown fox jumps.\n", "The slow red fox jumps.\n", {}, 1},
        // A line ours moved and edited, theirs edited in place: merged where it went.
        {"a\nthe cat sat\nz\n", "a\nz\nthe dog sat\n", "a\nthe cat sat down\nz\n", "a\nz\nthe dog sat down\n", {}, 1},
        // Moved into another conflict, where both sides put lines in at the end.
        {"- [x] buy milk\n- [ ] call mom\n", "- [x] buy zA1 milk zA2\n- [ ] call mom\n- [x] call mom\n",
         "- [ ] call mom\n- [x] get milk\n", "- [ ] call mom\n- [x] get zA1 milk zA2\n- [x] call mom\n", {}, 1},
        // The line end of a last line put above another is the merge's to add; a CR LF line compares as LF.
        {"a\nb", "a\nb\nc", "a\nb\nd", "a\nb\nd\nc", {}},
        {"x\r\ny\r\n", "x\r\ny 1\r\n", "x\r\n0 y\r\n", "x\r\n0 y 1\r\n", {}, 1},
        // The same word changed on both sides is one change to git.
        {"x\nfix teh typo here\n", "x\nfix the typo there\n", "x\nFix the typo here\n", "x\nFix the typo there\n", {}, 1},
        // A word lost between two edits is no clean merge of them.
        {"one two three\n", "one 2 three\n", "one two three four\n", "one three four\n", {"one three four"}},
        // A line both sides wrote alike is lost; one whose words stand in a merged line is not (that
        // line is flagged as no token merge here).
        {"a\n", "same line\nmine\n", "same line\nyours\n", "mine\nyours\n", {"same line"}},
        {"a\n", "same line\nmine\n", "same line\nyours\n", "same line 2\nmine\nyours\n", {"same line 2"}},
    };
    for (const Case& each : cases) {
        const auto outcome = lines.check(each.base, each.ours, each.theirs, each.merged);
        std::vector<std::string> flagged;
        for (const auto& finding : outcome.unexplained) flagged.push_back(finding.line);
        EXPECT_EQ(flagged, each.flagged) << each.merged;
        EXPECT_EQ(outcome.tokenMerges, each.tokenMerges) << each.merged;
        EXPECT_EQ(outcome.tooLarge, 0u);
    }
    EXPECT_EQ(lines.tokenMerge("Meeting at 10", "Meeting at 10 with Anna", "Meeting at 10 with Bob"), std::nullopt);
    EXPECT_EQ(lines.tokenMerge("a\tb", "a\tb c", "0 a\tb"), "0 a\tb c");
}

// Where git's line merge conflicts, every line of the merge is a line one of the texts holds or
// git's clean merge of the tokens of a base line and two edits of it, and every line both sides
// wrote alike stands: on real histories, random edits and stretches both rewrote alike, both
// orders.
TEST(GitAgreementTest, ConflictLinesComeFromTheTexts) {
    GitMergeFile git;
    if (!git.available()) GTEST_SKIP() << "git is not installed: nothing to compare the merge with";
    ASSERT_GT(histories().design.size(), 200u) << "the design notes' versions did not replay";
    ASSERT_GT(histories().readme.size(), 20u) << "the read-me's versions did not replay";
    struct Run {
        std::string name;
        unsigned ciCount;
        std::function<Triple(unsigned)> triple;
    };
    const Run runs[] = {
        {"real histories", 50, [](unsigned seed) {
             Triple triple = realTriple(seed);
             triple.made = "seed " + std::to_string(seed) + " (INKSLATE_MERGE_SEED=" + std::to_string(seed) + "): " + triple.made;
             return triple;
         }},
        {"random edits", 200, randomEditsTriple},
        {"a stretch rewritten alike", 200, rewrittenAlikeTriple},
    };
    for (const Run& each : runs) {
        const MergeSeeds seeds = MergeSeeds::fromEnvironment(each.ciCount);
        ConflictLinesRun run(git);
        for (unsigned seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
            run.check(each.triple(seed));
            progress(each.name, seeds, seed);
        }
        run.flush();
        const std::string summary = run.summary("conflict lines, " + each.name);
        if (run.failed()) {
            ADD_FAILURE() << summary << run.examples(seeds.count > 1000 ? 1500 : 300);
        } else {
            std::cout << summary;
        }
    }
}
