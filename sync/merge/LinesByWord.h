#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sync/merge/LineLikeness.h"

namespace inkslate {

// Lines by the words they say (LineLikeness' words), to find the few lines that could be as alike
// to a line as another without measuring every line. A word that stands in many lines tells
// little: such words find nothing.
class LinesByWord {
public:
    static constexpr std::size_t mostLinesOfAWord = 64;

    void add(std::string_view line, LineLikeness& likeness) {
        for (const std::uint32_t word : likeness.idsOf(line)) {
            std::vector<std::string_view>& holding = lines_[word];
            if (holding.empty() || holding.back().data() != line.data()) holding.push_back(line);
        }
    }

    // The lines holding a word, or none where it stands in too many.
    const std::vector<std::string_view>& holding(std::uint32_t word) const {
        static const std::vector<std::string_view> nothing;
        const auto found = lines_.find(word);
        return found == lines_.end() || found->second.size() > mostLinesOfAWord ? nothing : found->second;
    }

private:
    std::unordered_map<std::uint32_t, std::vector<std::string_view>> lines_;
};

}  // namespace inkslate
