#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace inkslate {

// Ids of texts (lines, or a line's words): equal texts, equal ids, counted from 0 in the order
// they were first seen. One flat table rather than a node per text: a merge of a note of
// megabytes reads hundreds of thousands of lines, and allocating and freeing a node for each
// cost more than reading them. Holds views: the texts outlive it.
class TextIds {
public:
    std::uint32_t idOf(std::string_view text) {
        if (2 * (texts_.size() + 1) > slots_.size()) grow();
        const std::size_t hash = std::hash<std::string_view>{}(text);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t held = slots_[slot];
            if (held == 0) {
                slots_[slot] = static_cast<std::uint32_t>(texts_.size()) + 1;
                texts_.push_back(text);
                hashes_.push_back(hash);
                return static_cast<std::uint32_t>(texts_.size() - 1);
            }
            if (hashes_[held - 1] == hash && texts_[held - 1] == text) return held - 1;
        }
    }

    // The id of a text seen before, without taking it in.
    std::optional<std::uint32_t> find(std::string_view text) const {
        if (slots_.empty()) return std::nullopt;
        const std::size_t hash = std::hash<std::string_view>{}(text);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t held = slots_[slot];
            if (held == 0) return std::nullopt;
            if (hashes_[held - 1] == hash && texts_[held - 1] == text) return held - 1;
        }
    }

    std::size_t size() const { return texts_.size(); }

private:
    void grow() {
        std::vector<std::uint32_t> slots(slots_.empty() ? 64 : 2 * slots_.size(), 0);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t id = 0; id < texts_.size(); ++id) {
            std::size_t slot = hashes_[id] & mask;
            while (slots[slot] != 0) slot = (slot + 1) & mask;
            slots[slot] = static_cast<std::uint32_t>(id) + 1;
        }
        slots_ = std::move(slots);
    }

    std::vector<std::uint32_t> slots_;  // id + 1 of the text there, 0 for none
    std::vector<std::string_view> texts_;
    std::vector<std::size_t> hashes_;  // of each text, to pass over most others unread
};

}  // namespace inkslate
