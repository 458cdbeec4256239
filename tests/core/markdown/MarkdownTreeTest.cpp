#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/markdown/MarkdownTree.h"

using namespace inkslate;

namespace {

// A line of count emphasised words and links: its plain text and the destination of its last link.
struct Line {
    std::string markdown;
    std::string plain;
    std::string lastUrl;
};

Line lineOf(int count, int seed) {
    Line line;
    for (int i = 0; i < count; ++i) {
        std::string word = "w" + std::to_string(seed) + "x" + std::to_string(i);
        line.markdown += "*" + word + "* [" + word + "](https://example.com/" + word + ") ";
        line.plain += word + " " + word + " ";
        line.lastUrl = "https://example.com/" + word;
    }
    line.plain.pop_back();
    return line;
}

// Lines of a few nodes, of nodes that fill several blocks of memory, and longer than what
// is parsed in one.
int wordsFor(int i) { return i % 50 == 0 ? 600 : i % 5 == 0 ? 70 : 1 + i % 7; }

std::string lastUrl(const MarkdownTree& tree) {
    std::string url;
    for (auto node = tree.document().firstChild().firstChild(); node; node = node.next())
        if (node.kind() == MarkdownTree::Kind::link) url = node.url();
    return url;
}

}  // namespace

// Trees of every size read the same on several threads at once, and stay whole when another
// thread reads and frees them.
TEST(MarkdownTree, TreesOfAnySizeOnSeveralThreadsAndFreedElsewhere) {
    constexpr int threadCount = 4;
    std::vector<std::vector<MarkdownTree>> handedOver(threadCount);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                Line line = lineOf(wordsFor(i), t * 1000 + i);
                MarkdownTree tree = MarkdownTree::parse(line.markdown);
                if (tree.document().plainText() != line.plain || lastUrl(tree) != line.lastUrl) ++wrong;
                if (i % 10 == 0) handedOver[t].push_back(std::move(tree));
            }
        });
    for (std::thread& thread : threads) thread.join();
    // Each thread's kept trees are read and freed on another thread.
    threads.clear();
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            auto trees = std::move(handedOver[(t + 1) % threadCount]);
            int owner = (t + 1) % threadCount;
            for (std::size_t k = 0; k < trees.size(); ++k) {
                int i = static_cast<int>(k) * 10;
                Line line = lineOf(wordsFor(i), owner * 1000 + i);
                if (trees[k].document().plainText() != line.plain) ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A tree moved into another keeps its nodes; the one it replaces is freed.
TEST(MarkdownTree, MoveKeepsNodes) {
    MarkdownTree tree = MarkdownTree::parse("*one*");
    MarkdownTree other = MarkdownTree::parse("**two** `three`");
    tree = std::move(other);
    EXPECT_EQ(tree.document().plainText(), "two three");
    MarkdownTree moved(std::move(tree));
    EXPECT_EQ(moved.document().firstChild().firstChild().kind(), MarkdownTree::Kind::strong);
}
