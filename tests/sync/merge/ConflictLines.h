#pragma once

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/UnicodeText.h"
#include "sync/merge/Hunk.h"
#include "sync/merge/LineDiff.h"
#include "sync/merge/ThreeWayLines.h"
#include "tests/sync/merge/GitMergeFile.h"

namespace inkslate::test {

// Where git's line merge of three texts conflicts, every line of a merge of them is a line one
// of the texts holds, or git's clean merge of the tokens of one base line and one line of each
// side: git's own rule one level down, so a line nobody wrote is one git would have written.
// Lines compare without their line ends (CR LF or LF), which the merge may have to add to a
// last line it puts above another.
//
// The base line is one of a conflict's base stretch; each side's line one of its stretch of a
// conflict, or one it put in where git took its change (a line it moved and edited lands in
// either). git is started only for triples the library's merge of lines, over their tokens,
// merges to the line, and only where the line's tokens could come of them: the check stays
// cheap.
class ConflictLines {
public:
    // Why a line no text holds is none of git's token merges either.
    enum class Why {
        noTriple,              // no triple holds its tokens
        insertionsAtOnePoint,  // git's merge of the tokens of the triple nearest to it conflicts,
                               // each side having put tokens in at one point
        gitConflicts,          // git's merge of the tokens of the nearest triple conflicts otherwise
        otherMerge,            // git merges the nearest triple cleanly, to another line
        bothWroteLost,         // a line both sides hold and the base lacks stands nowhere in the merge
    };
    static const char* nameOf(Why why) {
        switch (why) {
        case Why::noTriple: return "no base line and two edits of it hold its tokens";
        case Why::insertionsAtOnePoint: return "git's merge of the tokens of the nearest triple conflicts: both put tokens in at one point";
        case Why::gitConflicts: return "git's merge of the tokens of the nearest triple conflicts: edits that overlap or touch";
        case Why::otherMerge: return "git merges the tokens of the nearest triple to another line";
        case Why::bothWroteLost: return "a line both sides wrote is lost (no merged line holds its words)";
        }
        return "";
    }
    struct Finding {
        std::string line;
        Why why;
        std::string detail;
    };
    struct Outcome {
        std::size_t newLines = 0;      // lines of the merge no text holds (each line once)
        std::size_t tokenMerges = 0;   // of them, git's clean merge of a base line's tokens and two edits
        std::size_t tooLarge = 0;      // of them, with too many candidates to try: not judged
        std::vector<Finding> unexplained;  // the rest
    };

    // Past these, a line is counted as too large to judge rather than tried.
    static constexpr std::size_t maxPairs = 40'000;     // side lines paired
    static constexpr std::size_t maxMerges = 5'000;     // triples merged here, for one line
    static constexpr std::size_t maxCandidates = 32;    // triples given to git, for one line

    explicit ConflictLines(GitMergeFile& git) : git_(git) {}

    // How many token merges git ran, and how many of them failed (counted as conflicts).
    std::size_t gitRuns() const { return gitRuns_; }
    std::size_t gitFailed() const { return gitFailed_; }

    // The tokens of a line: runs of letters and digits (as ICU's word boundaries find words, so a
    // script written without spaces is several words, and no cluster is cut), runs of white
    // space, and every other character alone.
    static std::vector<std::string_view> tokensOf(std::string_view line) {
        std::vector<std::string_view> tokens;
        bool lastWhite = false;
        auto push = [&](std::string_view piece, bool white) {
            if (white && lastWhite) {
                tokens.back() = std::string_view(tokens.back().data(), tokens.back().size() + piece.size());
            } else {
                tokens.push_back(piece);
            }
            lastWhite = white;
        };
        const std::vector<std::size_t> bounds = UnicodeText::wordBoundaries(line);
        for (std::size_t at = 1; at < bounds.size(); ++at) {
            const std::string_view segment = line.substr(bounds[at - 1], bounds[at] - bounds[at - 1]);
            struct Point {
                std::size_t from;
                std::size_t to;
                UChar32 c;
            };
            std::vector<Point> points;
            for (std::int32_t i = 0; i < static_cast<std::int32_t>(segment.size());) {
                const std::int32_t from = i;
                UChar32 c = 0;
                U8_NEXT(segment.data(), i, static_cast<std::int32_t>(segment.size()), c);
                points.push_back({static_cast<std::size_t>(from), static_cast<std::size_t>(i), c});
            }
            bool word = false;
            bool white = true;
            for (const Point& point : points) {
                word = word || (point.c >= 0 && u_isalnum(point.c));
                white = white && point.c >= 0 && u_isUWhiteSpace(point.c);
            }
            if (!word) {
                push(segment, white);
                continue;
            }
            // A word as ICU finds it holds marks between its letters ("don't", "3.5", "a_b"):
            // each stands alone.
            std::size_t from = 0;
            for (const Point& point : points) {
                if (point.c >= 0 && !u_ispunct(point.c)) continue;
                if (point.from > from) push(segment.substr(from, point.from - from), false);
                push(segment.substr(point.from, point.to - point.from), false);
                from = point.to;
            }
            if (from < segment.size()) push(segment.substr(from), false);
        }
        return tokens;
    }

