#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <ranges>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sync/merge/RandomWriter.h"
#include "tests/sync/merge/TypedWords.h"

namespace inkslate::test {

// What a merged text must hold, given the base and every writer's version with its lines
// tracked to their origins.
class MergeChecks {
public:
    enum class Check {
        wordLost,            // a word typed and kept by its writer is not in the merge
        wordInAnotherLine,   // it stands in a line that is not the one it was typed into
        wordRepeated,        // it stands twice in one line, or in two copies of one line
        originsMixed,        // one line holds words typed into two different lines
        wordsGlued,          // a typed word run together with other text into one token
        removedLineStands,   // a line one writer removed and the others left alone is still there
        untouchedLineLost,   // a line nobody removed or changed stands fewer times than in the base
        tickNobodyMade,      // a box ticked that no writer ticked (reported, not failed)
        textsCannotTell,     // any of the above about look-alike base lines (reported, not failed)
    };
    static constexpr Check allChecks[] = {Check::wordLost,          Check::wordInAnotherLine, Check::wordRepeated,
                                          Check::originsMixed,      Check::wordsGlued,        Check::removedLineStands,
                                          Check::untouchedLineLost, Check::tickNobodyMade,    Check::textsCannotTell};

    static const char* nameOf(Check check) {
        switch (check) {
        case Check::wordLost: return "1. a typed word is lost";
        case Check::wordInAnotherLine: return "1. a typed word stands in another line";
        case Check::wordRepeated: return "1. a typed word stands twice in one version of its line";
        case Check::originsMixed: return "2. a line holds words typed into two lines";
        case Check::wordsGlued: return "2. a typed word is glued to other text";
        case Check::removedLineStands: return "3. a line one writer removed and no other touched stands";
        case Check::untouchedLineLost: return "4. a line nobody touched is lost";
        case Check::tickNobodyMade: return "(report) a box nobody ticked is ticked";
        case Check::textsCannotTell:
            return "(report) the base holds the line's words twice: the texts cannot tell which was edited";
        }
        return "";
    }
    static bool fails(Check check) { return check != Check::tickNobodyMade && check != Check::textsCannotTell; }

    struct Violation {
        Check check;
        std::string detail;
    };

    static std::vector<Violation> of(const std::vector<std::string>& base, const std::vector<RandomWriter>& writers,
                                     const std::string& merged) {
        MergeChecks checks(base, writers, merged);
        checks.checkTypedWords();
        checks.checkLines();
        checks.checkRemovedLines();
        checks.checkUntouchedLines();
        return std::move(checks.found_);
    }

    // The lines a merge cannot tell apart by their texts: base lines with the same words (the
    // same skeleton, holding a letter or digit) as another base line. Where a writer changed,
    // removed or moved one of them, its version reads as well as a change of the other.
    bool textsCannotTell(const std::set<std::size_t>& origins) const {
        if (origins.empty() || std::ranges::any_of(origins, [&](std::size_t origin) { return origin >= base_.size(); })) {
            return false;
        }
        const std::string skeleton = TypedWords::skeleton(base_[*origins.begin()]);
        // A line without words (a blank line, a fence, a rule) that a writer moved reads as one
        // removed and one put in elsewhere: moved to one place by two writers, it is the same
        // line put in twice at one place, which stands once.
        if (std::ranges::none_of(skeleton, [](unsigned char c) { return std::isalnum(c); })) {
            const std::string& text = base_[*origins.begin()];
            return std::ranges::all_of(origins, [&](std::size_t origin) { return base_[origin] == text; }) &&
                   std::ranges::any_of(std::views::iota(std::size_t{0}, base_.size()), [&](std::size_t origin) {
                       return base_[origin] == text && std::ranges::any_of(writers_, [&](const RandomWriter& writer) {
                                  return writer.moved().contains(origin);
                              });
                   });
        }
        std::vector<std::size_t> alike;
        for (std::size_t at = 0; at < base_.size(); ++at) {
            if (TypedWords::skeleton(base_[at]) == skeleton) alike.push_back(at);
        }
        if (alike.size() < 2) return false;
        if (std::ranges::any_of(origins, [&](std::size_t origin) { return std::ranges::find(alike, origin) == alike.end(); })) {
            return false;
        }
        return std::ranges::any_of(alike, [&](std::size_t origin) {
            return std::ranges::any_of(writers_, [&](const RandomWriter& writer) { return touched(writer, origin); });
        });
    }

private:
    MergeChecks(const std::vector<std::string>& base, const std::vector<RandomWriter>& writers, const std::string& merged)
        : base_(base), writers_(writers) {
        std::istringstream in(merged);
        for (std::string line; std::getline(in, line);) merged_.push_back(line);
        for (std::size_t at = 0; at < base.size(); ++at) firstText_[at] = base[at];
        for (const RandomWriter& writer : writers) {
            for (const auto& [origin, text] : writer.added()) firstText_[origin] = text;
            for (const auto& [word, origin] : writer.typed()) originOfWord_[word] = origin;
        }
    }

