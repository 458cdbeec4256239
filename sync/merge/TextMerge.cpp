#include "sync/merge/TextMerge.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync/merge/ConflictMerge.h"
#include "sync/merge/Hunk.h"
#include "sync/merge/LineDiff.h"
#include "sync/merge/LineLikeness.h"
#include "sync/merge/ThreeWayLines.h"

namespace inkslate {

namespace {

constexpr std::int32_t none = LineDiff::none;

bool blank(std::string_view line) {
    return std::ranges::all_of(line, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; });
}

// A text cut into lines as git's line merge reads it: each line with its line end, the last one
// without where the text ends without one (so "b" and "b\n" are two different lines).
struct Lines {
    std::string_view text;
    std::vector<std::uint32_t> starts;  // one more than lines: the end
    std::vector<std::uint32_t> values;  // equal lines, equal values

    Lines(std::string_view of, std::unordered_map<std::string_view, std::uint32_t>& ids) : text(of) {
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t newline = text.find('\n', at);
            const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
            starts.push_back(static_cast<std::uint32_t>(at));
            values.push_back(ids.try_emplace(text.substr(at, end - at), static_cast<std::uint32_t>(ids.size())).first->second);
            at = end;
        }
        starts.push_back(static_cast<std::uint32_t>(text.size()));
    }
    std::size_t size() const { return values.size(); }
    std::string_view line(std::size_t at) const { return text.substr(starts[at], starts[at + 1] - starts[at]); }
    std::string_view stretch(std::size_t from, std::size_t to) const {
        return text.substr(starts[from], starts[to] - starts[from]);
    }
};

// How one side kept the base's lines, both ways, and where the lines that stand for a stretch of
// the other text begin and end.
struct Kept {
    std::vector<std::int32_t> toSide;  // each base line's line in the side, or none
    std::vector<std::int32_t> toBase;  // each side line's base line, or none
    // For a place between lines of the base: the side's place after the last base line kept
    // before it, and the side's place of the first base line kept after it.
    std::vector<std::size_t> sideAfter;
    std::vector<std::size_t> sideBefore;
    // The same for a place between lines of the side.
    std::vector<std::size_t> baseAfter;
    std::vector<std::size_t> baseBefore;

    Kept(std::vector<std::int32_t> kept, std::size_t sideSize) : toSide(std::move(kept)), toBase(sideSize, none) {
        for (std::size_t at = 0; at < toSide.size(); ++at) {
            if (toSide[at] != none) toBase[static_cast<std::size_t>(toSide[at])] = static_cast<std::int32_t>(at);
        }
        places(toSide, sideSize, sideAfter, sideBefore);
        places(toBase, toSide.size(), baseAfter, baseBefore);
    }

    static void places(const std::vector<std::int32_t>& kept, std::size_t otherSize, std::vector<std::size_t>& after,
                       std::vector<std::size_t>& before) {
        after.assign(kept.size() + 1, 0);
        before.assign(kept.size() + 1, otherSize);
        for (std::size_t at = 1; at <= kept.size(); ++at)
            after[at] = kept[at - 1] != none ? static_cast<std::size_t>(kept[at - 1]) + 1 : after[at - 1];
        for (std::size_t at = kept.size(); at-- > 0;)
            before[at] = kept[at] != none ? static_cast<std::size_t>(kept[at]) : before[at + 1];
    }
};

// A line of the merge: its text, the base line it stems from, and whether theirs holds it.
struct OutLine {
    std::string_view text;
    std::int32_t origin = none;
    bool fromTheirs = false;
};

class Merge {
public:
    Merge(std::string_view base, std::string_view ours, std::string_view theirs, std::size_t maxEdits,
          const TextMerge::Lines& earlier)
        : base_(base, ids_), ours_(ours, ids_), theirs_(theirs, ids_),
          toOurs_(LineDiff::keptAs(base_.values, ours_.values), ours_.size()),
          toTheirs_(LineDiff::keptAs(base_.values, theirs_.values), theirs_.size()), maxEdits_(maxEdits),
          earlier_(earlier) {}

