#include "sync/merge/MergeOutput.h"

#include <algorithm>
#include <numeric>

#include "sync/merge/ConflictMerge.h"

namespace inkslate {

namespace {

std::string_view lineOf(const MergeState& m, std::size_t side, std::size_t at) {
    if (const auto found = m.replaced[side].find(at); found != m.replaced[side].end()) return found->second;
    return m.sides[side].lines[at];
}

void emit(MergeState& m, std::size_t side, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; ++at) {
        if (const std::string_view line = lineOf(m, side, at); !line.empty()) m.out.push_back({line, side == 1, m.replaced[side].contains(at)});
    }
}

// A change git takes from one side. Where the merge has conflicts (and so is ours to make),
// a copy of a line the base holds several times that the side removed, and the other kept,
// stands as a spare (see LineCopies::keepSpareCopies): where each side removed another copy,
// git's text would lose a line both sides still hold.
void emitChange(MergeState& m, std::size_t side, const MergeState::Region& region, bool spares) {
    auto [at, to] = MergeState::sideRange(side, region, false);
    for (std::size_t line = region.baseFrom; spares && line < region.baseTo; ++line) {
        if (m.kept[side].keeps(line)) {
            emit(m, side, at, static_cast<std::size_t>(m.kept[side].toSide[line]) + 1);
            at = static_cast<std::size_t>(m.kept[side].toSide[line]) + 1;
            continue;
        }
        if (m.heldAlike(m.base.values[line]) && m.kept[1 - side].keeps(line)) m.out.push_back({m.base.lines[line], side == 1, false, true});
    }
    emit(m, side, at, to);
}

// The base lines a side did not keep (but blank ones), each with its line paired with it as
// its edit (as ConflictMerge pairs a hunk's lines; empty where none). Read once asked.
std::span<const std::pair<std::string_view, std::string_view>> notKept(MergeState& m, std::size_t side) {
    if (m.notKept[side]) return *m.notKept[side];
    auto& notKept = m.notKept[side].emplace();
    for (const Hunk& hunk : m.kept[side].hunks) {
        const std::span<const std::string_view> was(m.base.lines.data() + hunk.baseFrom, hunk.baseTo - hunk.baseFrom);
        const std::span<const std::string_view> written(m.sides[side].lines.data() + hunk.sideFrom, hunk.sideTo - hunk.sideFrom);
        const auto paired = written.empty() ? std::nullopt : ConflictMerge::edits(was, written);
        std::vector<std::string_view> editOf(was.size());
        if (paired) {
            for (const auto& [from, to] : *paired) {
                if (from != ConflictMerge::none && to != ConflictMerge::none) editOf[from] = written[to];
            }
        }
        for (std::size_t at = 0; at < was.size(); ++at) {
            if (!MergeState::blank(was[at])) notKept.emplace_back(was[at], editOf[at]);
        }
    }
    return notKept;
}

// Lines the history held before the parting that the base lost, and which texts held each of
// the stretch's base lines then: a side's edit of such a line may be an edit of a lost one.
void lostLines(MergeState& m, const MergeState::Region& region, ConflictMerge::Side& view) {
    if (m.earlier->empty() && !m.earlierOnDemand) return;
    if (m.earlier->empty()) m.earlier = &m.earlierOnDemand(false);
    if (!m.lost) {
        m.lost.emplace();
        for (const auto& [line, texts] : *m.earlier) {
            const auto id = m.ids.find(line);
            if (!MergeState::blank(line) && (!id || *id >= m.counts(0).size() || m.counts(0)[*id] == 0)) m.lost->emplace_back(line, texts);
        }
    }
    view.lost = *m.lost;
    for (std::size_t line = region.baseFrom; line < region.baseTo; ++line) {
        const auto found = m.earlier->find(m.base.lines[line]);
        view.heldBefore.push_back(found == m.earlier->end() ? 0 : found->second);
    }
}

// The side's lines and hunks of a conflict, numbered within it.
ConflictMerge::Side sideOf(MergeState& m, std::size_t side, const MergeState::Region& region, std::vector<std::string_view>& lines) {
    const auto [from, to] = MergeState::sideRange(side, region, true);
    for (std::size_t at = from; at < to; ++at) lines.push_back(lineOf(m, side, at));
    ConflictMerge::Side view{lines, {}, std::span(m.sides[side].lines.data() + from, to - from), {}, {}, {}, {}, {}, {}, {}, &m.rivalBytesLeft, &m.words, {}, nullptr};
    for (std::size_t at = from; at < to; ++at) view.baseHolds.push_back(m.counts(0)[m.sides[side].values[at]] != 0 ? 1 : 0);
    // A moved line the other side removed is an empty line here, dropped below.
    const std::vector<Hunk>& hunks = m.kept[side].hunks;
    auto hunk = std::ranges::lower_bound(hunks, region.baseFrom, {}, [](const Hunk& each) { return each.baseTo; });
    for (; hunk != hunks.end() && hunk->baseFrom <= region.baseTo; ++hunk) {
        if (hunk->baseTo > region.baseTo || hunk->sideFrom < from || hunk->sideTo > to) continue;
        view.hunks.push_back({hunk->baseFrom - region.baseFrom, hunk->baseTo - region.baseFrom, hunk->sideFrom - from, hunk->sideTo - from});
    }
    for (std::size_t line = region.baseFrom; line < region.baseTo; ++line) view.heldAlike.push_back(m.heldAlike(m.base.values[line]));
    for (const std::size_t line : m.movedAway[side]) {
        if (line >= region.baseFrom && line < region.baseTo) view.movedAway.push_back(line - region.baseFrom);
    }
    // Read only where both sides changed a line: the rest needs no rival edits.
    for (std::size_t line = region.baseFrom; line < region.baseTo; ++line) {
        if (!m.kept[0].keeps(line) && !m.kept[1].keeps(line)) {
            view.notKept = notKept(m, side);
            if (m.written[side].empty()) {
                for (std::size_t at = 0; at < m.sides[side].size(); ++at) {
                    if (m.kept[side].wrote(at) && !MergeState::blank(m.sides[side].lines[at])) m.written[side].push_back(m.sides[side].lines[at]);
                }
            }
            view.written = m.written[side];
            view.baseLines = m.baseLines();
            view.baseLineBytesLeft = &m.baseLineBytesLeft;
            lostLines(m, region, view);
            break;
        }
    }
    return view;
}

void resolve(MergeState& m, const MergeState::Region& region) {
    std::vector<std::string_view> lines[2];
    const ConflictMerge::Side ours = sideOf(m, 0, region, lines[0]);
    const ConflictMerge::Side theirs = sideOf(m, 1, region, lines[1]);
    const std::span<const std::string_view> base(m.base.lines.data() + region.baseFrom, region.baseTo - region.baseFrom);
    std::vector<char> spare;
    const std::vector<std::string_view> merged = ConflictMerge::merge(base, ours, theirs, m.made, spare, &m.order);
    // Where each side wrote lines the base lacks, the merged lines stand in the order the
    // document holds them, so joins of any grouping agree (see InsertionOrder).
    std::vector<std::size_t> order(merged.size());
    std::iota(order.begin(), order.end(), 0);
    const auto wrote = [](const ConflictMerge::Side& side) { return std::ranges::count(side.baseHolds, 0) > 0; };
    if (wrote(ours) && wrote(theirs)) order = m.order.arrangement(merged, lines[0], lines[1]).value_or(std::move(order));
    for (const std::size_t at : order) {
        if (!merged[at].empty()) m.out.push_back({merged[at], false, true, spare[at] != 0});
    }
}

}  // namespace

