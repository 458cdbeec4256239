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
        std::uint32_t& held = slots_[slotOf(text, hash)];
        if (held == 0) {
            held = static_cast<std::uint32_t>(texts_.size()) + 1;
            texts_.push_back(text);
            hashes_.push_back(hash);
        }
        return held - 1;
    }

    // The id of a text seen before, without taking it in.
    std::optional<std::uint32_t> find(std::string_view text) const {
        if (slots_.empty()) return std::nullopt;
        const std::uint32_t held = slots_[slotOf(text, std::hash<std::string_view>{}(text))];
        return held == 0 ? std::nullopt : std::optional<std::uint32_t>(held - 1);
    }

    std::size_t size() const { return texts_.size(); }

private:
    // The slot that holds the text, or the empty one where it would go.
    std::size_t slotOf(std::string_view text, std::size_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = hash & mask;
        while (slots_[slot] != 0 && (hashes_[slots_[slot] - 1] != hash || texts_[slots_[slot] - 1] != text)) slot = (slot + 1) & mask;
        return slot;
    }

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
