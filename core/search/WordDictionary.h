#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace inkslate {

// The distinct words of the folded texts a search cache holds, each with the number of held
// notes that have it, so that a search term is looked for once among the words instead of
// through every note: the notes then answer from the words they have (NoteWords). A word is a
// longest run of folded word units (isWordUnit); a term of word units alone can only occur
// inside words. Words are known by a 64-bit key; two words with one
// key are noticed when the second is added, and the dictionary then calls itself collided.
// Safe from several threads at once.
class WordDictionary {
public:
    // Whether a folded unit belongs to words: not ASCII punctuation, space or control, nor
    // the Latin-1 ones, general punctuation (dashes, curly quotes, spaces of other widths) or
    // CJK punctuation, which part words as spaces do.
    static bool isWordUnit(std::uint32_t unit) {
        if (unit < 0x80) return (unit >= '0' && unit <= '9') || (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z');
        return unit >= 0xC0 && !(unit >= 0x2000 && unit < 0x2070) && !(unit >= 0x3000 && unit < 0x3040);
    }
    // The key of a word: it depends on the units' values alone, so a word held one byte per
    // unit and the same word held wide have one key.
    template <typename Char>
    static std::uint64_t keyOf(std::basic_string_view<Char> word) {
        using Unit = std::make_unsigned_t<Char>;
        std::uint64_t hash = 0xcbf29ce484222325u;
        for (Char c : word) hash = (hash ^ static_cast<Unit>(c)) * 0x100000001b3u;
        hash ^= hash >> 33;
        hash *= 0xff51afd7ed558ccdu;
        hash ^= hash >> 33;
        return hash;
    }

    // Counts one more held note that has word (of word units), whose key is key.
    template <typename Char>
    void add(std::uint64_t key, std::basic_string_view<Char> word);
    // Counts one note fewer for the word with key.
    void release(std::uint64_t key);
    // Whether two different words met under one key: then keys do not tell words apart.
    bool collided() const { return collided_.load(std::memory_order_relaxed); }
    // Tells that two different words met under one key elsewhere.
    void noteCollision() { collided_.store(true, std::memory_order_relaxed); }

    // A held word that contains a term.
    struct Match {
        std::uint64_t key;
        int occurrences;  // of the term in the word, not overlapping, taken from the left
    };
    // The held words that contain term (folded, of word units), by ascending key; narrowTerm
    // is the same term one byte per unit, or null when a unit of it lies above U+00FF. Stops
    // and answers false once more than most words contain it.
    bool wordsContaining(std::u16string_view term, const std::string* narrowTerm, std::size_t most,
                         std::vector<Match>& out) const;
    // How many distinct words are held, and the bytes the dictionary takes.
    std::size_t wordCount() const;
    std::size_t bytesHeld() const;

private:
    struct Entry {
        std::uint64_t key;
        std::uint32_t offset;  // in its shard's narrow or wide text
        std::uint32_t length;
        std::uint32_t holders;
        bool wide;
    };
    // Words are spread by key over shards with a lock each, so threads reading notes at once
    // seldom wait for one another.
    struct Shard {
        mutable std::mutex mutex;
        std::unordered_map<std::uint64_t, std::uint32_t> index;  // key -> entry
        std::vector<Entry> entries;
        // Every word followed by a space, one byte per unit when all its units fit, else wide;
        // and the entries in the order of each text.
        std::string narrow;
        std::u16string wide;
        std::vector<std::uint32_t> narrowOrder, wideOrder;
        std::size_t unheld = 0;  // entries no note has any more

        void compact();
    };
    static constexpr std::size_t shardCount = 64;
    Shard& shardOf(std::uint64_t key) { return shards_[key >> 58]; }

    std::array<Shard, shardCount> shards_;
    std::atomic<bool> collided_{false};
};

}  // namespace inkslate