void MergeOutput::emitRegions(MergeState& m, const std::vector<MergeState::Region>& regions) {
    const bool conflicts = std::ranges::any_of(regions, MergeState::isConflict);
    std::size_t at = 0;
    for (const MergeState::Region& region : regions) {
        emit(m, 0, at, MergeState::isConflict(region) ? region.oursOuterFrom : region.oursFrom);
        switch (region.kind) {
        case ThreeWayLines::Kind::same: emit(m, 0, region.oursFrom, region.oursTo); break;
        case ThreeWayLines::Kind::ours: emitChange(m, 0, region, conflicts); break;
        case ThreeWayLines::Kind::theirs: emitChange(m, 1, region, conflicts); break;
        case ThreeWayLines::Kind::conflict: resolve(m, region); break;
        }
        at = MergeState::isConflict(region) ? region.oursOuterTo : region.oursTo;
    }
    emit(m, 0, at, m.sides[0].size());
}

std::string MergeOutput::text(const MergeState& m) {
    std::size_t size = 0;
    for (const MergeState::OutLine& line : m.out) size += line.text.size() + m.lineEnd.size();
    std::string text;
    text.reserve(size);
    for (std::size_t at = 0; at < m.out.size(); ++at) {
        text += m.out[at].text;
        if (at + 1 < m.out.size() && !m.out[at].text.ends_with('\n')) text += m.lineEnd;
    }
    return text;
}

}  // namespace inkslate