    // A violation about the lines of `origins`: set apart where the texts cannot tell them from
    // their look-alikes.
    void report(Check check, std::string detail, const std::set<std::size_t>& origins) {
        if (textsCannotTell(origins)) {
            found_.push_back({Check::textsCannotTell, std::string(nameOf(check)) + ": " + detail});
        } else {
            found_.push_back({check, std::move(detail)});
        }
    }

    bool touched(const RandomWriter& writer, std::size_t origin) const {
        if (writer.moved().contains(origin)) return true;
        return std::ranges::none_of(writer.lines(), [&](const TrackedLine& line) {
            return line.origin == origin && line.text == base_[origin];
        });
    }

    // The origins a merged line may stand for: those whose first text has its skeleton, or none
    // known (an origin past every line) where no line has it.
    std::set<std::size_t> standingFor(const std::string& line) const {
        std::set<std::size_t> origins;
        const std::string skeleton = TypedWords::skeleton(line);
        for (const auto& [origin, text] : firstText_) {
            if (TypedWords::skeleton(text) == skeleton) origins.insert(origin);
        }
        if (origins.empty()) origins.insert(SIZE_MAX);
        return origins;
    }

    static std::string quoted(const std::string& line) { return "`" + line + "`"; }

    // The merged lines that hold a word, once per time it stands there.
    std::vector<std::size_t> linesHolding(const std::string& word) const {
        std::vector<std::size_t> holding;
        for (std::size_t at = 0; at < merged_.size(); ++at) {
            for (const std::string_view token : TypedWords::tokens(merged_[at])) {
                if (token == word) holding.push_back(at);
            }
        }
        return holding;
    }

    // Check 1: each word a writer typed and kept stands in the merge, in its own line, once per
    // version of that line.
    void checkTypedWords() {
        for (const RandomWriter& writer : writers_) {
            std::set<std::string> kept;
            for (const TrackedLine& line : writer.lines()) {
                for (const std::string_view token : TypedWords::tokens(line.text)) kept.emplace(token);
            }
            for (const auto& [word, origin] : writer.typed()) {
                if (!kept.contains(word)) continue;
                const std::vector<std::size_t> holding = linesHolding(word);
                if (holding.empty()) {
                    // A word glued to other text is not lost: check 2 tells of it.
                    if (merged_.end() == std::ranges::find_if(merged_, [&](const std::string& line) {
                            return line.find(word) != std::string::npos;
                        })) {
                        report(Check::wordLost, word + " typed into " + quoted(firstText_.at(origin)), {origin});
                    }
                    continue;
                }
                for (std::size_t at = 0; at < holding.size(); ++at) {
                    if (TypedWords::skeleton(merged_[holding[at]]) != TypedWords::skeleton(firstText_.at(origin))) {
                        std::set<std::size_t> origins = standingFor(merged_[holding[at]]);
                        origins.insert(origin);
                        report(Check::wordInAnotherLine,
                               word + " typed into " + quoted(firstText_.at(origin)) + " stands in " + quoted(merged_[holding[at]]),
                               origins);
                    }
                    for (std::size_t other = 0; other < at; ++other) {
                        if (merged_[holding[other]] == merged_[holding[at]]) {
                            report(Check::wordRepeated, word + " twice: " + quoted(merged_[holding[at]]), {origin});
                        }
                    }
                }
            }
        }
    }

