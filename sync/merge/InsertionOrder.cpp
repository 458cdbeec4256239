#include "sync/merge/InsertionOrder.h"

#include <algorithm>

namespace inkslate {

namespace {

std::string_view bodyOf(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(line.ends_with("\r\n") ? 2 : 1);
    return line;
}

}  // namespace

bool InsertionOrder::append(std::span<const std::string_view> one, std::span<const std::string_view> other,
                            std::vector<std::string_view>& out) {
    if (one.empty() || other.empty() || !joinedText_) return false;
    if (!read_) {
        read_ = true;
        text_ = joinedText_();
        std::size_t place = 0;
        for (std::size_t from = 0; from < text_.size(); ++place) {
            const std::size_t end = std::min(text_.find('\n', from), text_.size() - 1) + 1;
            ++lines_.try_emplace(bodyOf(std::string_view(text_).substr(from, end - from)), place, 0).first->second.second;
            from = end;
        }
    }
    std::unordered_map<std::string_view, std::size_t> putIn;
    for (const auto side : {one, other}) {
        for (const std::string_view line : side) ++putIn[bodyOf(line)];
    }
    // Each side's runs: a line (not empty) the text and the two sides hold once, with the lines
    // after it up to the next such (a blank line goes with the line before it); the first run
    // takes the lines before it too.
    struct Run {
        std::size_t place;
        std::size_t from;
    };
    std::vector<Run> runs[2];
    const std::span<const std::string_view> sides[2] = {one, other};
    for (std::size_t side = 0; side < 2; ++side) {
        for (std::size_t at = 0; at < sides[side].size(); ++at) {
            const std::string_view body = bodyOf(sides[side][at]);
            const auto found = lines_.find(body);
            if (body.empty() || found == lines_.end() || found->second.second != 1 || putIn[body] != 1) continue;
            if (!runs[side].empty() && found->second.first <= runs[side].back().place) return false;
            runs[side].push_back({found->second.first, runs[side].empty() ? 0 : at});
        }
        if (runs[side].empty()) return false;
    }
    std::size_t next[2] = {0, 0};
    while (next[0] < runs[0].size() || next[1] < runs[1].size()) {
        const std::size_t side = next[1] == runs[1].size() || (next[0] < runs[0].size() && runs[0][next[0]].place < runs[1][next[1]].place) ? 0 : 1;
        const std::size_t at = next[side]++;
        const std::size_t to = next[side] < runs[side].size() ? runs[side][next[side]].from : sides[side].size();
        out.insert(out.end(), sides[side].begin() + static_cast<std::ptrdiff_t>(runs[side][at].from),
                   sides[side].begin() + static_cast<std::ptrdiff_t>(to));
    }
    return true;
}

}  // namespace inkslate
