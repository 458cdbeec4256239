#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/sync/merge/TrackedLine.h"
#include "tests/sync/merge/TypedWords.h"

namespace inkslate::test {

// One writer's random edits of a note, each line tracked to its origin: words typed into lines
// (blank ones too), boxes ticked and unticked, lines added with words of their own (a numbered
// list renumbered after), removed and moved, blocks of lines moved. A writer given a stretch
// of the base edits only there (the lines around it stay as they are), so that writers given
// one stretch meet often.
class RandomWriter {
public:
    // Base lines from `first`, `count` of them.
    struct Stretch {
        std::size_t first = 0;
        std::size_t count = 0;
    };

    // New lines' origins start at firstNewOrigin, which no other writer's reach.
    RandomWriter(char letter, const std::vector<std::string>& base, std::size_t firstNewOrigin)
        : RandomWriter(letter, base, firstNewOrigin, {0, base.size()}) {}
    RandomWriter(char letter, const std::vector<std::string>& base, std::size_t firstNewOrigin, Stretch stretch)
        : letter_(letter), nextOrigin_(firstNewOrigin), before_(stretch.first), after_(base.size() - stretch.first - stretch.count) {
        for (std::size_t at = 0; at < base.size(); ++at) lines_.push_back({at, base[at]});
    }

    void edit(std::mt19937& random) {
        switch (pick(random, 8)) {
        case 0:
        case 1: type(random); break;
        case 2: tick(random); break;
        case 3:
        case 4: add(random); break;
        case 5: remove(random); break;
        case 6: move(random, 1); break;
        default: move(random, 2 + pick(random, 3)); break;
        }
    }

    char letter() const { return letter_; }
    const std::vector<TrackedLine>& lines() const { return lines_; }
    std::string text() const {
        std::string text;
        for (const TrackedLine& line : lines_) text += line.text + "\n";
        return text;
    }
    // Every word typed, with the origin of the line it went into.
    const std::map<std::string, std::size_t>& typed() const { return typed_; }
    // The lines added, by origin, as first written.
    const std::map<std::size_t, std::string>& added() const { return added_; }
    // Origins of the lines moved, alone or in a block.
    const std::set<std::size_t>& moved() const { return moved_; }

private:
    static std::size_t pick(std::mt19937& random, std::size_t below) { return static_cast<std::size_t>(random() % below); }

    // The lines this writer edits, as they stand now.
    std::size_t editable() const { return lines_.size() - before_ - after_; }

    std::string fresh() { return TypedWords::make(letter_, counter_++); }

    // A typed word goes in at a word's edge after the line's Markdown marker (list, box, number,
    // quote, heading, table cell, indent): right after the marker, at a space, or at the end.
    void type(std::mt19937& random) {
        if (editable() == 0) return add(random);
        TrackedLine& line = lines_[before_ + pick(random, editable())];
        const std::string word = fresh();
        typed_[word] = line.origin;
        const std::size_t content = markerEnd(line.text);
        std::vector<std::size_t> spaces;
        for (std::size_t at = content + 1; at < line.text.size(); ++at) {
            if (line.text[at] == ' ' && line.text[at - 1] != ' ') spaces.push_back(at);
        }
        const std::size_t where = pick(random, spaces.size() + 2);
        if (line.text.empty() || content == line.text.size()) {
            line.text += word;
        } else if (where == 0) {
            line.text.insert(content, word + " ");
        } else if (where == 1) {
            line.text += " " + word;
        } else {
            line.text.insert(spaces[where - 2], " " + word);
        }
    }
    static std::size_t markerEnd(std::string_view text) {
        std::size_t at = text.find_first_not_of(' ');
        if (at == std::string_view::npos) return text.size();
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("- ") || rest.starts_with("* ") || rest.starts_with("> ") || rest.starts_with("| ")) {
            at += 2;
        } else if (rest.starts_with("#")) {
            at = text.find_first_not_of('#', at);
            if (at < text.size() && text[at] == ' ') ++at;
        } else if (const std::size_t digits = rest.find_first_not_of("0123456789");
                   digits > 0 && digits != std::string_view::npos && rest.substr(digits).starts_with(". ")) {
            at += digits + 2;
        }
        if (text.substr(at).starts_with("[ ] ") || text.substr(at).starts_with("[x] ")) at += 4;
        return std::min(at, text.size());
    }