    // Check 2, and the ticks report: line by line.
    void checkLines() {
        for (const std::string& line : merged_) {
            std::set<std::size_t> origins;
            std::set<std::size_t> involved = standingFor(line);  // the line's and its words' origins, glued ones too
            for (const std::string_view token : TypedWords::tokens(line)) {
                if (const auto found = originOfWord_.find(std::string(token)); found != originOfWord_.end()) {
                    origins.insert(found->second);
                }
                for (const std::string_view word : TypedWords::typedIn(token)) {
                    if (const auto found = originOfWord_.find(std::string(word)); found != originOfWord_.end()) {
                        involved.insert(found->second);
                    }
                }
            }
            for (const std::string_view token : TypedWords::tokens(line)) {
                if (TypedWords::isGlued(token)) report(Check::wordsGlued, quoted(std::string(token)) + " in " + quoted(line), involved);
            }
            if (origins.size() > 1) {
                std::string detail = quoted(line) + " holds words typed into";
                for (const std::size_t origin : origins) detail += " " + quoted(firstText_.at(origin));
                report(Check::originsMixed, detail, involved);
            }
            if (line.find("[x]") != std::string::npos) checkTick(line, origins);
        }
    }

    // A ticked box in a line that one origin alone explains (by its skeleton, and by its typed
    // words where it holds some) that was not ticked at first nor by any writer.
    void checkTick(const std::string& line, const std::set<std::size_t>& origins) {
        std::set<std::size_t> candidates;
        const std::string skeleton = TypedWords::skeleton(line);
        for (const auto& [origin, text] : firstText_) {
            if (TypedWords::skeleton(text) == skeleton && (origins.empty() || origins.contains(origin))) {
                candidates.insert(origin);
            }
        }
        if (candidates.size() != 1) return;
        const std::size_t origin = *candidates.begin();
        if (firstText_.at(origin).find("[x]") != std::string::npos) return;
        for (const RandomWriter& writer : writers_) {
            for (const TrackedLine& mine : writer.lines()) {
                if (mine.origin == origin && mine.text.find("[x]") != std::string::npos) return;
            }
        }
        report(Check::tickNobodyMade, quoted(line) + " was " + quoted(firstText_.at(origin)), {});
    }

    // Whether a writer's version holds a base line as it was, where it was: not moved, and
    // between the same base lines as in the base, of those the writer kept. (Lines moved past
    // it move it too, to a diff.)
    bool leftAlone(const RandomWriter& writer, std::size_t origin) const {
        if (writer.moved().contains(origin)) return false;
        constexpr std::size_t nothing = SIZE_MAX;
        std::vector<std::size_t> kept{nothing};  // the writer's base lines in its order, between two nothings
        std::size_t at = 0;
        for (const TrackedLine& line : writer.lines()) {
            if (line.origin >= base_.size()) continue;
            if (line.origin == origin) {
                if (line.text != base_[origin]) return false;
                at = kept.size();
            }
            kept.push_back(line.origin);
        }
        kept.push_back(nothing);
        if (at == 0) return false;
        std::size_t before = nothing;
        std::size_t after = nothing;
        for (const std::size_t other : kept) {
            if (other == nothing) continue;
            if (other < origin && (before == nothing || other > before)) before = other;
            if (other > origin && (after == nothing || other < after)) after = other;
        }
        return kept[at - 1] == before && kept[at + 1] == after;
    }
    static bool holds(const RandomWriter& writer, std::size_t origin) {
        return std::ranges::any_of(writer.lines(), [&](const TrackedLine& line) { return line.origin == origin; });
    }

    // Whether the run of base lines a writer removed with a line holds one another writer
    // edited: an edit kept against a removal may keep the lines removed with it (its blank line).
    static bool blankLine(const std::string& line) {
        return std::ranges::all_of(line, [](unsigned char c) { return std::isspace(c); });
    }