    std::string merged() {
        const auto oursHunks = Hunk::of(toOurs_.toSide, ours_.size());
        const auto theirsHunks = Hunk::of(toTheirs_.toSide, theirs_.size());
        std::vector<ThreeWayLines::Region> regions = ThreeWayLines::regions(
            base_.size(), ours_.values, theirs_.values, oursHunks, theirsHunks);
        widenConflicts(regions);
        if (!earlier_.empty()) {
            // Lines the history held before the sides parted that the base lost.
            std::unordered_set<std::string_view> baseLines;
            for (std::size_t at = 0; at < base_.size(); ++at) baseLines.insert(base_.line(at));
            for (const std::string_view line : earlier_) {
                if (!baseLines.contains(line) && !blank(line)) gone_.push_back(line);
            }
        }
        std::size_t at = 0;
        for (const ThreeWayLines::Region& region : regions) {
            emitOurs(at, region.oursFrom);
            switch (region.kind) {
            case ThreeWayLines::Kind::ours:
            case ThreeWayLines::Kind::same: emitOurs(region.oursFrom, region.oursTo); break;
            case ThreeWayLines::Kind::theirs: emitTheirs(region.theirsFrom, region.theirsTo); break;
            case ThreeWayLines::Kind::conflict: resolve(region); break;
            }
            at = region.oursTo;
        }
        emitOurs(at, ours_.size());
        if (!earlier_.empty()) dropDoubledAdditions();
        std::string text;
        for (const OutLine& line : out_) text += line.text;
        return text;
    }

private:
    // A conflict's stretch of the base: every base line either side's lines there stand for, and
    // each side's lines standing for those, until the three agree. Conflicts that then meet are one.
    void widenConflicts(std::vector<ThreeWayLines::Region>& regions) const {
        std::vector<ThreeWayLines::Region> widened;
        for (ThreeWayLines::Region region : regions) {
            if (region.kind == ThreeWayLines::Kind::conflict) {
                const std::size_t baseFrom = region.baseFrom;
                const std::size_t baseTo = region.baseTo;
                region.baseFrom = baseTo;
                region.baseTo = baseFrom;
                for (bool grew = true; grew;) {
                    const ThreeWayLines::Region before = region;
                    region.baseFrom = std::clamp(std::min({region.baseFrom, toOurs_.baseAfter[region.oursFrom],
                                                           toTheirs_.baseAfter[region.theirsFrom]}),
                                                 baseFrom, baseTo);
                    region.baseTo = std::clamp(std::max({region.baseTo, toOurs_.baseBefore[region.oursTo],
                                                         toTheirs_.baseBefore[region.theirsTo]}),
                                               region.baseFrom, baseTo);
                    region.oursFrom = std::max(region.oursOuterFrom, std::min(region.oursFrom, toOurs_.sideAfter[region.baseFrom]));
                    region.oursTo = std::min(region.oursOuterTo, std::max(region.oursTo, toOurs_.sideBefore[region.baseTo]));
                    region.theirsFrom =
                        std::max(region.theirsOuterFrom, std::min(region.theirsFrom, toTheirs_.sideAfter[region.baseFrom]));
                    region.theirsTo = std::min(region.theirsOuterTo, std::max(region.theirsTo, toTheirs_.sideBefore[region.baseTo]));
                    grew = region.baseFrom != before.baseFrom || region.baseTo != before.baseTo ||
                           region.oursFrom != before.oursFrom || region.oursTo != before.oursTo ||
                           region.theirsFrom != before.theirsFrom || region.theirsTo != before.theirsTo;
                }
                if (!widened.empty() && widened.back().kind == ThreeWayLines::Kind::conflict &&
                    (region.baseFrom < widened.back().baseTo || region.oursFrom < widened.back().oursTo ||
                     region.theirsFrom < widened.back().theirsTo)) {
                    ThreeWayLines::Region& last = widened.back();
                    last.baseTo = std::max(last.baseTo, region.baseTo);
                    last.oursTo = std::max(last.oursTo, region.oursTo);
                    last.theirsTo = std::max(last.theirsTo, region.theirsTo);
                    continue;
                }
            }
            widened.push_back(region);
        }
        regions = std::move(widened);
    }