    // git's merge of the tokens of three lines (without line ends); nothing where it conflicts
    // or git could not be run.
    std::optional<std::string> tokenMerge(const std::string& base, const std::string& ours, const std::string& theirs) {
        const std::string key = keyOf(base, ours, theirs);
        if (const auto known = cache_.find(key); known != cache_.end()) return known->second;
        ask({{base, ours, theirs}});
        return cache_.at(key);
    }

    // The lines of `merged` that break the rule, where git's line merge of the texts conflicts.
    Outcome check(std::string_view base, std::string_view ours, std::string_view theirs, std::string_view merged) {
        const Texts texts(base, ours, theirs);
        std::set<std::string> held;
        for (const auto* lines : {&texts.base, &texts.ours, &texts.theirs}) {
            for (const std::string& line : lines->bodies) held.insert(line);
        }
        Outcome outcome;
        std::vector<std::string> unknown;
        std::set<std::string> seen;
        for (const std::string& line : Lines(merged).bodies) {
            if (!held.contains(line) && seen.insert(line).second) unknown.push_back(line);
        }
        outcome.newLines = unknown.size();
        lostOf(texts, merged, outcome);
        if (unknown.empty()) return outcome;

        const Candidates candidates = candidatesOf(texts);
        Vocabulary words;
        std::vector<Search> searches(unknown.size());
        std::vector<Triple> asked;
        for (std::size_t at = 0; at < unknown.size(); ++at) {
            search(unknown[at], candidates, words, searches[at]);
            if (searches[at].found.size() > maxCandidates) searches[at].found.resize(maxCandidates);
            asked.insert(asked.end(), searches[at].found.begin(), searches[at].found.end());
        }
        ask(asked);
        for (std::size_t at = 0; at < unknown.size(); ++at) {
            const Search& searched = searches[at];
            if (std::ranges::any_of(searched.found, [&](const Triple& triple) { return cache_.at(keyOf(triple)) == unknown[at]; })) {
                ++outcome.tokenMerges;
            } else if (searched.tooLarge) {
                ++outcome.tooLarge;
            } else if (!searched.nearest) {
                outcome.unexplained.push_back({unknown[at], Why::noTriple, quoted(unknown[at]) + ": " + nameOf(Why::noTriple)});
            } else {
                const Triple& nearest = *searched.nearest;
                const auto merge = tokenMerge(nearest.base, nearest.ours, nearest.theirs);
                const Why why = merge ? Why::otherMerge
                                : onlyInsertionsConflict(words.of(nearest.base), words.of(nearest.ours), words.of(nearest.theirs))
                                    ? Why::insertionsAtOnePoint
                                    : Why::gitConflicts;
                outcome.unexplained.push_back({unknown[at], why,
                                               quoted(unknown[at]) + "; git's merge of the tokens of " + quoted(nearest.base) + " to " +
                                                   quoted(nearest.ours) + " and " + quoted(nearest.theirs) +
                                                   (merge ? " is " + quoted(*merge) : " conflicts")});
            }
        }
        return outcome;
    }

private:
    struct Triple {
        std::string base;
        std::string ours;
        std::string theirs;
    };

