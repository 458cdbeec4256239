/*
 * Keeps each distinct word once, with a count of the notes holding it, and finds the words that
 * contain a term by scanning their joined text. Words arrive directly or through a per-thread
 * batch, and the key picks the shard whose lock guards the index, entries and texts. Releasing a
 * word only lowers its count; its text is dropped later, when the shard is compacted. A lookup
 * visits the shards in turn, maps text positions back to entries and sorts the matches by key.
 */
#include "core/search/WordDictionary.h"

#include <algorithm>

#include "core/search/SubstringFinder.h"

namespace inkslate {

namespace {

template <typename Char>
bool fitsNarrow(std::basic_string_view<Char> word) {
    if constexpr (sizeof(Char) == 1) {
        return true;
    } else {
        return std::all_of(word.begin(), word.end(), [](Char unit) { return unit < 0x100; });
    }
}

// The stored word may be narrow while the given one is wide, as flush always passes wide units, so
// units are compared as unsigned numbers. Without the unsigned step a char of 0xE9 could be
// negative and differ from the stored 233.
template <typename Char>
bool sameWord(std::basic_string_view<Char> word, const std::string& narrow, const std::u16string& wide,
              std::uint32_t offset, std::uint32_t length, bool isWide) {
    using Unit = std::make_unsigned_t<Char>;
    if (word.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t held = isWide ? std::uint32_t{wide[offset + i]} : std::uint32_t{static_cast<unsigned char>(narrow[offset + i])};
        if (held != static_cast<Unit>(word[i])) return false;
    }
    return true;
}

}  // namespace

template <typename Char>
void WordDictionary::add(std::uint64_t key, std::basic_string_view<Char> word, std::uint32_t notes) {
    Shard& shard = shardOf(key);
    std::lock_guard lock(shard.mutex);
    // The id given to a new key is the index its entry will get, so the entry has to be pushed
    // before the lock is released.
    auto [found, added] = shard.index.try_emplace(key, static_cast<std::uint32_t>(shard.entries.size()));
    if (!added) {
        Entry& entry = shard.entries[found->second];
        if (!sameWord(word, shard.narrow, shard.wide, entry.offset, entry.length, entry.wide)) {
            collided_.store(true, std::memory_order_relaxed);
        }
        // A word that no note held is taken up again with its text still in place. After a
        // collision the count goes to the first word's entry, so that a later release by key still
        // balances it.
        if (entry.holders == 0) --shard.unheld;
        entry.holders += notes;
        return;
    }
    Entry entry{key, 0, static_cast<std::uint32_t>(word.size()), notes, !fitsNarrow(word)};
    const auto id = static_cast<std::uint32_t>(shard.entries.size());
    if (entry.wide) {
        entry.offset = static_cast<std::uint32_t>(shard.wide.size());
        shard.wide.append(word.begin(), word.end());
        // The space is no word unit, so a term cannot match across two neighbouring words. Offsets
        // only grow as words are appended, which keeps the order list sorted for the binary search
        // in collect.
        shard.wide.push_back(u' ');
        shard.wideOrder.push_back(id);
    } else {
        entry.offset = static_cast<std::uint32_t>(shard.narrow.size());
        for (Char unit : word) shard.narrow.push_back(static_cast<char>(unit));
        shard.narrow.push_back(' ');
        shard.narrowOrder.push_back(id);
    }
    shard.entries.push_back(entry);
}

template void WordDictionary::add<char>(std::uint64_t, std::string_view, std::uint32_t);
template void WordDictionary::add<char16_t>(std::uint64_t, std::u16string_view, std::uint32_t);

// Works on the batch alone and takes no shard lock. The first word seen under a key is stored;
// later ones are compared with it here, because flush passes on only that one.
template <typename Char>
void WordDictionary::Adding::add(std::uint64_t key, std::basic_string_view<Char> word) {
    using Unit = std::make_unsigned_t<Char>;
    auto [found, added] = pending_.try_emplace(key, Pending{0, static_cast<std::uint32_t>(units_.size()), static_cast<std::uint32_t>(word.size())});
    Pending& pending = found->second;
    if (added) {
        for (Char unit : word) units_.push_back(static_cast<Unit>(unit));
    } else if (pending.length != word.size() ||
               !std::equal(word.begin(), word.end(), units_.begin() + pending.offset,
                           [](Char unit, char16_t held) { return static_cast<Unit>(unit) == held; })) {
        dictionary_.noteCollision();
    }
    ++pending.notes;
}

template void WordDictionary::Adding::add<char>(std::uint64_t, std::string_view);
template void WordDictionary::Adding::add<char16_t>(std::uint64_t, std::u16string_view);

void WordDictionary::Adding::flush() {
    for (const auto& [key, pending] : pending_) {
        dictionary_.add(key, std::u16string_view(units_).substr(pending.offset, pending.length), pending.notes);
    }
    pending_.clear();
    units_.clear();
}

void WordDictionary::release(std::uint64_t key) {
    Shard& shard = shardOf(key);
    std::lock_guard lock(shard.mutex);
    auto found = shard.index.find(key);
    if (found == shard.index.end()) return;
    Entry& entry = shard.entries[found->second];
    // A word without holders is left alone, so the unsigned count cannot wrap. Compaction needs
    // both more than 256 unheld words and more than half: 400 entries reach it at 257 unheld, 600
    // entries at 301.
    if (entry.holders == 0 || --entry.holders != 0) return;
    // The word stays, for a note that has it again soon, until most of the shard is unheld.
    if (++shard.unheld > 256 && shard.unheld * 2 > shard.entries.size()) shard.compact();
}

// Runs under the shard's lock, held by release. Entries get new ids and offsets, so the index is
// rebuilt with them. Walking the old order lists keeps the new offsets ascending, and copying
// length + 1 units takes each word's trailing space along.
void WordDictionary::Shard::compact() {
    std::vector<Entry> kept;
    std::string keptNarrow;
    std::u16string keptWide;
    std::vector<std::uint32_t> keptNarrowOrder, keptWideOrder;
    index.clear();
    auto keep = [&](const std::vector<std::uint32_t>& order) {
        for (std::uint32_t id : order) {
            Entry entry = entries[id];
            if (entry.holders == 0) continue;
            const auto keptId = static_cast<std::uint32_t>(kept.size());
            if (entry.wide) {
                const std::uint32_t offset = static_cast<std::uint32_t>(keptWide.size());
                keptWide.append(wide, entry.offset, entry.length + 1);
                entry.offset = offset;
                keptWideOrder.push_back(keptId);
            } else {
                const std::uint32_t offset = static_cast<std::uint32_t>(keptNarrow.size());
                keptNarrow.append(narrow, entry.offset, entry.length + 1);
                entry.offset = offset;
                keptNarrowOrder.push_back(keptId);
            }
            index.emplace(entry.key, keptId);
            kept.push_back(entry);
        }
    };
    keep(narrowOrder);
    keep(wideOrder);
    entries = std::move(kept);
    narrow = std::move(keptNarrow);
    wide = std::move(keptWide);
    narrowOrder = std::move(keptNarrowOrder);
    wideOrder = std::move(keptWideOrder);
    unheld = 0;
}

namespace {

// Every held word of one shard's text (words each followed by a space) that holds the
// needle, with the needle's occurrences in it.
template <typename Char, typename Entry>
bool collect(std::basic_string_view<Char> text, const std::vector<std::uint32_t>& order, const std::vector<Entry>& entries,
             const SubstringFinder<Char>& finder, std::size_t most, std::vector<WordDictionary::Match>& out) {
    const std::size_t length = finder.needle().size();
    // In "banana band " the needle "an" is found at 1 and 3, both inside the word ending at 6,
    // which gives 2 occurrences; the next hit, at 8, starts a new round for "band". The needle
    // must not be empty, as each step forward is its length.
    for (std::size_t at = finder.find(text); at != text.npos;) {
        // The entry whose word holds at: the last one that starts at or before it.
        auto after = std::upper_bound(order.begin(), order.end(), at,
                                      [&](std::size_t position, std::uint32_t id) { return position < entries[id].offset; });
        const Entry& entry = entries[*(after - 1)];
        const std::size_t end = entry.offset + entry.length;
        int occurrences = 0;
        for (; at != text.npos && at + length <= end; at = finder.find(text, at + length)) ++occurrences;
        if (entry.holders > 0) {
            // Checked before adding, so exactly most matches still succeed, and words without
            // holders do not use up the limit.
            if (out.size() == most) return false;
            out.push_back({entry.key, occurrences});
        }
        // The needle holds no space, so no occurrence runs past a word's end.
        if (at != text.npos && at < end) at = finder.find(text, end);
    }
    return true;
}

}  // namespace

bool WordDictionary::wordsContaining(std::u16string_view term, const std::string* narrowTerm, std::size_t most,
                                     std::vector<Match>& out) const {
    out.clear();
    const SubstringFinder<char16_t> wideFinder(term);
    const SubstringFinder<char> narrowFinder(narrowTerm ? std::string_view(*narrowTerm) : std::string_view());
    for (const Shard& shard : shards_) {
        std::lock_guard lock(shard.mutex);
        // Without a narrow term the narrow text is skipped, since no word there can hold a unit
        // above U+00FF. The wide text is searched in either case: a word with one wide unit can
        // contain a narrow term too. On false, out keeps a partial, unsorted list.
        if (narrowTerm && !collect(std::string_view(shard.narrow), shard.narrowOrder, shard.entries, narrowFinder, most, out)) {
            return false;
        }
        if (!collect(std::u16string_view(shard.wide), shard.wideOrder, shard.entries, wideFinder, most, out)) return false;
    }
    std::sort(out.begin(), out.end(), [](const Match& a, const Match& b) { return a.key < b.key; });
    return true;
}

std::size_t WordDictionary::wordCount() const {
    std::size_t count = 0;
    for (const Shard& shard : shards_) {
        std::lock_guard lock(shard.mutex);
        count += shard.entries.size() - shard.unheld;
    }
    return count;
}

std::size_t WordDictionary::bytesHeld() const {
    std::size_t bytes = sizeof(*this);
    for (const Shard& shard : shards_) {
        std::lock_guard lock(shard.mutex);
        // An estimate: the index is counted as key, id and two pointers per element, plus one
        // pointer per bucket.
        bytes += shard.entries.capacity() * sizeof(Entry) + shard.narrow.capacity() + 2 * shard.wide.capacity() +
                 4 * (shard.narrowOrder.capacity() + shard.wideOrder.capacity()) +
                 shard.index.size() * (sizeof(std::uint64_t) + sizeof(std::uint32_t) + 2 * sizeof(void*)) +
                 shard.index.bucket_count() * sizeof(void*);
    }
    return bytes;
}

}  // namespace inkslate
