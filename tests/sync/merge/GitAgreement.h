#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace inkslate::test {

// How a text merge stands to git's line merge of the same three texts. Where git merges cleanly
// the two must be equal, byte for byte; what differs is told by kind. Where git conflicts, the
// merge may go beyond it, but each of its lines must be one a side wrote or a merge of the words
// of one side's line with the other's, and no line both sides kept may go.
class GitAgreement {
public:
    enum class Kind {
        // Where git is clean: how the merge differs from git's.
        lineEnds,         // the same lines, other line ends
        order,            // the same lines, in another order, each under the heading it has in git's
        orderAcrossHeadings, // the same lines, in another order, some under another heading
        blankLines,       // the same lines but blank ones
        lineNobodyWrote,  // a line no text holds
        lineDoubled,      // a line more times than in git's
        lineLost,         // a line fewer times than in git's
        // Where git conflicts.
        wordNobodyWrote,    // a line holds a word (a run of non-blanks) no side's line has: glued, cut
        wordDoubled,        // a line holds a word more times than the sides' lines put together
        wordsSplit,         // words a side put in at one place of a line stand apart (interleaved)
        keptLineLost,       // a line each text holds once is gone
        keptLineTwice,      // a line each text holds once, moved by at most one side, stands twice
        removedLineStands,  // a line one side removed and the other left in place stands
        lineEndNobodyWrote, // a lone CR no text has
        lineEndsMixed,      // a line end of LF alone where every text ends its lines with CR LF (reported)
    };
    static constexpr Kind allKinds[] = {Kind::lineEnds,        Kind::order,         Kind::orderAcrossHeadings, Kind::blankLines,   Kind::lineNobodyWrote,
                                        Kind::lineDoubled,     Kind::lineLost,      Kind::wordNobodyWrote,
                                        Kind::wordDoubled,     Kind::wordsSplit,        Kind::keptLineLost,  Kind::keptLineTwice,
                                        Kind::removedLineStands, Kind::lineEndNobodyWrote, Kind::lineEndsMixed};

    static const char* nameOf(Kind kind) {
        switch (kind) {
        case Kind::lineEnds: return "git clean, differs: other line ends";
        case Kind::order: return "git clean, differs: the same lines in another order, under the same headings";
        case Kind::orderAcrossHeadings: return "git clean, differs: the same lines in another order, some under another heading";
        case Kind::blankLines: return "git clean, differs: in blank lines only";
        case Kind::lineNobodyWrote: return "git clean, differs: a line no text holds";
        case Kind::lineDoubled: return "git clean, differs: a line more times than git has it";
        case Kind::lineLost: return "git clean, differs: a line fewer times than git has it";
        case Kind::wordNobodyWrote: return "git conflicts: a line holds a word no side's line has";
        case Kind::wordDoubled: return "git conflicts: a line holds a word more often than the sides put it";
        case Kind::wordsSplit: return "git conflicts: words a side put in at one place of a line stand apart";
        case Kind::keptLineLost: return "git conflicts: a line every text holds once is lost";
        case Kind::keptLineTwice: return "git conflicts: a line every text holds once stands twice";
        case Kind::removedLineStands: return "git conflicts: a line one side removed and the other left in place stands";
        case Kind::lineEndNobodyWrote: return "git conflicts: a lone CR no text has";
        case Kind::lineEndsMixed: return "(report) git conflicts: a line end of LF alone in texts of CR LF";
        }
        return "";
    }
    static bool fails(Kind kind) { return kind != Kind::lineEndsMixed; }

    struct Finding {
        Kind kind;
        std::string detail;
        std::size_t distance = 0;  // of another order: how far the farthest line stands from git's place
    };