    // A text's lines, with their line ends (as git compares them) and without.
    struct Lines {
        explicit Lines(std::string_view text) {
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t newline = text.find('\n', at);
                const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
                std::string_view body = text.substr(at, next - at);
                if (body.ends_with('\n')) body.remove_suffix(body.ends_with("\r\n") ? 2 : 1);
                whole.emplace_back(text.substr(at, next - at));
                bodies.emplace_back(body);
                at = next;
            }
        }
        std::vector<std::string> whole;
        std::vector<std::string> bodies;
    };
    struct Texts {
        Texts(std::string_view b, std::string_view o, std::string_view t) : base(b), ours(o), theirs(t) {}
        Lines base;
        Lines ours;
        Lines theirs;
    };
    // The lines a triple is made of: a base line of a conflict; a side's line of a conflict or
    // one it put in where git took its change (a line moved and edited lands in either).
    struct Candidates {
        std::set<std::string> base;
        std::set<std::string> ours;
        std::set<std::string> theirs;
    };

    static Candidates candidatesOf(const Texts& texts) {
        std::unordered_map<std::string, std::uint32_t> ids;
        auto idsOf = [&](const Lines& lines) {
            std::vector<std::uint32_t> values;
            for (const std::string& line : lines.whole) values.push_back(ids.try_emplace(line, static_cast<std::uint32_t>(ids.size())).first->second);
            return values;
        };
        const auto b = idsOf(texts.base);
        const auto o = idsOf(texts.ours);
        const auto t = idsOf(texts.theirs);
        const auto regions = ThreeWayLines::regions(b.size(), o, t, Hunk::of(LineDiff::keptAs(b, o), o.size()),
                                                    Hunk::of(LineDiff::keptAs(b, t), t.size()));
        const std::set<std::string> inBase(texts.base.bodies.begin(), texts.base.bodies.end());
        Candidates candidates;
        auto take = [&](const Lines& lines, std::size_t from, std::size_t to, std::set<std::string>& into, bool onlyNew) {
            for (std::size_t at = from; at < to; ++at) {
                if (!onlyNew || !inBase.contains(lines.bodies[at])) into.insert(lines.bodies[at]);
            }
        };
        for (const auto& region : regions) {
            const bool conflict = region.kind == ThreeWayLines::Kind::conflict;
            if (conflict) take(texts.base, region.baseFrom, region.baseTo, candidates.base, false);
            if (conflict || region.kind == ThreeWayLines::Kind::ours) take(texts.ours, region.oursFrom, region.oursTo, candidates.ours, !conflict);
            if (conflict || region.kind == ThreeWayLines::Kind::theirs) {
                take(texts.theirs, region.theirsFrom, region.theirsTo, candidates.theirs, !conflict);
            }
        }
        return candidates;
    }

