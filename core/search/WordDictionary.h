#pragma once

#include <array>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
        if (unit < 0x100) return byteIsWordUnit[unit];
        return !(unit >= 0x2000 && unit < 0x2070) && !(unit >= 0x3000 && unit < 0x3040);
    }
    // The key of a word: a word held one byte per unit and the same word held wide have one
    // key.
    static std::uint64_t keyOf(std::string_view word) { return hashBytes(word.data(), word.size(), narrowSeed); }
    static std::uint64_t keyOf(std::u16string_view word) {
        char narrow[64];
        if (word.size() <= sizeof narrow) {
            std::size_t i = 0;
            for (; i < word.size() && word[i] < 0x100; ++i) narrow[i] = static_cast<char>(word[i]);
            if (i == word.size()) return keyOf(std::string_view(narrow, i));
        } else if (std::all_of(word.begin(), word.end(), [](char16_t unit) { return unit < 0x100; })) {
            std::string bytes(word.begin(), word.end());
            return keyOf(std::string_view(bytes));
        }
        // Such a word is never held one byte per unit: its units are hashed as they are.
        return hashBytes(reinterpret_cast<const char*>(word.data()), 2 * word.size(), wideSeed);
    }

    // Builds the key of a word held one byte per unit, a unit at a time, as keyOf does.
    class KeyBuilder {
    public:
        void add(unsigned char byte) {
            block_ |= static_cast<std::uint64_t>(byte) << shift_;
            shift_ += 8;
            if (shift_ == 64) {
                hash_ = step(hash_, block_);
                block_ = 0;
                shift_ = 0;
            }
        }
        std::uint64_t key(std::size_t length) const { return finish(shift_ ? step(hash_, block_) : hash_, length); }

    private:
        std::uint64_t hash_ = narrowSeed;
        std::uint64_t block_ = 0;
        unsigned shift_ = 0;
    };

    // Counts notes more held notes that have word (of word units), whose key is key.
    template <typename Char>
    void add(std::uint64_t key, std::basic_string_view<Char> word, std::uint32_t notes = 1);
    // Words of many notes, gathered by one thread and added to a dictionary at once when it
    // goes (or flush is called): threads reading notes at once then seldom wait for one
    // another, common words being in most notes.
    class Adding {
    public:
        explicit Adding(WordDictionary& dictionary) : dictionary_(dictionary) {}
        ~Adding() { flush(); }
        Adding(const Adding&) = delete;
        Adding& operator=(const Adding&) = delete;

        WordDictionary& dictionary() { return dictionary_; }
        template <typename Char>
        void add(std::uint64_t key, std::basic_string_view<Char> word);
        void flush();

    private:
        struct Pending {
            std::uint32_t notes;
            std::uint32_t offset;  // of the word in units_
            std::uint32_t length;
        };
        WordDictionary& dictionary_;
        std::unordered_map<std::uint64_t, Pending> pending_;
        std::u16string units_;
    };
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
    static constexpr std::array<bool, 256> byteIsWordUnit = [] {
        std::array<bool, 256> table{};
        for (std::size_t c = 0; c < 256; ++c) {
            table[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0xC0;
        }
        return table;
    }();
private:
    static constexpr std::uint64_t narrowSeed = 0x9E3779B97F4A7C15u, wideSeed = 0xC2B2AE3D27D4EB4Fu;
    static std::uint64_t step(std::uint64_t hash, std::uint64_t block) {
        hash = (hash ^ block) * 0xBF58476D1CE4E5B9u;
        return hash ^ (hash >> 31);
    }
    static std::uint64_t finish(std::uint64_t hash, std::size_t length) {
        hash ^= length * 0x94D049BB133111EBu;
        hash ^= hash >> 33;
        hash *= 0xff51afd7ed558ccdu;
        return hash ^ (hash >> 33);
    }
    // Eight bytes at a time, the first byte lowest, the last ones padded with zeros, and the
    // length at the end: as KeyBuilder does.
    static std::uint64_t hashBytes(const char* bytes, std::size_t length, std::uint64_t seed) {
        std::uint64_t hash = seed, block = 0;
        unsigned shift = 0;
        for (std::size_t i = 0; i < length; ++i) {
            block |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << shift;
            shift += 8;
            if (shift == 64) {
                hash = step(hash, block);
                block = 0;
                shift = 0;
            }
        }
        return finish(shift ? step(hash, block) : hash, length);
    }
    Shard& shardOf(std::uint64_t key) { return shards_[key >> 58]; }

    std::array<Shard, shardCount> shards_;
    std::atomic<bool> collided_{false};
};

}  // namespace inkslate