    void emitOurs(std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; ++at) {
            const std::int32_t origin = toOurs_.toBase[at];
            out_.push_back({ours_.line(at), origin, origin != none && toTheirs_.toSide[static_cast<std::size_t>(origin)] != none});
        }
    }
    void emitTheirs(std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; ++at) out_.push_back({theirs_.line(at), toTheirs_.toBase[at], true});
    }

    // A stretch git's merge leaves in conflict.
    void resolve(const ThreeWayLines::Region& region) {
        const auto lines = ConflictMerge::merge(base_.stretch(region.baseFrom, region.baseTo),
                                                ours_.stretch(region.oursFrom, region.oursTo),
                                                theirs_.stretch(region.theirsFrom, region.theirsTo), maxEdits_, likeness_, gone_);
        for (const ConflictMerge::Line& line : lines) {
            owned_.push_back(line.text);
            const std::int32_t origin = line.origin == none ? none : static_cast<std::int32_t>(region.baseFrom) + line.origin;
            out_.push_back({owned_.back(), origin, line.fromTheirs});
        }
    }

    // Whether a line came to a side from what the history held before the sides parted: held as
    // it is, or an edit of a line held then whose words were all there (the same merge of words
    // of lines typed before the parting, made by two joins), not typed after.
    bool fromEarlier(std::string_view line) {
        if (earlier_.contains(line)) return true;
        if (earlierWords_.empty()) {
            for (const std::string_view held : earlier_) {
                for (const std::string_view word : LineLikeness::wordsOf(held)) {
                    std::vector<std::string_view>& lines = earlierWords_[std::string(word)];
                    if (lines.empty() || lines.back() != held) lines.push_back(held);
                }
            }
        }
        const std::vector<std::string_view> words = LineLikeness::wordsOf(line);
        if (words.empty()) return false;
        for (const std::string_view word : words) {
            if (!earlierWords_.contains(std::string(word))) return false;
        }
        std::unordered_set<std::string_view> tried;
        for (const std::string_view word : words) {
            for (const std::string_view held : earlierWords_.at(std::string(word))) {
                if (tried.insert(held).second && likeness_.editOf(held, line)) return true;
            }
        }
        return false;
    }

    // A line both sides put in (a text the base lacks, once on each side) at places apart is one
    // line, where theirs put it, only where it came from what the history held before the sides
    // parted: it reached both from one computer's typing (as git finds from the base it merges
    // the parted heads into). Typed on both sides, it stands at both places.
    void dropDoubledAdditions() {
        std::unordered_map<std::uint32_t, std::uint32_t> counts[3];
        const Lines* texts[] = {&base_, &ours_, &theirs_};
        for (std::size_t text = 0; text < 3; ++text) {
            for (const std::uint32_t value : texts[text]->values) ++counts[text][value];
        }
        std::unordered_map<std::string_view, std::vector<std::size_t>> doubled;
        for (std::size_t at = 0; at < ours_.size(); ++at) {
            const std::uint32_t value = ours_.values[at];
            if (blank(ours_.line(at)) || counts[0].contains(value) || counts[1][value] != 1 || counts[2][value] != 1) continue;
            doubled.try_emplace(ours_.line(at));
        }
        std::erase_if(doubled, [&](const auto& each) { return !fromEarlier(each.first); });
        if (doubled.empty()) return;
        for (std::size_t at = 0; at < out_.size(); ++at) {
            if (const auto found = doubled.find(out_[at].text); found != doubled.end()) found->second.push_back(at);
        }
        std::vector<char> drop(out_.size(), 0);
        for (const auto& [line, places] : doubled) {
            if (places.size() < 2) continue;
            const auto theirs = std::ranges::find_if(places, [&](std::size_t at) { return out_[at].fromTheirs; });
            const std::size_t keep = theirs != places.end() ? *theirs : places.front();
            for (const std::size_t at : places) drop[at] = at != keep;
        }
        std::size_t next = 0;
        std::erase_if(out_, [&](const OutLine&) { return drop[next++] != 0; });
    }

    std::unordered_map<std::string_view, std::uint32_t> ids_;
    Lines base_;
    Lines ours_;
    Lines theirs_;
    Kept toOurs_;
    Kept toTheirs_;
    std::size_t maxEdits_;
    const TextMerge::Lines& earlier_;
    std::vector<std::string_view> gone_;
    std::unordered_map<std::string, std::vector<std::string_view>> earlierWords_;  // see fromEarlier
    LineLikeness likeness_;
    std::vector<OutLine> out_;
    std::deque<std::string> owned_;  // lines merged from several, which out_ points into
};

}  // namespace

std::string TextMerge::merge(std::string_view base, std::string_view ours, std::string_view theirs, std::size_t maxEdits,
                             const Lines& earlier) {
    if (ours == theirs || theirs == base) return std::string(ours);
    if (ours == base) return std::string(theirs);
    // Lines are counted in 32 bits: texts past that stand whole, theirs first, as lines both
    // sides changed differently do.
    constexpr std::size_t largest = std::numeric_limits<std::int32_t>::max() - 1;
    if (base.size() > largest || ours.size() > largest || theirs.size() > largest) {
        std::string both(theirs);
        if (!both.empty() && both.back() != '\n') both += '\n';
        return both.append(ours);
    }
    return Merge(base, ours, theirs, maxEdits, earlier).merged();
}

}  // namespace inkslate
