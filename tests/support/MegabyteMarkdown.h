#pragma once
// About 1 MB of Markdown as people write it, for tests and benchmarks of big notes.

#include <cstddef>
#include <string>

namespace inkslate::test {

// Headings, paragraphs with accented letters, dashes and quotes, lists and check lists; each
// variant differs from the others in its first line. `bytes` makes a bigger note of the same
// kind, every section numbered apart.
inline std::string megabyteMarkdown(int variant = 0, std::size_t bytes = 1'000'000) {
    std::string text = "# Garden journal " + std::to_string(variant) + "\n\n";
    for (int section = 0; text.size() < bytes; ++section) {
        text += "## Week " + std::to_string(section) + "\n\n";
        text += "The café on the corner — Zoë’s — had “fresh” basil again; we planted it beside the "
                "tomatoes and wrote down the budget for section " + std::to_string(section) + ".\n\n";
        for (int item = 0; item < 4; ++item)
            text += "- [ ] water bed " + std::to_string(item) + " before the heat, then check the soil\n";
        text += "\nNotes: the north fence needs paint, the gate a new hinge, and the shed a roof.\n\n";
    }
    return text;
}

// A version of such a note pasted over it whole: every `from` reworded as `to` (the check
// lists' "check the soil" stands on 8,640 lines of the 1 MB note, "needs paint" on 2,160).
inline std::string withEvery(const std::string& text, const std::string& from, const std::string& to) {
    std::string reworded;
    reworded.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size())
        reworded.append(text, at, found - at).append(to);
    return reworded.append(text, at);
}

}  // namespace inkslate::test
