#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sync/merge/Hunk.h"
#include "sync/merge/LineDiff.h"
#include "sync/merge/ThreeWayLines.h"

namespace inkslate::test {

// git's line merge of three texts: whether it takes them without a conflict, and its text with
// the conflicts left out (each stretch both sides changed differently). There the merge is git's
// text, whatever it does to a moved or look-alike line, so a property that fails of it fails of
// git. `whole` holds each conflict too, as theirs' lines then ours': a conflict's place among
// the lines git placed is git's as well.
struct CleanLineMerge {
    bool clean = true;
    std::string text;
    std::string whole;

    static CleanLineMerge of(std::string_view base, std::string_view ours, std::string_view theirs) {
        if (ours == theirs || theirs == base) return {true, std::string(ours), std::string(ours)};
        if (ours == base) return {true, std::string(theirs), std::string(theirs)};
        std::unordered_map<std::string_view, std::uint32_t> ids;
        auto linesOf = [&](std::string_view text, std::vector<std::uint32_t>& values) {
            std::vector<std::string_view> lines;
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t newline = text.find('\n', at);
                const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
                lines.push_back(text.substr(at, end - at));
                values.push_back(ids.try_emplace(lines.back(), static_cast<std::uint32_t>(ids.size())).first->second);
                at = end;
            }
            return lines;
        };
        std::vector<std::uint32_t> b;
        std::vector<std::uint32_t> o;
        std::vector<std::uint32_t> t;
        linesOf(base, b);
        const auto oursLines = linesOf(ours, o);
        const auto theirsLines = linesOf(theirs, t);
        const auto regions = ThreeWayLines::regions(b.size(), o, t, Hunk::of(LineDiff::keptAs(b, o), o.size()),
                                                    Hunk::of(LineDiff::keptAs(b, t), t.size()));
        CleanLineMerge merged;
        auto take = [&](const std::vector<std::string_view>& lines, std::size_t from, std::size_t to, bool conflict = false) {
            for (std::size_t at = from; at < to; ++at) {
                if (!conflict) merged.text += lines[at];
                merged.whole += lines[at];
                if (conflict && !lines[at].ends_with('\n')) merged.whole += '\n';
            }
        };
        std::size_t at = 0;
        for (const auto& region : regions) {
            take(oursLines, at, region.oursFrom);
            if (region.kind == ThreeWayLines::Kind::conflict) {
                merged.clean = false;
                take(theirsLines, region.theirsFrom, region.theirsTo, true);
                take(oursLines, region.oursFrom, region.oursTo, true);
            } else if (region.kind == ThreeWayLines::Kind::theirs) {
                take(theirsLines, region.theirsFrom, region.theirsTo);
            } else {
                take(oursLines, region.oursFrom, region.oursTo);
            }
            at = region.oursTo;
        }
        take(oursLines, at, oursLines.size());
        return merged;
    }
};

}  // namespace inkslate::test
