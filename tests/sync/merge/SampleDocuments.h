/*
 * Builds random notes as vectors of lines without line ends, one in the shape of near-identical
 * list and table rows, one in the shape of a whole Markdown document. Both generators keep
 * appending to one vector, and share the helpers that add a checklist, a numbered list or a table
 * to its end. The only state is the caller's random engine, which every choice advances. So a draw
 * added, dropped or moved changes everything generated after it, for the same seed.
 */
#pragma once

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace inkslate::test {

// Random notes for the merge to work on, as lines. Their words are lower-case English, so no
// line holds a word a random writer types (see TypedWords).
struct SampleDocuments {
    // Lines that share most of their bytes: check boxes, numbered steps and table rows, with
    // items that repeat.
    static std::vector<std::string> lookAlike(std::mt19937& random) {
        std::vector<std::string> lines;
        for (std::size_t blocks = 1 + pick(random, 3); blocks > 0; --blocks) {
            // Two times in three a blank line parts the blocks; otherwise they touch, so a table's
            // header can follow straight on a check box.
            if (!lines.empty() && pick(random, 3) > 0) lines.emplace_back();
            const std::size_t count = 2 + pick(random, 6);
            switch (pick(random, 3)) {
            case 0: appendChecklist(random, count, lines); break;
            case 1: appendNumbered(random, count, lines); break;
            default: appendTable(random, count, lines); break;
            }
        }
        return lines;
    }

    // A note as people write them: a title, sections with headings, paragraphs between blank
    // lines, lists, check boxes, tables, code fences and quotes, with lines that repeat.
    static std::vector<std::string> markdown(std::mt19937& random) {
        std::vector<std::string> lines{"# " + words(random, 1 + pick(random, 3)), ""};
        for (std::size_t sections = 1 + pick(random, 3); sections > 0; --sections) {
            // One section in four gets the fixed heading, so a note can hold the same heading line
            // more than once.
            lines.push_back(pick(random, 4) == 0 ? "### Notes" : "## " + words(random, 1 + pick(random, 3)));
            lines.emplace_back();
            for (std::size_t blocks = 1 + pick(random, 3); blocks > 0; --blocks) {
                const std::size_t count = 1 + pick(random, 4);
                switch (pick(random, 8)) {
                case 0:
                case 1:
                    for (std::size_t at = 0; at < count; ++at) lines.push_back(sentence(random));
                    break;
                case 2:
                    for (std::size_t at = 0; at < count; ++at) {
                        // The first item is never indented, as a nested item needs one above it.
                        // The test of `at` comes first, so that item also skips the draw for
                        // indenting.
                        lines.push_back((at > 0 && pick(random, 4) == 0 ? "  - " : "- ") + words(random, 1 + pick(random, 4)));
                    }
                    break;
                case 3: appendChecklist(random, count, lines); break;
                case 4: appendNumbered(random, count, lines); break;
                case 5: appendTable(random, count, lines); break;
                case 6:
                    lines.push_back(pick(random, 2) ? "```python" : "```");
                    // One of the code lines is empty, so a blank line can stand inside a fence as
                    // well as between blocks.
                    for (std::size_t at = 0; at < count; ++at) lines.emplace_back(code[pick(random, code.size())]);
                    lines.push_back("```");
                    break;
                default:
                    for (std::size_t at = 0; at < count; ++at) lines.push_back("> " + sentence(random));
                    break;
                }
                // Each block ends with a blank line, which keeps the next one apart from it; the
                // note therefore ends with a blank line too.
                lines.emplace_back();
            }
            if (pick(random, 3) == 0) {
                lines.push_back("---");
                lines.emplace_back();
            }
        }
        return lines;
    }

private:
    // Several items hold another's words ("milk" and "buy milk", "eggs" and "eggs, 6"), which
    // gives lines that are alike but not equal.
    static constexpr std::array<std::string_view, 8> items{"milk", "eggs", "tea", "bread", "buy milk", "call mom", "eggs, 6", "rice"};
    static constexpr std::array<std::string_view, 32> vocabulary{
        "the", "a", "plan", "for", "week", "meeting", "notes", "with", "and", "team", "review", "draft",
        "call", "garden", "water", "bed", "soak", "trip", "to", "paris", "budget", "ideas", "book", "list",
        "on", "monday", "friday", "dentist", "gym", "read", "write", "later"};
    static constexpr std::array<std::string_view, 7> code{
        "def total(items):", "    return sum(items)", "x = 1", "print(x)", "", "for item in items:", "    print(item)"};

    // Gives 0 to below - 1; `below` must not be 0, as the remainder would be undefined.
    static std::size_t pick(std::mt19937& random, std::size_t below) { return static_cast<std::size_t>(random() % below); }

    static std::string words(std::mt19937& random, std::size_t count) {
        std::string text;
        for (std::size_t at = 0; at < count; ++at) {
            if (at > 0) text += ' ';
            text += vocabulary[pick(random, vocabulary.size())];
        }
        return text;
    }
    static std::string sentence(std::mt19937& random) {
        std::string text = words(random, 3 + pick(random, 7));
        // Needs a text that starts with a lower-case ASCII letter: there are at least three words,
        // and each vocabulary entry starts with one. For "plan", 'p' is 112, and 112 - 97 + 65 =
        // 80, which is 'P'.
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
        return text + ".";
    }

    static void appendChecklist(std::mt19937& random, std::size_t count, std::vector<std::string>& lines) {
        for (std::size_t at = 0; at < count; ++at) {
            lines.push_back(std::string(pick(random, 3) == 0 ? "- [x] " : "- [ ] ") + std::string(items[pick(random, items.size())]));
        }
    }
    static void appendNumbered(std::mt19937& random, std::size_t count, std::vector<std::string>& lines) {
        // "first" stands twice among the six, so it is drawn one time in three.
        static constexpr std::array<std::string_view, 6> steps{"first", "second", "second step", "check the oven", "first", "rest"};
        for (std::size_t at = 0; at < count; ++at) {
            // Numbers start at 1 in each list, so two lists in a note can share whole lines, such
            // as "1. first".
            lines.push_back(std::to_string(at + 1) + ". " + std::string(steps[pick(random, steps.size())]));
        }
    }
    static void appendTable(std::mt19937& random, std::size_t count, std::vector<std::string>& lines) {
        lines.push_back(pick(random, 2) ? "| item | qty |" : "| day | task |");
        lines.push_back("|---|---|");
        for (std::size_t at = 0; at < count; ++at) {
            // Eight items with quantities 1 to 3 make 24 possible rows, so a row can repeat within
            // a table or between two. The table adds count + 2 lines in all, with its header and
            // rule.
            lines.push_back("| " + std::string(items[pick(random, items.size())]) + " | " + std::to_string(1 + pick(random, 3)) + " |");
        }
    }
};

}  // namespace inkslate::test
