/*
 * Builds a small random list for each seed, lets two writers edit copies of it, merges the texts
 * with either writer first, and compares the result with what the items themselves say should
 * stand. The expected lines come from the List values, not from a second merge of the whole text;
 * only a line both writers changed differently is put to TokenMerge. One generator per seed feeds
 * the base and then both writers, so the order of those calls decides what a seed means. The
 * smallest failing case is kept for the report.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sync/merge/TextMerge.h"
#include "sync/merge/TokenMerge.h"
#include "tests/sync/merge/MergeSeeds.h"

using inkslate::TextMerge;
using inkslate::TokenMerge;
using inkslate::test::MergeSeeds;

namespace {

// `below` must not be zero, as the remainder would be undefined. A plain remainder also gives the
// same lists with each standard library, which std::uniform_int_distribution does not promise.
std::size_t pick(std::mt19937& random, std::size_t below) { return static_cast<std::size_t>(random() % below); }

// baseList casts a number from 0 to 2 to this type, so a kind added here needs that range widened.
enum class ListKind { numbered, checklist, bullets };

// A list item: the word naming it (unique in the note), the words typed at each place after
// its marker, and its box.
struct Item {
    // Edits put words around the name but leave it as it is, so an item can be found by it in all
    // the versions and in the merge.
    std::string name;
    std::vector<std::string> words;  // the item's words, its name among them
    // Shown only in a checklist's lines; the other kinds leave it false.
    bool ticked = false;
};

// A list as its writer keeps it: numbers follow the items' order, as an editor renumbers them.
struct List {
    ListKind kind;
    std::vector<Item> items;

    // A numbered item's line depends on its place: with one item put in above it, "1. buy item0"
    // becomes "2. buy item0", a changed line though nobody reworded it.
    std::string lineOf(std::size_t at) const {
        std::string line;
        switch (kind) {
        case ListKind::numbered: line = std::to_string(at + 1) + ". "; break;
        case ListKind::checklist: line = items[at].ticked ? "- [x] " : "- [ ] "; break;
        case ListKind::bullets: line = "- "; break;
        }
        for (std::size_t word = 0; word < items[at].words.size(); ++word) line += (word == 0 ? "" : " ") + items[at].words[word];
        return line;
    }
    // The heading and the closing line are the same in all versions, so the list has fixed text on
    // both sides even when it is empty.
    std::string text() const {
        std::string text = "# List\n\n";
        for (std::size_t at = 0; at < items.size(); ++at) text += lineOf(at) + "\n";
        return text + "\nThe end.\n";
    }
    // Each item's line, by its name.
    std::map<std::string, std::string> lines() const {
        // A map keyed by name: two items of one name would leave only the later line.
        std::map<std::string, std::string> lines;
        for (std::size_t at = 0; at < items.size(); ++at) lines[items[at].name] = lineOf(at);
        return lines;
    }
};

constexpr const char* nouns[] = {"milk", "eggs", "tea", "bread", "rice", "oven", "bank", "mom", "soil", "bed", "paint", "roof"};

List baseList(std::mt19937& random) {
    // One to eight items, so the base is not empty, though a writer may empty its copy.
    List list{static_cast<ListKind>(pick(random, 3)), {}};
    const std::size_t count = 1 + pick(random, 8);
    for (std::size_t at = 0; at < count; ++at) {
        const std::string name = "item" + std::to_string(at);
        std::vector<std::string> words{"buy", name};
        // Two items may get the same noun, which leaves the name as what tells them apart.
        if (pick(random, 2) == 0) words.push_back(nouns[pick(random, std::size(nouns))]);
        list.items.push_back({name, words, list.kind == ListKind::checklist && pick(random, 3) == 0});
    }
    return list;
}

// One writer's edits: items put in, removed, ticked and reworded (a word typed in).
void edit(List& list, char letter, std::mt19937& random) {
    // New names and typed words share this counter and carry the writer's letter, so no two are
    // equal: writer A may make newA0 and then zA1, writer B newB0.
    std::size_t typed = 0;
    auto fresh = [&] { return std::string("z") + letter + std::to_string(typed++); };
    for (std::size_t edits = 1 + pick(random, 3); edits > 0; --edits) {
        // Choice 3, the tick, is drawn only for a checklist.
        const std::size_t what = pick(random, list.kind == ListKind::checklist ? 4 : 3);
        // An empty list takes a new item whatever was drawn, since the other edits would call pick
        // with zero.
        if (list.items.empty() || what == 0) {
            const std::string name = std::string("new") + letter + std::to_string(typed++);
            list.items.insert(list.items.begin() + static_cast<std::ptrdiff_t>(pick(random, list.items.size() + 1)),
                              Item{name, {"get", name}, false});
        } else if (what == 1) {
            list.items.erase(list.items.begin() + static_cast<std::ptrdiff_t>(pick(random, list.items.size())));
        } else if (what == 2) {
            Item& item = list.items[pick(random, list.items.size())];
            // The place may be before the first word or after the last, but not before the marker,
            // which is not among the words. fresh() draws nothing from the generator, so the order
            // in which the arguments are evaluated does not matter.
            item.words.insert(item.words.begin() + static_cast<std::ptrdiff_t>(pick(random, item.words.size() + 1)), fresh());
        } else {
            Item& item = list.items[pick(random, list.items.size())];
            // Two ticks of one item by the same writer cancel out.
            item.ticked = !item.ticked;
        }
    }
}

// Every line of the merge holding an item's name.
std::vector<std::string> linesNaming(const std::string& merged, const std::string& name) {
    std::vector<std::string> found;
    for (std::size_t at = 0; at < merged.size();) {
        const std::size_t end = merged.find('\n', at);
        const std::string line = merged.substr(at, end - at);
        for (std::size_t word = line.find(name); word != std::string::npos; word = line.find(name, word + 1)) {
            const std::size_t after = word + name.size();
            // The name must stand as a whole word: item1 is not found in "buy item1zA0", so an
            // item whose name was run together with other text counts as missing.
            if ((word == 0 || line[word - 1] == ' ') && (after == line.size() || line[after] == ' ')) {
                found.push_back(line);
                // A line is listed once even if it holds the name twice.
                break;
            }
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return found;
}

// What a careful reader makes of each item, or the first way the merge differs from it.
std::optional<std::string> differenceOf(const List& base, const List& ours, const List& theirs, const std::string& merged) {
    const auto was = base.lines();
    const auto mine = ours.lines();
    const auto other = theirs.lines();
    // The base's names, then those each writer put in. The writers' letters keep the new names
    // apart, so none is listed twice.
    std::vector<std::string> names;
    for (const auto& [name, line] : was) names.push_back(name);
    for (const auto* side : {&mine, &other}) {
        for (const auto& [name, line] : *side) {
            if (!was.contains(name)) names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        const auto in = [&](const std::map<std::string, std::string>& lines) {
            const auto found = lines.find(name);
            return found == lines.end() ? std::optional<std::string>() : std::optional(found->second);
        };
        const auto b = in(was);
        const auto o = in(mine);
        const auto t = in(other);
        // Either of two lines, in any order.
        std::vector<std::vector<std::string>> accepted;
        // Only one side can hold an item the base lacks, and its line must stand as that side
        // wrote it.
        if (!b) {
            accepted = {{o ? *o : *t}};
        } else if (!o || !t) {
            // A removal wins over an unchanged line, and a changed line wins over a removal. A new
            // number is a change too: with "2. buy item1" in the base, "3. buy item1" on one side
            // and no such item on the other, "3. buy item1" must stand.
            const auto kept = o ? o : t;
            accepted = {kept && *kept != *b ? std::vector{*kept} : std::vector<std::string>{}};
        } else if (*o == *b || *o == *t) {
            accepted = {{*t}};
        } else if (*t == *b) {
            // Here only our side changed the line; the branch above took the cases where only
            // theirs did or both wrote the same.
            accepted = {{*o}};
        } else if (const auto words = TokenMerge::merge(*b, *o, *t)) {
            // Both changed the line in different ways: the merge of its words must stand where
            // there is one, otherwise both lines whole.
            accepted = {{*words}};
        } else {
            accepted = {{*o, *t}, {*t, *o}};
        }
        const std::vector<std::string> found = linesNaming(merged, name);
        // The whole list of lines is compared, so a second copy of a right line fails just as a
        // missing one does.
        if (std::ranges::find(accepted, found) == accepted.end()) {
            std::string wanted;
            // Only the first accepted order is named in the message.
            for (const std::string& line : accepted.front()) wanted += "`" + line + "` ";
            std::string got;
            for (const std::string& line : found) got += "`" + line + "` ";
            return name + ": wanted " + (wanted.empty() ? "none " : wanted) + "got " + (got.empty() ? "none" : got);
        }
    }
    // Items every text holds keep the base's order.
    std::vector<std::size_t> order;
    for (std::size_t at = 0; at < merged.size();) {
        const std::size_t end = merged.find('\n', at);
        for (std::size_t item = 0; item < base.items.size(); ++item) {
            const std::string& name = base.items[item].name;
            if (mine.contains(name) && other.contains(name) && linesNaming(merged.substr(at, end - at), name).size() == 1) {
                // An item standing in two versions counts at its first line. The indexes must then
                // rise: 0, 2, 1 means item2 came before item1.
                if (std::ranges::find(order, item) == order.end()) order.push_back(item);
            }
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (!std::ranges::is_sorted(order)) return "items both sides kept stand out of the base's order";
    return std::nullopt;
}

}  // namespace

// Numbered lists, checklists and bullet lists edited on both sides (items put in, removed,
// renumbered, ticked and reworded): every item stands once with every change made to it, or in
// both its versions whole where git's merge of its words conflicts, and beside its neighbours.
TEST(ListMergePropertyTest, EveryItemStandsOnceWithEveryChange) {
    const MergeSeeds seeds = MergeSeeds::fromEnvironment(5000);
    std::size_t failed = 0;
    std::string smallest;
    std::size_t smallestSize = 0;
    for (unsigned seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
        // The seed alone rebuilds the base and both edits, so a reported seed can be run again.
        std::mt19937 random(seed);
        const List base = baseList(random);
        List ours = base;
        List theirs = base;
        edit(ours, 'A', random);
        edit(theirs, 'B', random);
        for (const bool swapped : {false, true}) {
            const std::string merged =
                swapped ? TextMerge::merge(base.text(), theirs.text(), ours.text()) : TextMerge::merge(base.text(), ours.text(), theirs.text());
            // The sides keep their roles here when the merge was swapped, since the expected lines
            // do not depend on which came first.
            const auto difference = differenceOf(base, ours, theirs, merged);
            if (!difference) continue;
            ++failed;
            const std::size_t size = base.text().size() + ours.text().size() + theirs.text().size();
            // An empty text means no failure has been kept yet; after that only a smaller case
            // replaces it.
            if (smallest.empty() || size < smallestSize) {
                smallestSize = size;
                smallest = "seed " + std::to_string(seed) + (swapped ? " swapped" : "") + ": " + *difference + "\nbase:\n" + base.text() +
                           "ours:\n" + ours.text() + "theirs:\n" + theirs.text() + "merged:\n" + merged;
            }
            // One failing direction is enough, so `failed` counts seeds and not merges.
            break;
        }
    }
    std::cout << "lists edited on both sides: " << seeds.count << " seeds, " << failed << " failing\n";
    // Checked once after the loop, so that all seeds run and the smallest failure among them is
    // the one shown.
    EXPECT_EQ(failed, 0u) << "the smallest:\n" << smallest;
}
