#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace inkslate {

// The parse tree of a piece of Markdown, from cmark-gfm with its table, strikethrough and
// task-list extensions attached and smart punctuation off. The only place that sees cmark's
// own types; nodes are light handles that live as long as their tree.
class MarkdownTree {
public:
    class Arena;  // where the nodes live; opaque

    enum class Kind {
        document,
        paragraph,
        otherBlock,
        text,
        code,
        emphasis,
        strong,
        strikethrough,
        link,
        image,
        htmlInline,
        softBreak,
        lineBreak,
        otherInline,
    };

    class Node {
    public:
        Kind kind() const;
        // The literal of a text, code or inline HTML node; empty for the others.
        std::string_view literal() const;
        // The destination of a link or image; empty when it has none.
        std::string_view url() const;
        // The text of the node and its descendants without markup (breaks give a space).
        std::string plainText() const;

        Node firstChild() const;
        Node next() const;
        std::size_t childCount() const;
        explicit operator bool() const { return node_ != nullptr; }

    private:
        friend class MarkdownTree;
        Node(void* node, MarkdownTree::Arena* arena) : node_(node), arena_(arena) {}
        void* node_;
        // Where the tree's memory comes from: reading a literal may allocate.
        MarkdownTree::Arena* arena_;
    };

    // Parses UTF-8 Markdown. Never fails; ill-formed UTF-8 is taken as cmark takes it.
    static MarkdownTree parse(std::string_view markdown);

    Node document() const { return Node(root_, arena_.get()); }

    // Character classes of cmark's delimiter rules: Unicode punctuation, and the white space
    // that decides whether a delimiter run flanks.
    static bool isPunctuation(char32_t c);
    static bool isWhitespace(char32_t c);

    MarkdownTree(MarkdownTree&&) noexcept;
    MarkdownTree& operator=(MarkdownTree&&) noexcept;
    ~MarkdownTree();

private:
    MarkdownTree(std::unique_ptr<Arena> arena, void* root);
    // The nodes live in the arena, which the tree owns; it is freed with the tree, on
    // whatever thread that happens.
    std::unique_ptr<Arena> arena_;
    void* root_ = nullptr;
};

}  // namespace inkslate
