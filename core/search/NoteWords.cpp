/*
 * Packs the words of one note into a single block that can be searched by key. Reading cuts each
 * paragraph into words, numbers the distinct ones through a hash table and records a (word,
 * paragraph) pair for each occurrence; it then groups the pairs by word, sorts the words by key
 * and writes the layout that find and forEachParagraph decode. The dictionary gets one add per
 * distinct word, and clear gives one release for each, so the two must stay in step. Working
 * memory is per thread, and its table has to be empty between reads.
 */
#include "core/search/NoteWords.h"

#include <utility>

namespace inkslate {

namespace {

// What reading one note's words needs for a while, kept per thread so that reading many notes
// allocates nothing.
struct Scratch {
    struct Word {
        std::uint64_t key;
        std::uint32_t offset;  // of its first occurrence in the folded text
        std::uint32_t length;
        std::uint32_t count;   // occurrences in the note
    };
    std::vector<std::uint32_t> table;  // open addressing by key: word index + 1, or 0
    std::vector<Word> words;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // (word, paragraph) in text order
    std::vector<std::uint32_t> start;       // per word: where its paragraphs go in byWord
    std::vector<std::uint32_t> byWord;      // paragraphs grouped by word, in text order
    std::vector<std::uint32_t> order;       // words by key
    std::vector<std::uint32_t> starts;      // per word by key: where its postings start
    std::vector<std::uint8_t> postings;
};

// Sets the top bit on all bytes but the last: 300 becomes 0xAC, 0x02, from which readNumber adds
// up 44 and 256.
void appendNumber(std::vector<std::uint8_t>& out, std::uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

// The words held here are released first. The source ends without a dictionary, so its destructor
// releases nothing and each word stays counted once; data_ remains valid because the block itself
// does not move.
NoteWords& NoteWords::operator=(NoteWords&& other) noexcept {
    if (this == &other) return *this;
    clear();
    dictionary_ = std::exchange(other.dictionary_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
    owned_ = std::move(other.owned_);
    count_ = std::exchange(other.count_, 0);
    size_ = std::exchange(other.size_, 0);
    return *this;
}

void NoteWords::clear() {
    if (dictionary_) {
        // Must come before the block goes, as keyAt reads the keys from it.
        for (std::size_t i = 0; i < count_; ++i) dictionary_->release(keyAt(i));
    }
    dictionary_ = nullptr;
    data_ = nullptr;
    owned_.reset();
    count_ = size_ = 0;
}

// Paragraphs are joined without separators, so ends alone keeps their words apart: catdog with
// ends 3 and 6 gives cat and dog. A note without words still gets a block of 4 bytes and counts as
// read.
template <typename Char>
void NoteWords::read(std::basic_string_view<Char> folded, const std::vector<std::size_t>& ends, WordDictionary::Adding& adding) {
    using Unit = std::make_unsigned_t<Char>;
    clear();
    thread_local Scratch scratch;
    Scratch& s = scratch;
    s.words.clear();
    s.seen.clear();
    // The size stays a power of two, which mask relies on. A table kept from an earlier note is
    // already empty.
    if (s.table.size() < 256) s.table.assign(256, 0);
    std::size_t mask = s.table.size() - 1;

    auto grow = [&] {
        s.table.assign(s.table.size() * 2, 0);
        mask = s.table.size() - 1;
        for (std::uint32_t w = 0; w < s.words.size(); ++w) {
            std::size_t slot = s.words[w].key & mask;
            while (s.table[slot] != 0) slot = (slot + 1) & mask;
            s.table[slot] = w + 1;
        }
    };
    std::size_t begin = 0;
    for (std::uint32_t paragraph = 0; paragraph < ends.size(); ++paragraph) {
        const std::size_t end = ends[paragraph];
        for (std::size_t i = begin; i < end;) {
            if (!WordDictionary::isWordUnit(static_cast<Unit>(folded[i]))) {
                ++i;
                continue;
            }
            std::size_t j = i;
            std::uint64_t key;
            if constexpr (sizeof(Char) == 1) {
                // The key is made as the word is found.
                WordDictionary::KeyBuilder builder;
                for (; j < end && WordDictionary::isWordUnit(static_cast<Unit>(folded[j])); ++j) builder.add(static_cast<Unit>(folded[j]));
                key = builder.key(j - i);
            } else {
                while (j < end && WordDictionary::isWordUnit(static_cast<Unit>(folded[j]))) ++j;
                key = WordDictionary::keyOf(folded.substr(i, j - i));
            }
            std::size_t slot = key & mask;
            std::uint32_t word;
            for (;; slot = (slot + 1) & mask) {
                const std::uint32_t held = s.table[slot];
                if (held == 0) {
                    word = static_cast<std::uint32_t>(s.words.size());
                    s.table[slot] = word + 1;
                    s.words.push_back({key, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j - i), 0});
                    // At most half the slots stay used, so probing always reaches an empty one;
                    // the 129th word doubles the first 256.
                    if (s.words.size() * 2 > s.table.size()) grow();
                    break;
                }
                if (s.words[held - 1].key == key) {
                    word = held - 1;
                    const Scratch::Word& first = s.words[word];
                    // The key alone identifies a word. A different word with the same key is
                    // counted under the first, and the dictionary is told of it.
                    if (first.length != j - i || folded.compare(first.offset, first.length, folded.substr(i, j - i)) != 0) {
                        adding.dictionary().noteCollision();
                    }
                    break;
                }
            }
            ++s.words[word].count;
            s.seen.emplace_back(word, paragraph);
            i = j;
        }
        begin = end;
    }
    // The table is left empty for the next note.
    for (const Scratch::Word& word : s.words) {
        std::size_t slot = word.key & mask;
        // Each walk clears up to the next empty slot, so no entry is left behind a gap, and the
        // cost follows the words rather than the size of the table.
        while (s.table[slot] != 0) {
            s.table[slot] = 0;
            slot = (slot + 1) & mask;
        }
    }

    // The paragraphs of each word, in text order (so ascending), grouped by word.
    const std::size_t count = s.words.size();
    s.start.assign(count + 1, 0);
    for (std::size_t w = 0; w < count; ++w) s.start[w + 1] = s.start[w] + s.words[w].count;
    s.byWord.resize(s.seen.size());
    // Filling moves each start to the end of its group, which is where the next group starts,
    // hence the shift back below. Counts 2 and 1 give starts 0, 2, 3, then 2, 3, 3, and 0, 2, 3
    // again.
    for (const auto& [word, paragraph] : s.seen) s.byWord[s.start[word]++] = paragraph;
    for (std::size_t w = count; w > 0; --w) s.start[w] = s.start[w - 1];
    s.start[0] = 0;

    s.order.resize(count);
    for (std::uint32_t w = 0; w < count; ++w) s.order[w] = w;
    std::sort(s.order.begin(), s.order.end(), [&](std::uint32_t a, std::uint32_t b) { return s.words[a].key < s.words[b].key; });

    // Keys and starts are written once the postings' size is known.
    std::vector<std::uint8_t>& postings = s.postings;
    postings.clear();
    s.starts.clear();
    for (std::uint32_t w : s.order) {
        s.starts.push_back(static_cast<std::uint32_t>(postings.size()));
        std::uint32_t previous = 0;
        for (std::uint32_t k = s.start[w]; k < s.start[w + 1];) {
            const std::uint32_t paragraph = s.byWord[k];
            std::uint32_t times = 0;
            for (; k < s.start[w + 1] && s.byWord[k] == paragraph; ++k) ++times;
            // The first gap counts from 0. Paragraphs 2, 2, 5 are written as 2, 2, 3, 1: gap 2
            // with two occurrences, then gap 3 with one.
            appendNumber(postings, paragraph - previous);
            appendNumber(postings, times);
            previous = paragraph;
        }
        adding.add(s.words[w].key, folded.substr(s.words[w].offset, s.words[w].length));
    }
    // One more start than there are words, so that the last word's postings have an end too.
    s.starts.push_back(static_cast<std::uint32_t>(postings.size()));
    count_ = count;
    size_ = 12 * count + 4 + postings.size();
    owned_ = std::make_unique_for_overwrite<std::uint8_t[]>(size_);
    std::uint8_t* data = owned_.get();
    for (std::size_t i = 0; i < count; ++i) std::memcpy(data + 8 * i, &s.words[s.order[i]].key, 8);
    std::memcpy(data + 8 * count, s.starts.data(), 4 * (count + 1));
    std::memcpy(data + 12 * count + 4, postings.data(), postings.size());
    data_ = data;
    dictionary_ = &adding.dictionary();
    // What a long note needed is not kept for the next, short one.
    if (s.seen.capacity() > (std::size_t{1} << 16)) s = Scratch();
}

// The template's body is visible only here, so the two forms that NoteSearchText uses are
// instantiated here.
template void NoteWords::read<char>(std::string_view, const std::vector<std::size_t>&, WordDictionary::Adding&);
template void NoteWords::read<char16_t>(std::u16string_view, const std::vector<std::size_t>&, WordDictionary::Adding&);

}  // namespace inkslate
