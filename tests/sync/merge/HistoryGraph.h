#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "plait/document.h"
#include "sync/merge/HistoryMerge.h"
#include "tests/sync/merge/CleanLineMerge.h"

namespace inkslate::test {

// A history of changes in memory: each change has its parents and the text it leaves; a join's
// text is the rule's, as a computer writes it. Hashes are random, as real ones are to the rule.
// Where the rule asks for the text at several heads, the changes are written into one document
// (by a few writers, as computers write), whose merge of characters answers.
class HistoryGraph final : public HistoryMerge::History {
public:
    explicit HistoryGraph(std::mt19937& random) : random_(random) {}

    std::size_t add(std::vector<std::size_t> parents, std::string text) {
        std::array<std::uint8_t, 32> bytes{};
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random_());
        nodes_.push_back({std::move(parents), std::move(text), plait::ChangeHash(bytes), {}, writerOf(parents, bytes)});
        byHash_[bytes] = nodes_.size() - 1;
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
    // One merge of two texts a join made (in the rule's order, from the text where the two
    // parted): git's line merge of them (CleanLineMerge), the texts it merged and the heads each
    // stands for.
    struct GitMerge {
        CleanLineMerge git;
        std::string sides[2];
        std::set<std::size_t> heads[2];
    };
    std::vector<GitMerge> gitMerges() {
        std::vector<GitMerge> merges;
        for (const auto& [heads, node] : joins_) {
            const std::vector<plait::ChangeHash> sides = HistoryMerge::inHashOrder(headsOf(heads));
            plait::Heads joined{sides.front()};
            std::set<std::size_t> joinedNodes{nodeOf(sides.front())};
            for (std::size_t at = 1; at < sides.size(); ++at) {
                HistoryMerge rule(*this);
                const std::size_t side = nodeOf(sides[at]);
                const std::string base = rule.textAt(commonHeads(joined, {sides[at]}).value()).value();
                const std::string merged = rule.textAt(joined).value();
                merges.push_back({CleanLineMerge::of(base, nodes_[side].text, merged), {nodes_[side].text, merged}, {{side}, joinedNodes}});
                joined.insert(sides[at]);
                joinedNodes.insert(side);
            }
        }
        return merges;
    }
    // Whether a change is among the heads or their ancestors.
    bool includes(const std::set<std::size_t>& heads, std::size_t change) const {
        std::set<std::size_t> all;
        for (const std::size_t head : heads) ancestors(head, all);
        return all.contains(change);
    }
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

    Result<std::string> textAt(const plait::Heads& heads) override {
        // The rule asks the document for one head's text, or for none's (histories that share
        // nothing), which is the empty text.
        if (heads.empty()) return std::string{};
        if (heads.size() == 1) return nodes_[nodeOf(*heads.begin())].text;
        plait::Heads written;
        for (const plait::ChangeHash& head : heads) written.insert(writtenAs(nodeOf(head)));
        auto text = doc_->textAt(text_, written);
        EXPECT_TRUE(text.has_value());
        return text.value_or("");
    }
    Result<plait::Heads> commonHeads(const plait::Heads& a, const plait::Heads& b) override {
        std::set<std::size_t> inA;
        std::set<std::size_t> inB;
        for (const plait::ChangeHash& head : a) ancestors(nodeOf(head), inA);
        for (const plait::ChangeHash& head : b) ancestors(nodeOf(head), inB);
        std::set<std::size_t> both;
        std::ranges::set_intersection(inA, inB, std::inserter(both, both.end()));
        return headsOf(maximal(both));
    }
    Result<plait::Heads> parentsOf(const plait::ChangeHash& change) override {
        const std::vector<std::size_t>& parents = nodes_[nodeOf(change)].parents;
        return headsOf(std::set<std::size_t>(parents.begin(), parents.end()));
    }

private:
    struct Node {
        std::vector<std::size_t> parents;
        std::string text;
        plait::ChangeHash hash;
        std::optional<plait::ChangeHash> written;  // in the document
        std::size_t writer;
    };

    // The change's hash in the document, written there (after its parents) when first asked.
    plait::ChangeHash writtenAs(std::size_t node) {
        if (nodes_[node].written) return *nodes_[node].written;
        plait::Heads on = seed_;
        if (!nodes_[node].parents.empty()) on.clear();
        for (const std::size_t parent : nodes_[node].parents) on.insert(writtenAs(parent));
        auto fork = doc_->forkAt(on).value();
        fork->setActor(writers_[nodes_[node].writer].first);
        EXPECT_TRUE(fork->updateText(text_, nodes_[node].text).has_value());
        const plait::ChangeHash hash = fork->emptyChange(std::nullopt, {});
        EXPECT_TRUE(doc_->merge(*fork).has_value());
        nodes_[node].written = hash;
        return hash;
    }

    // A writer whose last change the node's history holds (so its changes stay one line, as a
    // computer's do), else a new one named after the node's hash: a few writers, as computers
    // have, where one per change would cost the document more than the merges it serves.
    // Chosen as the change is made, so the document holds the same history however it is asked.
    std::size_t writerOf(const std::vector<std::size_t>& parents, const std::array<std::uint8_t, 32>& hash) {
        std::set<std::size_t> below;
        for (const std::size_t parent : parents) ancestors(parent, below);
        for (std::size_t writer = 0; writer < writers_.size(); ++writer) {
            if (below.contains(writers_[writer].second)) {
                writers_[writer].second = nodes_.size();
                return writer;
            }
        }
        std::array<std::uint8_t, 16> bytes{};
        std::copy_n(hash.begin(), bytes.size(), bytes.begin());
        writers_.emplace_back(plait::ActorId(bytes), nodes_.size());
        return writers_.size() - 1;
    }

    std::size_t nodeOf(const plait::ChangeHash& hash) const {
        if (const auto found = byHash_.find(hash.bytes()); found != byHash_.end()) return found->second;
        ADD_FAILURE() << "no such change";
        return 0;
    }
    plait::Heads headsOf(const std::set<std::size_t>& nodes) const {
        plait::Heads heads;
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
    std::shared_ptr<plait::Document> doc_ = std::make_shared<plait::Document>();
    plait::ObjId text_ = doc_->putObject(plait::ObjId::ROOT(), "text", plait::ObjType::Text).value();
    plait::Heads seed_{doc_->emptyChange(std::nullopt, {})};
    std::vector<Node> nodes_;
    std::map<std::array<std::uint8_t, 32>, std::size_t> byHash_;
    std::vector<std::pair<plait::ActorId, std::size_t>> writers_;  // each with the last change it made
    std::map<std::set<std::size_t>, std::size_t> joins_;
};


}  // namespace inkslate::test