    // A text's lines without their line ends (CR LF or LF); a last line without one counts, and
    // a CR it ends with (a lone CR is told of by the line ends, not as a line nobody wrote).
    static std::vector<std::string> linesOf(std::string_view text) {
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
            if (end == std::string_view::npos) end = text.size();
            if (end > at && text[end - 1] == '\r') --end;
            lines.emplace_back(text.substr(at, end - at));
            at = next;
        }
        return lines;
    }

    // How the merge differs from git's clean merge: nothing where they are equal.
    static std::vector<Finding> whereGitIsClean(std::string_view merged, std::string_view git, std::string_view base,
                                                std::string_view ours, std::string_view theirs) {
        if (merged == git || merged == withLineMovedByBothOnce(git, merged, base, ours, theirs)) return {};
        const auto mine = linesOf(merged);
        const auto its = linesOf(git);
        if (mine == its) return {{Kind::lineEnds, "first at byte " + std::to_string(firstDifference(merged, git))}};
        const auto myCounts = counted(mine);
        const auto itsCounts = counted(its);
        if (myCounts == itsCounts) return {ordered(mine, its, myCounts)};
        if (withoutBlankLines(mine) == withoutBlankLines(its)) return {{Kind::blankLines, ""}};
        std::vector<Finding> found;
        std::unordered_set<std::string> written;
        for (const std::string_view text : {base, ours, theirs}) {
            for (std::string& line : linesOf(text)) written.insert(std::move(line));
        }
        for (const auto& [line, count] : myCounts) {
            const auto in = itsCounts.find(line);
            const std::size_t gits = in == itsCounts.end() ? 0 : in->second;
            if (!written.contains(line)) {
                found.push_back({Kind::lineNobodyWrote, quoted(line)});
            } else if (count > gits) {
                found.push_back({Kind::lineDoubled, quoted(line) + " " + std::to_string(count) + " times, git " + std::to_string(gits)});
            }
        }
        for (const auto& [line, count] : itsCounts) {
            const auto in = myCounts.find(line);
            const std::size_t mines = in == myCounts.end() ? 0 : in->second;
            if (mines < count) {
                found.push_back({Kind::lineLost, quoted(line) + " " + std::to_string(mines) + " times, git " + std::to_string(count)});
            }
        }
        return found;
    }

    // What the merge breaks of the rules that hold where git conflicts.
    // `git`: git's merge with its conflict markers, where known: a line its merge places twice
    // outside its conflicts is git's to place (both sides moved it, each to a place of its own).
    static std::vector<Finding> whereGitConflicts(std::string_view merged, std::string_view base, std::string_view ours,
                                                  std::string_view theirs, std::string_view git = {}) {
        std::vector<Finding> found;
        checkLineEnds(merged, base, ours, theirs, found);
        const Text mine(merged);
        const Text was(base);
        const Text a(ours);
        const Text b(theirs);
        checkWords(mine, was, a, b, found);
        checkKeptLines(mine, was, a, b, outsideConflicts(git), found);
        checkRemovedLines(mine, was, a, b, found);
        checkRemovedLines(mine, was, b, a, found);
        return found;
    }