    // Lines both sides hold that the base lacks (not blank) stand in the merge, as they are or
    // with their words in a line merged by words with another change of them.
    static void lostOf(const Texts& texts, std::string_view merged, Outcome& outcome) {
        const std::set<std::string> base(texts.base.bodies.begin(), texts.base.bodies.end());
        const std::set<std::string> theirs(texts.theirs.bodies.begin(), texts.theirs.bodies.end());
        const Lines out(merged);
        const std::set<std::string> standing(out.bodies.begin(), out.bodies.end());
        auto words = [](std::string_view line) {
            std::multiset<std::string_view> found;
            for (const std::string_view token : tokensOf(line)) {
                if (token.find_first_not_of(" \t") != std::string_view::npos) found.insert(token);
            }
            return found;
        };
        std::set<std::string> reported;
        for (const std::string& line : texts.ours.bodies) {
            if (!theirs.contains(line) || base.contains(line) || standing.contains(line) || !reported.insert(line).second ||
                line.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            const auto wanted = words(line);
            const bool merged = std::ranges::any_of(out.bodies, [&](const std::string& each) {
                const auto held = words(each);
                return std::ranges::includes(held, wanted);
            });
            if (!merged) outcome.unexplained.push_back({line, Why::bothWroteLost, quoted(line) + ": " + nameOf(Why::bothWroteLost)});
        }
    }

    // A line's tokens as numbers, in order and as a sorted set.
    struct Tokens {
        std::vector<std::uint32_t> ids;
        std::vector<std::uint32_t> set;
    };
    struct Vocabulary {
        std::unordered_map<std::string, std::uint32_t> ids;
        std::unordered_map<std::string, Tokens> lines;
        const Tokens& of(const std::string& line) {
            const auto known = lines.find(line);
            if (known != lines.end()) return known->second;
            Tokens tokens;
            for (const std::string_view token : tokensOf(line)) {
                tokens.ids.push_back(ids.try_emplace(std::string(token), static_cast<std::uint32_t>(ids.size())).first->second);
            }
            tokens.set = tokens.ids;
            std::ranges::sort(tokens.set);
            tokens.set.erase(std::unique(tokens.set.begin(), tokens.set.end()), tokens.set.end());
            return lines.emplace(line, std::move(tokens)).first->second;
        }
    };

    // What the search for a line's triples found: those whose tokens merge to it here (for git
    // to confirm), and else the one nearest to it, to show.
    struct Search {
        std::vector<Triple> found;
        std::optional<Triple> nearest;
        long nearestScore = 0;  // tokens of the line its lines hold, less tokens of theirs it lacks
        std::size_t merges = 0;
        bool tooLarge = false;
    };

    // The library's merge of lines, over tokens: where git's line merge is clean it is git's
    // (GitAgreementTest holds it to that), so it picks the triples worth starting git for.
    static std::vector<ThreeWayLines::Region> regionsOf(const Tokens& base, const Tokens& ours, const Tokens& theirs) {
        return ThreeWayLines::regions(base.ids.size(), ours.ids, theirs.ids, Hunk::of(LineDiff::keptAs(base.ids, ours.ids), ours.ids.size()),
                                      Hunk::of(LineDiff::keptAs(base.ids, theirs.ids), theirs.ids.size()));
    }
    static bool onlyInsertionsConflict(const Tokens& base, const Tokens& ours, const Tokens& theirs) {
        const auto regions = regionsOf(base, ours, theirs);
        return std::ranges::all_of(regions, [](const auto& region) {
            return region.kind != ThreeWayLines::Kind::conflict || region.baseFrom == region.baseTo;
        });
    }
    static std::optional<std::vector<std::uint32_t>> mergedHere(const Tokens& base, const Tokens& ours, const Tokens& theirs) {
        const auto regions = regionsOf(base, ours, theirs);
        std::vector<std::uint32_t> merged;
        std::size_t at = 0;
        for (const auto& region : regions) {
            if (region.kind == ThreeWayLines::Kind::conflict) return std::nullopt;
            merged.insert(merged.end(), ours.ids.begin() + static_cast<std::ptrdiff_t>(at), ours.ids.begin() + static_cast<std::ptrdiff_t>(region.oursFrom));
            const auto& side = region.kind == ThreeWayLines::Kind::theirs ? theirs.ids : ours.ids;
            const std::size_t from = region.kind == ThreeWayLines::Kind::theirs ? region.theirsFrom : region.oursFrom;
            const std::size_t to = region.kind == ThreeWayLines::Kind::theirs ? region.theirsTo : region.oursTo;
            merged.insert(merged.end(), side.begin() + static_cast<std::ptrdiff_t>(from), side.begin() + static_cast<std::ptrdiff_t>(to));
            at = region.oursTo;
        }
        merged.insert(merged.end(), ours.ids.begin() + static_cast<std::ptrdiff_t>(at), ours.ids.end());
        return merged;
    }

    // Looks through the triples for `line`. Only triples that may merge to it are merged: each
    // token of the line is one of the sides', and a side's token missing from it is one the
    // other side removed, so the base's.
    static void search(const std::string& line, const Candidates& candidates, Vocabulary& words, Search& into) {
        const auto& [bases, ours, theirs] = candidates;
        if (ours.size() * theirs.size() > maxPairs) {
            into.tooLarge = true;
            return;
        }
        const Tokens target = words.of(line);
        auto missing = [&](const Tokens& side) {
            std::vector<std::uint32_t> out;
            std::ranges::set_difference(side.set, target.set, std::back_inserter(out));
            return out;
        };
        for (const std::string& o : ours) {
            const Tokens& oTokens = words.of(o);
            const auto oMissing = missing(oTokens);
            for (const std::string& t : theirs) {
                if (o == t) continue;
                const Tokens& tTokens = words.of(t);
                std::vector<std::uint32_t> sides;
                std::ranges::set_union(oTokens.set, tTokens.set, std::back_inserter(sides));
                if (!std::ranges::includes(sides, target.set)) continue;
                const auto tMissing = missing(tTokens);
                std::size_t shared = 0;
                for (const std::uint32_t id : target.set) shared += std::ranges::binary_search(oTokens.set, id) + std::ranges::binary_search(tTokens.set, id);
                for (const std::string& b : bases) {
                    if (b == o || b == t) continue;
                    const Tokens& bTokens = words.of(b);
                    if (!std::ranges::includes(bTokens.set, oMissing) || !std::ranges::includes(bTokens.set, tMissing)) continue;
                    std::size_t alike = shared;
                    for (const std::uint32_t id : target.set) alike += std::ranges::binary_search(bTokens.set, id);
                    const long score = static_cast<long>(alike) - static_cast<long>(oMissing.size() + tMissing.size() + missing(bTokens).size());
                    if (!into.nearest || score > into.nearestScore) {
                        into.nearest = Triple{b, o, t};
                        into.nearestScore = score;
                    }
                    if (++into.merges > maxMerges) {
                        into.tooLarge = true;
                        return;
                    }
                    if (mergedHere(bTokens, oTokens, tTokens) == target.ids) into.found.push_back({b, o, t});
                }
            }
        }
    }

    static std::string keyOf(const std::string& base, const std::string& ours, const std::string& theirs) {
        return std::to_string(base.size()) + ":" + base + std::to_string(ours.size()) + ":" + ours + theirs;
    }
    static std::string keyOf(const Triple& triple) { return keyOf(triple.base, triple.ours, triple.theirs); }
    static std::string quoted(const std::string& line) { return "`" + line + "`"; }

    // A line as git's input of tokens: each token on a line of its own, in hex, so that no
    // token is a line end or holds one.
    static std::string encoded(const std::string& line) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (const std::string_view token : tokensOf(line)) {
            for (const char c : token) {
                out += digits[static_cast<unsigned char>(c) >> 4];
                out += digits[static_cast<unsigned char>(c) & 15];
            }
            out += '\n';
        }
        return out;
    }
    static std::optional<std::string> decoded(const std::string& text) {
        auto value = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        std::string out;
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (text[at] == '\n') continue;
            if (at + 1 >= text.size() || value(text[at]) < 0 || value(text[at + 1]) < 0) return std::nullopt;
            out += static_cast<char>(value(text[at]) * 16 + value(text[at + 1]));
            ++at;
        }
        return out;
    }

    // git's token merges of the triples, side by side, into the cache.
    void ask(const std::vector<Triple>& all) {
        std::vector<Triple> triples;
        std::set<std::string> keys;
        for (const Triple& triple : all) {
            if (!cache_.contains(keyOf(triple)) && keys.insert(keyOf(triple)).second) triples.push_back(triple);
        }
        if (triples.empty()) return;
        std::vector<std::string> files;
        files.reserve(triples.size() * 3);
        std::vector<GitMergeFile::Texts> asked;
        for (const Triple& triple : triples) {
            files.push_back(encoded(triple.base));
            files.push_back(encoded(triple.ours));
            files.push_back(encoded(triple.theirs));
        }
        for (std::size_t at = 0; at < triples.size(); ++at) asked.push_back({files[3 * at], files[3 * at + 1], files[3 * at + 2]});
        constexpr std::size_t together = 16;
        for (std::size_t from = 0; from < asked.size(); from += together) {
            const std::vector<GitMergeFile::Texts> batch(asked.begin() + static_cast<std::ptrdiff_t>(from),
                                                         asked.begin() + static_cast<std::ptrdiff_t>(std::min(asked.size(), from + together)));
            const auto answers = git_.mergeAll(batch);
            for (std::size_t at = 0; at < answers.size(); ++at) {
                const Triple& triple = triples[from + at];
                const auto& answer = answers[at];
                ++gitRuns_;
                if (!answer) ++gitFailed_;
                cache_[keyOf(triple.base, triple.ours, triple.theirs)] = answer && answer->clean ? decoded(answer->text) : std::nullopt;
            }
        }
    }

    GitMergeFile& git_;
    std::unordered_map<std::string, std::optional<std::string>> cache_;
    std::size_t gitRuns_ = 0;
    std::size_t gitFailed_ = 0;
};

}  // namespace inkslate::test
