#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace inkslate::test {

// The words random writers type: "z", the writer's letter (A-E) and a counter, as `zB12`. No
// line of the sample documents holds one, so each names the writer's edit it came from.
struct TypedWords {
    static std::string make(char writer, int counter) { return "z" + std::string(1, writer) + std::to_string(counter); }

    static bool isTyped(std::string_view token) { return token.size() > 2 && typedAt(token, 0) == token.size(); }

    // Whether a token holds a typed word with anything else: two sides' words glued together,
    // or a typed word run into the text beside it.
    static bool isGlued(std::string_view token) {
        if (isTyped(token)) return false;
        for (std::size_t at = 0; at < token.size(); ++at) {
            if (typedAt(token, at) > at) return true;
        }
        return false;
    }

    // The typed words a token holds, alone or glued to other text.
    static std::vector<std::string_view> typedIn(std::string_view token) {
        std::vector<std::string_view> found;
        for (std::size_t at = 0; at < token.size();) {
            const std::size_t end = typedAt(token, at);
            if (end > at) found.push_back(token.substr(at, end - at));
            at = end > at ? end : at + 1;
        }
        return found;
    }

    // A line's tokens: its runs of characters other than spaces and tabs.
    static std::vector<std::string_view> tokens(std::string_view line) {
        std::vector<std::string_view> found;
        std::size_t at = 0;
        while (at < line.size()) {
            while (at < line.size() && isGap(line[at])) ++at;
            const std::size_t from = at;
            while (at < line.size() && !isGap(line[at])) ++at;
            if (at > from) found.push_back(line.substr(from, at - from));
        }
        return found;
    }

    // What stays of a line whatever the writers do to it: its tokens without typed words, with
    // its box neither ticked nor not and its list number gone. Typing, ticking and renumbering
    // keep a line's skeleton, so a typed word standing in a line of another skeleton has landed
    // in another line.
    static std::string skeleton(std::string_view line) {
        std::string boxless;
        for (std::size_t at = 0; at < line.size(); ++at) {
            if (line.substr(at, 3) == "[ ]" || line.substr(at, 3) == "[x]") {
                boxless += "[?]";
                at += 2;
            } else {
                boxless += line[at];
            }
        }
        std::string kept;
        for (const std::string_view token : tokens(boxless)) {
            if (isTyped(token)) continue;
            if (kept.empty() && isListNumber(token)) {
                kept = "#.";
                continue;
            }
            if (!kept.empty()) kept += ' ';
            kept += token;
        }
        return kept;
    }

    static bool isListNumber(std::string_view token) {
        return token.size() > 1 && token.back() == '.' &&
               token.find_first_not_of("0123456789") == token.size() - 1;
    }

private:
    static bool isGap(char c) { return c == ' ' || c == '\t'; }

    // The end of a typed word starting at `at` in token, or `at` where none starts there.
    static std::size_t typedAt(std::string_view token, std::size_t at) {
        if (at + 2 >= token.size() || token[at] != 'z' || token[at + 1] < 'A' || token[at + 1] > 'E') return at;
        std::size_t end = at + 2;
        while (end < token.size() && std::isdigit(static_cast<unsigned char>(token[end]))) ++end;
        return end > at + 2 ? end : at;
    }
};

}  // namespace inkslate::test
