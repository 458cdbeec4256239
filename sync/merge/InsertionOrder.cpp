#include "sync/merge/InsertionOrder.h"

#include <algorithm>
#include <map>
#include <ranges>

#include "sync/merge/MergeState.h"

namespace inkslate {

constexpr auto bodyOf = MergeState::bodyOf;

bool InsertionOrder::read() {
    if (!joinedText_) return false;
    if (!read_) {
        read_ = true;
        text_ = joinedText_();
        for (std::size_t from = 0; from < text_.size();) {
            const std::size_t end = std::min(text_.find('\n', from), text_.size() - 1) + 1;
            ++lines_.try_emplace(bodyOf(std::string_view(text_).substr(from, end - from)), from, 0).first->second.second;
            from = end;
        }
    }
    return true;
}

std::optional<std::size_t> InsertionOrder::foundWithin(std::string_view body) {
    if (const auto found = within_.find(body); found != within_.end()) return found->second;
    std::optional<std::size_t> place;
    if (searchBytesLeft_ >= text_.size()) {
        searchBytesLeft_ -= text_.size();
        const std::string_view text(text_);
        if (const std::size_t first = text.find(body); first != std::string_view::npos && text.find(body, first + 1) == std::string_view::npos)
            place = first;
    }
    within_.emplace(body, place);
    return place;
}

std::unordered_map<std::string_view, std::size_t> InsertionOrder::placesOf(std::span<const std::string_view> lines,
                                                                           const std::unordered_map<std::string_view, std::size_t>& held) {
    std::unordered_map<std::string_view, std::size_t> places;
    // Lines several writers put in before one line end (each wrote over a blank line, keeping its
    // line end) stand in the text on one line, one after the other. A line the text holds once
    // within one of its lines stands there only where such lines make up that whole line: a
    // line joined from two and edited holds its parts too, and they tell no order.
    std::map<std::size_t, std::vector<std::pair<std::size_t, std::string_view>>> pieces;  // by the start of the text's line
    for (const std::string_view line : lines) {
        const std::string_view body = bodyOf(line);
        if (body.empty() || held.at(body) != 1) continue;
        if (const auto found = lines_.find(body); found != lines_.end()) {
            if (found->second.second == 1) places.emplace(body, found->second.first);
        } else if (const auto at = foundWithin(body)) {
            const std::size_t endBefore = std::string_view(text_).rfind('\n', *at);
            pieces[endBefore == std::string_view::npos ? 0 : endBefore + 1].emplace_back(*at, body);
        }
    }
    for (auto& [from, within] : pieces) {
        std::ranges::sort(within);
        const std::size_t end = std::min(text_.find('\n', from), text_.size() - 1) + 1;
        const std::string_view whole = bodyOf(std::string_view(text_).substr(from, end - from));
        std::size_t reached = from;
        for (const auto& [at, body] : within) reached = at == reached ? at + body.size() : std::string_view::npos;
        if (reached != from + whole.size()) continue;
        for (const auto& [at, body] : within) places.emplace(body, at);
    }
    return places;
}

std::vector<std::size_t> InsertionOrder::inTextOrder(std::span<const std::string_view> lines, std::span<const std::size_t> parts,
                                                     bool partsInOrder) {
    std::unordered_map<std::string_view, std::size_t> held;
    for (const std::string_view line : lines) ++held[bodyOf(line)];
    const std::unordered_map<std::string_view, std::size_t> places = placesOf(lines, held);
    // Runs: a line (not empty) the text and the lines hold once, with the lines after it up to
    // the next such (a blank line goes with the line before it); a part's first run takes the
    // lines before it too.
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // place in the text, first line
    for (std::size_t part = 0; part < parts.size(); ++part) {
        const std::size_t first = runs.size();
        for (std::size_t at = parts[part]; at < (part + 1 < parts.size() ? parts[part + 1] : lines.size()); ++at) {
            const std::string_view body = bodyOf(lines[at]);
            const auto place = places.find(body);
            if (place == places.end()) continue;
            if (partsInOrder && runs.size() > first && place->second < runs.back().first) return {};
            runs.emplace_back(place->second, runs.size() == first ? parts[part] : at);
        }
        if (runs.size() == first) return {};
    }
    std::vector<std::size_t> byPlace(runs.size());
    for (std::size_t run = 0; run < runs.size(); ++run) byPlace[run] = run;
    std::ranges::stable_sort(byPlace, {}, [&](std::size_t run) { return runs[run].first; });
    std::vector<std::size_t> order;
    for (const std::size_t run : byPlace) {
        for (std::size_t at = runs[run].second; at < (run + 1 < runs.size() ? runs[run + 1].second : lines.size()); ++at) order.push_back(at);
    }
    return order;
}

bool InsertionOrder::append(std::span<const std::string_view> one, std::span<const std::string_view> other,
                            std::vector<std::string_view>& out) {
    if (one.empty() || other.empty() || !read()) return false;
    std::vector<std::string_view> lines(one.begin(), one.end());
    lines.insert(lines.end(), other.begin(), other.end());
    const std::size_t parts[] = {0, one.size()};
    const std::vector<std::size_t> order = inTextOrder(lines, parts, true);
    for (const std::size_t at : order) out.push_back(lines[at]);
    return !order.empty();
}

std::optional<std::vector<std::size_t>> InsertionOrder::arrangement(std::span<const std::string_view> merged,
                                                                    std::span<const std::string_view> one,
                                                                    std::span<const std::string_view> other) {
    if (!read()) return std::nullopt;
    const std::size_t whole[] = {0};
    std::vector<std::size_t> order = inTextOrder(merged, whole, false);
    if (order.empty() || std::ranges::is_sorted(order)) return std::nullopt;
    // Each side's lines (those it holds once) stay in its order.
    for (const auto side : {one, other}) {
        std::unordered_map<std::string_view, std::size_t> placeIn;
        std::unordered_map<std::string_view, std::size_t> count;
        for (std::size_t at = 0; at < side.size(); ++at) {
            placeIn[side[at]] = at;
            ++count[side[at]];
        }
        auto own = order | std::views::filter([&](std::size_t at) { return count[merged[at]] == 1; }) |
                   std::views::transform([&](std::size_t at) { return placeIn[merged[at]]; });
        if (!std::ranges::is_sorted(own)) return std::nullopt;
    }
    return order;
}

}  // namespace inkslate
