#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/merge/TextIds.h"

namespace inkslate {

// A text cut into lines, each with its line end: a value per line (equal lines, equal values)
// and where each starts. A text whose last line has no line end is read with one (the one its
// other lines use, CR LF or LF), followed by
// a line of its own that stands for the missing end, so that adding or removing the last line
// end is a change like any other. The ids hold views into `text`: a TextLines is not moved.
// It reads the text it is given where it can (a copy of a note of megabytes is fresh memory, and
// that costs more than reading it): only a bare text, or one handed over, is held.
struct TextLines {
    static constexpr std::uint32_t missingEnd = std::numeric_limits<std::uint32_t>::max();

    std::vector<std::uint32_t> values;
    std::vector<std::uint32_t> starts;  // one more than values: the end
    std::string_view text;              // with the missing line end
    bool bare = false;                  // the last line had no line end

    // `bareEnd`: the line end a bare last line is read with, where the text alone cannot tell.
    // `of` outlives the TextLines.
    TextLines(std::string_view of, TextIds& ids, std::string_view bareEnd = {});
    // A text handed over, held by the TextLines.
    TextLines(std::string&& of, TextIds& ids, std::string_view bareEnd = {});
    TextLines(const TextLines&) = delete;
    TextLines& operator=(const TextLines&) = delete;

    std::size_t size() const { return values.size(); }
    std::span<const std::uint32_t> span(std::size_t from, std::size_t to) const {
        return std::span<const std::uint32_t>(values).subspan(from, to - from);
    }
    // A line with its line end (empty for the missing last line end).
    std::string_view line(std::size_t at) const {
        return std::string_view(text).substr(starts[at], starts[at + 1] - starts[at]);
    }

    // A text built of lines of several texts; the line that stands for a missing last line end
    // takes the line end before it away when the text ends there.
    struct Builder {
        std::string text;
        bool bare = false;

        void append(const TextLines& from, std::size_t first, std::size_t last);
        // A whole line with its line end.
        void appendLine(std::string_view line);
        std::string finished() &&;
    };

private:
    void read(TextIds& ids, std::string_view bareEnd);

    std::string held_;  // the text where it is not the caller's
};

}  // namespace inkslate