    void tick(std::mt19937& random) {
        std::vector<std::size_t> boxes;
        for (std::size_t at = before_; at < before_ + editable(); ++at) {
            if (boxAt(lines_[at].text) != std::string::npos) boxes.push_back(at);
        }
        if (boxes.empty()) return type(random);
        std::string& text = lines_[boxes[pick(random, boxes.size())]].text;
        char& mark = text[boxAt(text) + 1];
        mark = mark == ' ' ? 'x' : ' ';
    }
    static std::size_t boxAt(const std::string& text) {
        const std::size_t open = text.find("[ ]");
        return open != std::string::npos ? open : text.find("[x]");
    }

    // A new line shaped as the one above it (or below, at the top), so that it looks alike.
    void add(std::mt19937& random) {
        const std::size_t at = before_ + pick(random, editable() + 1);
        const std::string beside = at > 0 ? lines_[at - 1].text : lines_.empty() ? "" : lines_[0].text;
        const auto tokens = TypedWords::tokens(beside);
        const bool numbered = !tokens.empty() && TypedWords::isListNumber(tokens[0]);
        std::string text;
        if (beside.starts_with("- [")) {
            text = "- [ ] " + fresh();
        } else if (numbered) {
            text = "1. " + fresh();
        } else if (beside.starts_with("|")) {
            text = "| " + fresh() + " | " + fresh() + " |";
        } else if (beside.starts_with("- ") || beside.starts_with("> ")) {
            text = beside.substr(0, 2) + fresh();
        } else if (beside.starts_with("#")) {
            text = "## " + fresh();
        } else {
            text = fresh();
            if (pick(random, 2)) text += " " + fresh();
        }
        const std::size_t origin = nextOrigin_++;
        for (const std::string_view token : TypedWords::tokens(text)) {
            if (TypedWords::isTyped(token)) typed_[std::string(token)] = origin;
        }
        added_[origin] = text;
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), {origin, text});
        if (numbered && pick(random, 4) > 0) renumber(at);
    }

    // The numbered lines around `at` (within the stretch) counted again from the first one's number.
    void renumber(std::size_t at) {
        auto numberOf = [&](std::size_t line) -> std::string {
            const auto tokens = TypedWords::tokens(lines_[line].text);
            return !tokens.empty() && TypedWords::isListNumber(tokens[0]) ? std::string(tokens[0]) : "";
        };
        const std::size_t end = before_ + editable();
        std::size_t first = at;
        while (first > before_ && !numberOf(first - 1).empty()) --first;
        int number = first == at && at + 1 < end && !numberOf(at + 1).empty() ? std::stoi(numberOf(at + 1))
                     : first < at                                                     ? std::stoi(numberOf(first))
                                                                                      : 1;
        for (std::size_t line = first; line < end; ++line) {
            const std::string old = numberOf(line);
            if (old.empty()) break;
            std::string& text = lines_[line].text;
            text.replace(text.find(old), old.size(), std::to_string(number++) + ".");
        }
    }

    void remove(std::mt19937& random) {
        if (editable() == 0) return add(random);
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(before_ + pick(random, editable())));
    }

    // A run of `count` adjacent lines taken out and put back at another place.
    void move(std::mt19937& random, std::size_t count) {
        if (editable() < count + 1) return type(random);
        const std::size_t from = before_ + pick(random, editable() - count + 1);
        std::vector<TrackedLine> block(lines_.begin() + static_cast<std::ptrdiff_t>(from),
                                       lines_.begin() + static_cast<std::ptrdiff_t>(from + count));
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.begin() + static_cast<std::ptrdiff_t>(from + count));
        std::size_t to = before_ + pick(random, editable());
        if (to >= from) ++to;  // never back where it was
        for (const TrackedLine& line : block) moved_.insert(line.origin);
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(to), block.begin(), block.end());
    }

    char letter_;
    std::size_t nextOrigin_;
    std::size_t before_;  // lines above the stretch and below it, which stay
    std::size_t after_;
    int counter_ = 0;
    std::vector<TrackedLine> lines_;
    std::map<std::string, std::size_t> typed_;
    std::map<std::size_t, std::string> added_;
    std::set<std::size_t> moved_;
};

}  // namespace inkslate::test
