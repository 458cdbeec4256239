#include "sync/merge/TextLines.h"

#include <utility>

namespace inkslate {

TextLines::TextLines(std::string_view of, TextIds& ids, std::string_view bareEnd) : text(of) { read(ids, bareEnd); }

TextLines::TextLines(std::string&& of, TextIds& ids, std::string_view bareEnd) : held_(std::move(of)) {
    text = held_;
    read(ids, bareEnd);
}

void TextLines::read(TextIds& ids, std::string_view bareEnd) {
    bare = !text.empty() && text.back() != '\n';
    // The line end a bare last line is read with is the one the text uses, so that taking the
    // last line end away from a text of CR LF changes only that.
    if (bare) {
        const std::size_t newline = text.rfind('\n');
        if (bareEnd.empty()) bareEnd = newline != std::string::npos && newline > 0 && text[newline - 1] == '\r' ? "\r\n" : "\n";
        if (held_.empty()) held_ = text;
        held_ += bareEnd;
        text = held_;
    }
    const std::string_view all(text);
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\n', at) + 1;
        values.push_back(ids.idOf(all.substr(at, end - at)));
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
    // The whole line end goes: a lone CR is no line end anybody typed.
    if (bare && text.ends_with('\n')) text.pop_back();
    if (bare && text.ends_with('\r')) text.pop_back();
    return std::move(text);
}

}  // namespace inkslate
