#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/search/WordDictionary.h"

namespace inkslate {

// The words of one note's folded paragraphs (as WordDictionary cuts them), each with the
// paragraphs that have it and how often: what a search for terms made of word units needs of
// a note, in a fraction of the note's size. The note's words count in a dictionary for as
// long as this holds them.
class NoteWords {
public:
    NoteWords() = default;
    NoteWords(NoteWords&& other) noexcept { *this = std::move(other); }
    NoteWords& operator=(NoteWords&& other) noexcept;
    NoteWords(const NoteWords&) = delete;
    NoteWords& operator=(const NoteWords&) = delete;
    ~NoteWords() { clear(); }

    // Reads the words of paragraphs joined in folded, paragraph i ending at ends[i], in place
    // of what was held, and counts them in the dictionary they are added to.
    template <typename Char>
    void read(std::basic_string_view<Char> folded, const std::vector<std::size_t>& ends, WordDictionary::Adding& adding);
    // Forgets the words, releasing them in the dictionary.
    void clear();
    bool isRead() const { return dictionary_ != nullptr; }

    // How many words the note has; keyAt(i), by ascending key, for i below it.
    std::size_t wordCount() const { return count_; }
    std::uint64_t keyAt(std::size_t i) const {
        std::uint64_t key;
        std::memcpy(&key, data_ + 8 * i, 8);
        return key;
    }
    // The position of the word with key, or npos.
    std::size_t find(std::uint64_t key) const {
        std::size_t low = 0, high = count_;
        while (low < high) {
            const std::size_t middle = (low + high) / 2;
            if (keyAt(middle) < key) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low < count_ && keyAt(low) == key ? low : npos;
    }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // Calls each(paragraph, count) for every paragraph that has the word at position, in
    // ascending order, count being how often the paragraph has it.
    template <typename Each>
    void forEachParagraph(std::size_t position, Each&& each) const {
        const std::uint8_t* postings = data_ + 12 * count_ + 4;
        const std::uint8_t* at = postings + startOf(position);
        const std::uint8_t* end = postings + startOf(position + 1);
        std::uint32_t paragraph = 0;
        while (at < end) {
            paragraph += readNumber(at);
            each(paragraph, readNumber(at));
        }
    }
    // Asks the processor to fetch what a search of this note reads first.
    void prefetch() const {
        const std::uint8_t* data = data_;
        if (!data) return;
        __builtin_prefetch(data);
        for (std::size_t offset = 64; offset < size_ && offset < 1024; offset += 64) __builtin_prefetch(data + offset);
    }
    // The bytes the words take, and whether they lie in a block of their own (else in one
    // that many notes share, which moveTo made).
    std::size_t bytesHeld() const { return size_; }
    bool ownsBlock() const { return owned_ != nullptr; }
    // Moves the words to destination, size bytesHeld(), which must outlive this or the next
    // moveTo: searches reading many notes' words one after another then read them from one
    // stretch of memory, in order.
    void moveTo(std::uint8_t* destination) {
        if (size_ > 0) std::memcpy(destination, data_, size_);
        data_ = destination;
        owned_.reset();
    }

private:
    std::uint32_t startOf(std::size_t position) const {
        std::uint32_t start;
        std::memcpy(&start, data_ + 8 * count_ + 4 * position, 4);
        return start;
    }
    static std::uint32_t readNumber(const std::uint8_t*& at) {
        std::uint32_t value = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t byte = *at++;
            value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
            if (byte < 0x80) return value;
        }
    }

    WordDictionary* dictionary_ = nullptr;
    // In one block, so a search of the note reads from one place: the words' keys (8 bytes
    // each, ascending), where each word's paragraphs start among the postings and where the
    // last ends (4 bytes each), then the postings: per word, per paragraph, the gap from its
    // previous paragraph and the count, each in seven-bit groups, lowest first.
    const std::uint8_t* data_ = nullptr;
    std::unique_ptr<std::uint8_t[]> owned_;  // the block data_ points to, unless moved
    std::size_t count_ = 0;
    std::size_t size_ = 0;
};

}  // namespace inkslate
