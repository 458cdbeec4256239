#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sync/merge/HistoryMerge.h"

using inkslate::HistoryMerge;
using inkslate::Result;
using inkslate::plait::ChangeHash;
using inkslate::plait::Heads;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string textOf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A history of changes in memory: each change has its parents and the text it leaves; a join's
// text is the rule's, as a computer writes it. Hashes are random, as real ones are to the rule.
class Graph final : public HistoryMerge::History {
public:
    explicit Graph(std::mt19937& random) : random_(random) {}

    std::size_t add(std::vector<std::size_t> parents, std::string text) {
        std::array<std::uint8_t, 32> bytes{};
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random_());
        nodes_.push_back({std::move(parents), std::move(text), ChangeHash(bytes)});
        return nodes_.size() - 1;
    }
    // The join of heads: one change whatever computer writes it.
    std::size_t join(const std::set<std::size_t>& heads) {
        if (const auto found = joins_.find(heads); found != joins_.end()) return found->second;
        HistoryMerge rule(*this);
        const auto text = rule.textAt(headsOf(heads));
        EXPECT_TRUE(text.has_value());
        const std::size_t made = add(std::vector<std::size_t>(heads.begin(), heads.end()), text.value_or(""));
        joins_[heads] = made;
        return made;
    }
    // The heads of what either set holds.
    std::set<std::size_t> together(const std::set<std::size_t>& a, const std::set<std::size_t>& b) const {
        std::set<std::size_t> all = a;
        all.insert(b.begin(), b.end());
        return maximal(all);
    }
    const std::string& text(std::size_t node) const { return nodes_[node].text; }
    // Every join made, with the changes it joined in the order the rule takes them, for a failure.
    std::string joins() const {
        std::string described;
        for (const auto& [heads, node] : joins_) {
            std::vector<std::size_t> sides(heads.begin(), heads.end());
            std::ranges::sort(sides, [&](std::size_t x, std::size_t y) { return nodes_[x].hash.bytes() < nodes_[y].hash.bytes(); });
            described += "join " + std::to_string(node) + " of";
            for (const std::size_t side : sides) described += " " + std::to_string(side);
            described += ":\n" + nodes_[node].text;
        }
        return described;
    }

    Result<std::string> textAt(const Heads& heads) override {
        // The rule asks the document for one head's text only.
        EXPECT_EQ(heads.size(), 1u);
        return nodes_[nodeOf(*heads.begin())].text;
    }
    Result<Heads> commonHeads(const Heads& a, const Heads& b) override {
        std::set<std::size_t> inA;
        std::set<std::size_t> inB;
        for (const ChangeHash& head : a) ancestors(nodeOf(head), inA);
        for (const ChangeHash& head : b) ancestors(nodeOf(head), inB);
        std::set<std::size_t> both;
        std::ranges::set_intersection(inA, inB, std::inserter(both, both.end()));
        return headsOf(maximal(both));
    }

private:
    struct Node {
        std::vector<std::size_t> parents;
        std::string text;
        ChangeHash hash;
    };

    std::size_t nodeOf(const ChangeHash& hash) const {
        for (std::size_t at = 0; at < nodes_.size(); ++at) {
            if (nodes_[at].hash == hash) return at;
        }
        ADD_FAILURE() << "no such change";
        return 0;
    }
    Heads headsOf(const std::set<std::size_t>& nodes) const {
        Heads heads;
        for (const std::size_t node : nodes) heads.insert(nodes_[node].hash);
        return heads;
    }
    void ancestors(std::size_t node, std::set<std::size_t>& into) const {
        if (!into.insert(node).second) return;
        for (const std::size_t parent : nodes_[node].parents) ancestors(parent, into);
    }
    std::set<std::size_t> maximal(const std::set<std::size_t>& nodes) const {
        std::set<std::size_t> below;
        for (const std::size_t node : nodes) {
            for (const std::size_t parent : nodes_[node].parents) ancestors(parent, below);
        }
        std::set<std::size_t> heads;
        for (const std::size_t node : nodes) {
            if (!below.contains(node)) heads.insert(node);
        }
        return heads;
    }

    std::mt19937& random_;
    std::vector<Node> nodes_;
    std::map<std::set<std::size_t>, std::size_t> joins_;
};

}  // namespace