private:
    // How far the lines of one order stand from the other's, and whether some stands under
    // another heading (the Markdown heading line above it); of lines that stand once.
    static Finding ordered(const std::vector<std::string>& mine, const std::vector<std::string>& its,
                           const std::map<std::string, std::size_t>& counts) {
        auto places = [&](const std::vector<std::string>& lines) {
            std::unordered_map<std::string, std::pair<std::size_t, std::string>> place;  // line: index, heading
            std::string heading;
            for (std::size_t at = 0; at < lines.size(); ++at) {
                if (lines[at].starts_with("#")) heading = lines[at];
                if (counts.at(lines[at]) == 1) place[lines[at]] = {at, heading};
            }
            return place;
        };
        const auto myPlaces = places(mine);
        const auto itsPlaces = places(its);
        std::size_t farthest = 0;
        std::string farthestLine;
        std::string underAnother;
        for (const auto& [line, place] : itsPlaces) {
            const auto& myPlace = myPlaces.at(line);
            const std::size_t distance = myPlace.first > place.first ? myPlace.first - place.first : place.first - myPlace.first;
            if (distance > farthest) {
                farthest = distance;
                farthestLine = line;
            }
            if (myPlace.second != place.second && underAnother.empty()) {
                underAnother = quoted(line) + " under " + quoted(myPlace.second) + ", in git's under " + quoted(place.second);
            }
        }
        std::string detail = "farthest " + std::to_string(farthest) + " lines away: " + quoted(farthestLine);
        if (underAnother.empty()) return {Kind::order, detail, farthest};
        return {Kind::orderAcrossHeadings, detail + "; " + underAnother, farthest};
    }

    // A text's lines, counted, and where each stands.
    struct Text {
        explicit Text(std::string_view text) : lines(linesOf(text)), unended(!text.empty() && !text.ends_with('\n')) {
            for (std::size_t at = 0; at < lines.size(); ++at) {
                ++counts[lines[at]];
                where[lines[at]] = at;
            }
        }
        std::size_t count(const std::string& line) const {
            const auto found = counts.find(line);
            return found == counts.end() ? 0 : found->second;
        }
        // The lines before and after the line at `at` (empty at the text's ends).
        std::pair<std::string, std::string> around(std::size_t at) const {
            return {at > 0 ? lines[at - 1] : "\x01", at + 1 < lines.size() ? lines[at + 1] : "\x01"};
        }
        // Whether `line` is this text's last line, without a line end: the same line ended is
        // another line to a merge of lines.
        bool endsWith(const std::string& line) const { return unended && lines.back() == line; }
        std::vector<std::string> lines;
        bool unended;
        std::unordered_map<std::string, std::size_t> counts;
        std::unordered_map<std::string, std::size_t> where;  // of a line standing once: its index
    };

    static std::string quoted(const std::string& line) { return "`" + line + "`"; }

    static bool blank(const std::string& line) {
        return std::ranges::all_of(line, [](unsigned char c) { return std::isspace(c); });
    }
    static bool hasWords(const std::string& line) {
        return std::ranges::any_of(line, [](unsigned char c) { return std::isalnum(c) || c >= 0x80; });
    }

    // The one place the merge leaves git's clean text: a line each text holds once, that git's
    // text holds twice (both sides moved it, each to a place of its own, and git reads two
    // insertions), stands once, at the upper place: git's text without its lower copy, where the
    // merge holds the line once.
    static std::string withLineMovedByBothOnce(std::string_view git, std::string_view merged, std::string_view base, std::string_view ours,
                                               std::string_view theirs) {
        const auto inMine = counted(linesOf(merged));
        const std::map<std::string, std::size_t> inTexts[3] = {counted(linesOf(base)), counted(linesOf(ours)), counted(linesOf(theirs))};
        std::string text(git);
        for (const auto& [line, count] : counted(linesOf(git))) {
            const auto once = [&](const std::map<std::string, std::size_t>& counts) {
                const auto found = counts.find(line);
                return found != counts.end() && found->second == 1;
            };
            if (count != 2 || line.empty() || !once(inMine) || !std::ranges::all_of(inTexts, once)) continue;
            for (std::size_t at = text.rfind(line); at != std::string::npos; at = at == 0 ? std::string::npos : text.rfind(line, at - 1)) {
                const std::size_t end = text.find('\n', at);
                const std::size_t next = end == std::string::npos ? text.size() : end + 1;
                const std::string_view body = std::string_view(text).substr(at, (end == std::string::npos ? text.size() : end) - at);
                if ((at == 0 || text[at - 1] == '\n') && (body == line || body == line + "\r")) {
                    text.erase(at, next - at);
                    break;
                }
            }
        }
        return text;
    }

    static std::map<std::string, std::size_t> counted(const std::vector<std::string>& lines) {
        std::map<std::string, std::size_t> counts;
        for (const std::string& line : lines) ++counts[line];
        return counts;
    }
    static std::vector<std::string> withoutBlankLines(const std::vector<std::string>& lines) {
        std::vector<std::string> kept;
        for (const std::string& line : lines) {
            if (!blank(line)) kept.push_back(line);
        }
        return kept;
    }
    template <typename Sequence>
    static std::size_t firstDifference(const Sequence& one, const Sequence& other) {
        std::size_t at = 0;
        while (at < one.size() && at < other.size() && one[at] == other[at]) ++at;
        return at;
    }

    // A line's words: its runs of characters other than spaces and tabs.
    static std::vector<std::string_view> tokensOf(std::string_view line) {
        std::vector<std::string_view> tokens;
        std::size_t at = 0;
        while (at < line.size()) {
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
            const std::size_t from = at;
            while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
            if (at > from) tokens.push_back(line.substr(from, at - from));
        }
        return tokens;
    }
    static std::map<std::string_view, std::size_t> wordsOf(std::string_view line) {
        std::map<std::string_view, std::size_t> words;
        for (const std::string_view token : tokensOf(line)) ++words[token];
        return words;
    }

    // The runs of two words or more a side put in at one place of a base line (the words a
    // longest common subsequence of words leaves out). Markdown marks (a list number or marker,
    // a box) end a run: the text merge takes them by its finer words, so a renumbered or ticked
    // line's mark may stand apart from words typed beside it.
    static std::vector<std::vector<std::string_view>> putIn(std::string_view base, std::string_view side) {
        const auto was = tokensOf(base);
        const auto now = tokensOf(side);
        constexpr std::size_t longest = 300;  // words; longer lines go unjudged
        if (was.size() > longest || now.size() > longest) return {};
        std::vector<std::vector<std::size_t>> common(was.size() + 1, std::vector<std::size_t>(now.size() + 1, 0));
        for (std::size_t i = was.size(); i-- > 0;) {
            for (std::size_t j = now.size(); j-- > 0;) {
                common[i][j] = was[i] == now[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
            }
        }
        std::vector<std::vector<std::string_view>> runs(1);
        for (std::size_t i = 0, j = 0; j < now.size();) {
            if (i < was.size() && was[i] == now[j]) {
                runs.emplace_back();
                ++i;
                ++j;
            } else if (i < was.size() && common[i + 1][j] >= common[i][j + 1]) {
                runs.emplace_back();
                ++i;
            } else if (isMark(now[j])) {
                runs.emplace_back();
                ++j;
            } else {
                runs.back().push_back(now[j++]);
            }
        }
        std::erase_if(runs, [](const auto& run) { return run.size() < 2; });
        return runs;
    }
    static bool isMark(std::string_view token) {
        if (token == "[x]" || token == "[" || token == "]" || token == "[ ]") return true;
        if (std::ranges::none_of(token, [](unsigned char c) { return std::isalnum(c) || c >= 0x80; })) return true;
        return token.size() > 1 && token.back() == '.' && token.find_first_not_of("0123456789") == token.size() - 1;
    }
    static bool standsTogether(const std::vector<std::string_view>& run, const std::vector<std::string_view>& line) {
        return std::ranges::search(line, run).begin() != line.end();
    }
    static std::size_t countIn(const std::map<std::string_view, std::size_t>& words, std::string_view word) {
        const auto found = words.find(word);
        return found == words.end() ? 0 : found->second;
    }

    // A line in no text must be a merge of words of a line ours has and one theirs has (each
    // new, or one more copy of a base line, as a look-alike ticked): each of its words in one of
    // them, each as often as they have it together (a word both kept from their base line
    // once), and the words a side put in at one place together. The pair judged is the one
    // sharing most words with the line.
    static void checkWords(const Text& mine, const Text& base, const Text& ours, const Text& theirs, std::vector<Finding>& found) {
        using Words = std::map<std::string_view, std::size_t>;
        auto changedLines = [&](const Text& side) {
            std::vector<std::pair<const std::string*, Words>> lines;
            for (const auto& [line, count] : side.counts) {
                if (count > base.count(line)) lines.emplace_back(&line, wordsOf(line));
            }
            return lines;
        };
        std::optional<std::vector<std::pair<const std::string*, Words>>> oursChanged;
        std::optional<std::vector<std::pair<const std::string*, Words>>> theirsChanged;
        std::set<std::string> judged;
        for (const std::string& line : mine.lines) {
            if (base.count(line) + ours.count(line) + theirs.count(line) > 0 || !judged.insert(line).second) continue;
            if (!oursChanged) {
                oursChanged = changedLines(ours);
                theirsChanged = changedLines(theirs);
            }
            const Words words = wordsOf(line);
            auto shared = [&](const Words& one, const Words& other) {
                std::size_t count = 0;
                for (const auto& [word, times] : one) count += std::min(times, countIn(other, word));
                return count;
            };
            const std::pair<const std::string*, Words>* bestOurs = nullptr;
            const std::pair<const std::string*, Words>* bestTheirs = nullptr;
            std::size_t bestShared = 0;
            std::size_t bestLeft = 0;
            // Of pairs sharing as many, the one leaving fewest of its words out (a ticked line
            // beside a new ticked line that also says its words).
            auto left = [&](const Words& one) {
                std::size_t count = 0;
                for (const auto& [word, times] : one) count += times - std::min(times, countIn(words, word));
                return count;
            };
            for (const auto& one : *oursChanged) {
                for (const auto& other : *theirsChanged) {
                    const bool all = std::ranges::all_of(words, [&](const auto& word) {
                        return countIn(one.second, word.first) + countIn(other.second, word.first) > 0;
                    });
                    const std::size_t both = shared(words, one.second) + shared(words, other.second);
                    const std::size_t unused = left(one.second) + left(other.second);
                    if (all && (!bestOurs || both > bestShared || (both == bestShared && unused < bestLeft))) {
                        bestShared = both;
                        bestLeft = unused;
                        bestOurs = &one;
                        bestTheirs = &other;
                    }
                }
            }
            if (!bestOurs) {
                std::string missing;
                for (const auto& [word, count] : words) {
                    auto has = [&](const auto& lines) {
                        return std::ranges::any_of(lines, [&](const auto& each) { return each.second.contains(word); });
                    };
                    if (!has(*oursChanged) && !has(*theirsChanged)) missing += " " + quoted(std::string(word));
                }
                found.push_back({Kind::wordNobodyWrote, quoted(line) + (missing.empty() ? " (its words in no one pair of lines)" : ":" + missing)});
                continue;
            }
            // The base line the pair most likely edited: most words kept by the pair, fewest
            // lost (a long line sharing a few common words is not it).
            const std::string* baseLine = nullptr;
            Words baseWords;
            long bestScore = 0;
            for (const std::string& other : base.lines) {
                Words candidate = wordsOf(other);
                std::size_t size = 0;
                for (const auto& [word, times] : candidate) size += times;
                const long kept = static_cast<long>(shared(candidate, bestOurs->second) + shared(candidate, bestTheirs->second));
                const long score = 3 * kept - 2 * static_cast<long>(size);
                if (kept > 0 && (!baseLine || score > bestScore)) {
                    bestScore = score;
                    baseLine = &other;
                    baseWords = std::move(candidate);
                }
            }
            const bool bounded = std::ranges::all_of(words, [&](const auto& word) {
                const std::size_t inOne = countIn(bestOurs->second, word.first);
                const std::size_t inOther = countIn(bestTheirs->second, word.first);
                return word.second <= inOne + inOther - std::min({inOne, inOther, countIn(baseWords, word.first)});
            });
            if (!bounded) {
                found.push_back({Kind::wordDoubled, quoted(line) + " of " + quoted(*bestOurs->first) + " and " + quoted(*bestTheirs->first)});
                continue;
            }
            if (!baseLine) continue;
            const auto tokens = tokensOf(line);
            for (const std::string* side : {bestOurs->first, bestTheirs->first}) {
                for (const auto& run : putIn(*baseLine, *side)) {
                    if (standsTogether(run, tokens)) continue;
                    std::string text;
                    for (const std::string_view word : run) text += std::string(text.empty() ? "" : " ") + std::string(word);
                    found.push_back({Kind::wordsSplit, quoted(line) + ": " + quoted(text) + " of " + quoted(*side)});
                    break;
                }
            }
        }
    }

    // A line with words that each text holds once: it stands, and once unless both sides moved
    // it (other lines around it in each side than in the base), where git too has it twice.
    // How often each line stands in git's merge outside its conflicts (between them the markers).
    static std::map<std::string, std::size_t> outsideConflicts(std::string_view git) {
        std::map<std::string, std::size_t> counts;
        bool inside = false;
        for (const std::string& line : linesOf(git)) {
            if (line.starts_with("<<<<<<< ")) inside = true;
            if (!inside) ++counts[line];
            if (line.starts_with(">>>>>>> ")) inside = false;
        }
        return counts;
    }

    static void checkKeptLines(const Text& mine, const Text& base, const Text& ours, const Text& theirs,
                               const std::map<std::string, std::size_t>& ofGit, std::vector<Finding>& found) {
        for (const auto& [line, count] : base.counts) {
            if (count != 1 || ours.count(line) != 1 || theirs.count(line) != 1 || !hasWords(line)) continue;
            if (base.endsWith(line) || ours.endsWith(line) || theirs.endsWith(line)) continue;
            const std::size_t standing = mine.count(line);
            if (standing == 0) found.push_back({Kind::keptLineLost, quoted(line)});
            if (standing < 2) continue;
            const auto before = base.around(base.where.at(line));
            auto moved = [&](const Text& side) {
                const auto now = side.around(side.where.at(line));
                return now.first != before.first && now.second != before.second;
            };
            const auto git = ofGit.find(line);
            if (git != ofGit.end() && git->second >= standing) continue;
            if (!moved(ours) || !moved(theirs)) found.push_back({Kind::keptLineTwice, quoted(line)});
        }
    }

    // A line with words the base holds once, that `remover` removed and `keeper` holds once
    // where it was (the same lines around it, none crossing it), is gone, unless the lines removed with it hold one
    // the keeper changed: an edit kept against a removal may keep what was removed with it.
    static void checkRemovedLines(const Text& mine, const Text& base, const Text& remover, const Text& keeper,
                                  std::vector<Finding>& found) {
        for (std::size_t at = 0; at < base.lines.size(); ++at) {
            const std::string& line = base.lines[at];
            if (base.count(line) != 1 || remover.count(line) != 0 || keeper.count(line) != 1 || !hasWords(line)) continue;
            if (mine.count(line) == 0 || base.endsWith(line) || keeper.endsWith(line)) continue;
            if (keeper.around(keeper.where.at(line)) != base.around(at) || crossed(base, keeper, line)) continue;
            std::size_t first = at;
            std::size_t last = at + 1;
            while (first > 0 && remover.count(base.lines[first - 1]) == 0) --first;
            while (last < base.lines.size() && remover.count(base.lines[last]) == 0) ++last;
            bool withAnEdit = false;
            for (std::size_t other = first; other < last; ++other) withAnEdit = withAnEdit || keeper.count(base.lines[other]) == 0;
            if (!withAnEdit) found.push_back({Kind::removedLineStands, quoted(line)});
        }
    }

    // Whether some line stands on the other side of `line` in `side` than in the base, of the
    // lines each holds once: then either may have moved, and `line` is not surely in place.
    static bool crossed(const Text& base, const Text& side, const std::string& line) {
        const std::size_t was = base.where.at(line);
        const std::size_t now = side.where.at(line);
        for (const auto& [other, count] : base.counts) {
            if (count != 1 || side.count(other) != 1 || other == line) continue;
            if ((base.where.at(other) < was) != (side.where.at(other) < now)) return true;
        }
        return false;
    }

    static void checkLineEnds(std::string_view merged, std::string_view base, std::string_view ours, std::string_view theirs,
                              std::vector<Finding>& found) {
        auto loneCr = [](std::string_view text) {
            for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
                if (at + 1 == text.size() || text[at + 1] != '\n') return true;
            }
            return false;
        };
        auto loneLf = [](std::string_view text) {
            for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
                if (at == 0 || text[at - 1] != '\r') return true;
            }
            return false;
        };
        if (loneCr(merged) && !loneCr(base) && !loneCr(ours) && !loneCr(theirs)) found.push_back({Kind::lineEndNobodyWrote, "a lone CR"});
        const bool crlf = base.find("\r\n") != std::string_view::npos || ours.find("\r\n") != std::string_view::npos ||
                          theirs.find("\r\n") != std::string_view::npos;
        if (crlf && loneLf(merged) && !loneLf(base) && !loneLf(ours) && !loneLf(theirs)) found.push_back({Kind::lineEndsMixed, ""});
    }
};

}  // namespace inkslate::test
