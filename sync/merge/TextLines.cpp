#include "sync/merge/TextLines.h"

#include <utility>

namespace inkslate {

TextLines::TextLines(std::string_view of, std::unordered_map<std::string_view, std::uint32_t>& ids) : text(of) {
    bare = !text.empty() && text.back() != '\n';
    if (bare) text += '\n';
    const std::string_view all(text);
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\n', at) + 1;
        values.push_back(ids.try_emplace(all.substr(at, end - at), static_cast<std::uint32_t>(ids.size())).first->second);
        starts.push_back(static_cast<std::uint32_t>(at));
        at = end;
    }
    if (bare) {
        values.push_back(missingEnd);
        starts.push_back(static_cast<std::uint32_t>(all.size()));
    }
    starts.push_back(static_cast<std::uint32_t>(all.size()));
}

void TextLines::Builder::append(const TextLines& from, std::size_t first, std::size_t last) {
    if (first == last) return;
    text.append(std::string_view(from.text).substr(from.starts[first], from.starts[last] - from.starts[first]));
    bare = from.values[last - 1] == missingEnd;
}

void TextLines::Builder::appendLine(std::string_view line) {
    text.append(line);
    bare = false;
}

std::string TextLines::Builder::finished() && {
    if (bare) text.pop_back();
    return std::move(text);
}

}  // namespace inkslate