// Two to four computers edit one text: lines removed, added, moved and written over. Their
// histories are then joined in random groups and orders (a computer takes in what another holds
// and joins, as a pull does) until all hold one text. Every line some computer added, and every
// line all of them kept (moved or not), is there once; no line is there twice; and two lines
// that every computer holds in one order keep it.
TEST(HistoryMergeTest, JoinsInAnyGroupsKeepEveryLineOnce) {
    for (unsigned seed = 0; seed < 3000; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](std::size_t below) { return static_cast<std::size_t>(random() % below); };
        // Lines of one word of twenty letters: no two are edits of each other, so the merge never
        // mixes two lines' words and every line of the end is one some computer typed.
        auto newLine = [&] {
            static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
            std::string line;
            for (int at = 0; at < 20; ++at) line += letters[pick(sizeof letters - 1)];
            return line;
        };
        Graph graph(random);
        std::vector<std::string> start;
        for (std::size_t count = 2 + pick(16); start.size() < count;) start.push_back(newLine());
        const std::size_t root = graph.add({}, textOf(start));

        const std::size_t computers = 2 + pick(3);
        std::set<std::string> added;
        std::set<std::string> removed;
        std::vector<std::vector<std::string>> edited;
        std::vector<std::set<std::size_t>> heads;
        for (std::size_t computer = 0; computer < computers; ++computer) {
            std::vector<std::string> lines = start;
            for (std::size_t edits = 1 + pick(6); edits > 0; --edits) {
                const std::size_t kind = pick(4);
                if (kind == 0 && !lines.empty()) {  // removed
                    const std::size_t at = pick(lines.size());
                    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
                } else if (kind == 1 && lines.size() > 1) {  // moved
                    const std::size_t from = pick(lines.size());
                    const std::string line = lines[from];
                    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from));
                    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1)), line);
                } else if (kind == 2 && !lines.empty()) {  // written over
                    const std::size_t at = pick(lines.size());
                    lines[at] = newLine();
                } else {  // added
                    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1)), newLine());
                }
            }
            // What the computer added, and what it removed or wrote over, as its text shows.
            for (const std::string& line : lines) {
                if (std::ranges::find(start, line) == start.end()) added.insert(line);
            }
            for (const std::string& line : start) {
                if (std::ranges::find(lines, line) == lines.end()) removed.insert(line);
            }
            edited.push_back(lines);
            heads.push_back({graph.add({root}, textOf(lines))});
        }

        // Computers take in each other's heads in random pairs, joining at once, until one holds
        // everything; then every other takes that in.
        std::string story;
        auto takeIn = [&](std::size_t computer, const std::set<std::size_t>& other) {
            heads[computer] = graph.together(heads[computer], other);
            if (heads[computer].size() > 1) heads[computer] = {graph.join(heads[computer])};
        };
        for (std::size_t steps = pick(2 * computers + 1); steps > 0; --steps) {
            const std::size_t computer = pick(computers);
            const std::size_t other = pick(computers);
            story += std::to_string(computer) + "<" + std::to_string(other) + " ";
            takeIn(computer, heads[other]);
        }
        for (std::size_t computer = 1; computer < computers; ++computer) takeIn(0, heads[computer]);
        for (std::size_t computer = 1; computer < computers; ++computer) takeIn(computer, heads[0]);
        for (std::size_t computer = 1; computer < computers; ++computer) ASSERT_EQ(heads[computer], heads[0]);

        const std::vector<std::string> end = linesOf(graph.text(*heads[0].begin()));
        std::ostringstream context;
        context << "joins: " << story << "\nstart:\n" << textOf(start);
        for (std::size_t computer = 0; computer < computers; ++computer)
            context << "computer " << computer << " (change " << computer + 1 << "):\n" << textOf(edited[computer]);
        context << graph.joins() << "end:\n" << textOf(end);

        std::map<std::string, int> counts;
        for (const std::string& line : end) ++counts[line];
        for (const auto& [line, count] : counts) {
            EXPECT_EQ(count, 1) << line << "\n" << context.str();
            EXPECT_TRUE(added.contains(line) || std::ranges::find(start, line) != start.end()) << line << "\n" << context.str();
        }
        for (const std::string& line : added) EXPECT_EQ(counts[line], 1) << line << "\n" << context.str();
        for (const std::string& line : start) {
            if (!removed.contains(line)) {
                EXPECT_EQ(counts[line], 1) << line << "\n" << context.str();
            }
        }
        // The order every computer agrees on.
        auto at = [](const std::vector<std::string>& lines, const std::string& line) {
            return std::ranges::find(lines, line) - lines.begin();
        };
        for (std::size_t x = 0; x < end.size(); ++x) {
            for (std::size_t y = 0; y < end.size(); ++y) {
                const bool agreed = std::ranges::all_of(edited, [&](const std::vector<std::string>& lines) {
                    const auto atX = at(lines, end[x]);
                    const auto atY = at(lines, end[y]);
                    return atX < static_cast<std::ptrdiff_t>(lines.size()) && atY < static_cast<std::ptrdiff_t>(lines.size()) &&
                           atX < atY;
                });
                if (agreed) {
                    EXPECT_LT(x, y) << end[x] << " before " << end[y] << "\n" << context.str();
                }
            }
        }
        if (HasFailure()) return;
    }
}