    // Whether a writer edited a line of the paragraph just before or just after a base line.
    bool besideAnEdit(std::size_t origin) const {
        auto edited = [&](std::size_t line) {
            return std::ranges::any_of(writers_, [&](const RandomWriter& writer) {
                return std::ranges::any_of(writer.lines(), [&](const TrackedLine& mine) {
                    return mine.origin == line && mine.text != base_[line];
                });
            });
        };
        for (std::size_t line = origin; line-- > 0 && !blankLine(base_[line]);) {
            if (edited(line)) return true;
        }
        for (std::size_t line = origin + 1; line < base_.size() && !blankLine(base_[line]); ++line) {
            if (edited(line)) return true;
        }
        // Or put a line of its own in the paragraph beside the blank line, as that writer has it.
        for (const RandomWriter& writer : writers_) {
            const std::vector<TrackedLine>& lines = writer.lines();
            const auto at = std::ranges::find_if(lines, [&](const TrackedLine& line) { return line.origin == origin; });
            if (at == lines.end()) continue;
            auto own = [&](const TrackedLine& line) { return line.origin >= base_.size() || line.text != base_[line.origin]; };
            for (auto before = at; before != lines.begin() && !blankLine((before - 1)->text); --before) {
                if (own(*(before - 1))) return true;
            }
            for (auto after = at + 1; after != lines.end() && !blankLine(after->text); ++after) {
                if (own(*after)) return true;
            }
        }
        return false;
    }

    bool removedWithAnEdit(const RandomWriter& remover, std::size_t origin) const {
        std::size_t first = origin;
        std::size_t last = origin + 1;
        while (first > 0 && !holds(remover, first - 1)) --first;
        while (last < base_.size() && !holds(remover, last)) ++last;
        for (std::size_t line = first; line < last; ++line) {
            for (const RandomWriter& writer : writers_) {
                if (std::ranges::any_of(writer.lines(), [&](const TrackedLine& mine) {
                        return mine.origin == line && mine.text != base_[line];
                    })) {
                    return true;
                }
            }
        }
        return false;
    }

    // Check 3, judged only where the line's text tells it from every other line of the base and
    // of each version.
    void checkRemovedLines() {
        for (std::size_t origin = 0; origin < base_.size(); ++origin) {
            const std::string& text = base_[origin];
            bool removed = false;
            bool othersAlone = true;
            bool keptWithAnEdit = false;
            for (const RandomWriter& writer : writers_) {
                if (!holds(writer, origin)) {
                    removed = true;
                    keptWithAnEdit = keptWithAnEdit || removedWithAnEdit(writer, origin);
                } else if (!leftAlone(writer, origin)) {
                    othersAlone = false;
                }
            }
            // A blank line beside a paragraph another writer edited stays with that paragraph
            // (it keeps the edited lines a block of their own).
            if (blankLine(text)) keptWithAnEdit = keptWithAnEdit || besideAnEdit(origin);
            if (!removed || !othersAlone || keptWithAnEdit) continue;
            if (std::ranges::count(base_, text) > 1) continue;
            const bool lookAlike = std::ranges::any_of(writers_, [&](const RandomWriter& writer) {
                return std::ranges::any_of(writer.lines(),
                                           [&](const TrackedLine& line) { return line.origin != origin && line.text == text; });
            });
            if (lookAlike) continue;
            if (std::ranges::count(merged_, text) > 0) report(Check::removedLineStands, quoted(text), {origin});
        }
    }

    // Check 4, by text: of a base text's copies, as many as no writer removed or changed must
    // stand (moved copies count). Each writer's removals and changes are counted against the
    // copies on their own, since a merge cannot tell which of two equal lines a writer changed.
    void checkUntouchedLines() {
        std::map<std::string, std::ptrdiff_t> needed;
        std::map<std::string, std::set<std::size_t>> copies;
        for (std::size_t origin = 0; origin < base_.size(); ++origin) {
            std::ptrdiff_t& count = needed[base_[origin]];
            ++count;
            copies[base_[origin]].insert(origin);
            for (const RandomWriter& writer : writers_) {
                const bool kept = std::ranges::any_of(writer.lines(), [&](const TrackedLine& line) {
                    return line.origin == origin && line.text == base_[origin];
                });
                if (!kept) --count;
            }
        }
        for (const auto& [text, count] : needed) {
            const auto standing = std::ranges::count(merged_, text);
            if (count > 0 && standing < count) {
                report(Check::untouchedLineLost, quoted(text) + " stands " + std::to_string(standing) + " times, " +
                                                     std::to_string(count) + " copies untouched",
                       copies.at(text));
            }
        }
    }

    const std::vector<std::string>& base_;
    const std::vector<RandomWriter>& writers_;
    std::vector<std::string> merged_;
    std::map<std::size_t, std::string> firstText_;
    std::map<std::string, std::size_t> originOfWord_;
    std::vector<Violation> found_;
};

}  // namespace inkslate::test
