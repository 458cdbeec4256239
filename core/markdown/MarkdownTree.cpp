#include "core/markdown/MarkdownTree.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <array>
#include <mutex>

// Exported by the libraries but not declared in their public headers.
extern "C" {
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
int cmark_utf8proc_is_punctuation(int32_t uc);
int cmark_utf8proc_is_space(int32_t uc);
}

namespace inkslate {

namespace {

constexpr std::size_t strikethroughExtension = 1;

cmark_node* raw(void* node) { return static_cast<cmark_node*>(node); }

// Registered once per process; cmark keeps the extensions in a global registry.
const std::array<cmark_syntax_extension*, 3>& extensions() {
    static const std::array<cmark_syntax_extension*, 3> found = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return std::array<cmark_syntax_extension*, 3>{cmark_find_syntax_extension("table"),
                                                      cmark_find_syntax_extension("strikethrough"),
                                                      cmark_find_syntax_extension("tasklist")};
    }();
    return found;
}

// Iterates rather than recurses: nesting in a note's text can be arbitrarily deep.
void appendPlainText(cmark_node* root, std::string& out) {
    cmark_iter* iter = cmark_iter_new(root);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node* node = cmark_iter_get_node(iter);
        cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE || type == CMARK_NODE_HTML_INLINE) {
            if (const char* literal = cmark_node_get_literal(node)) out += literal;
        } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
            out += ' ';
        }
    }
    cmark_iter_free(iter);
}

}  // namespace

void MarkdownTree::Free::operator()(void* node) const { cmark_node_free(raw(node)); }

MarkdownTree MarkdownTree::parse(std::string_view markdown) {
    const auto& found = extensions();
    // cmark's inline parser stops at the characters of one process-wide table, and a parse
    // with the strikethrough extension adds "~" to it when its inlines start and takes it out
    // when they end, so that a parse ending on one thread would take "~" away from a parse
    // still running on another. Only those parses touch the table, and only text holding a
    // "~" needs the extension: such text is parsed one at a time, all other text without it.
    bool tilde = markdown.find('~') != std::string_view::npos;
    static std::mutex tildeParses;
    std::unique_lock<std::mutex> lock(tildeParses, std::defer_lock);
    if (tilde) lock.lock();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (cmark_syntax_extension* extension : found)
        if (extension && (tilde || extension != found[strikethroughExtension]))
            cmark_parser_attach_syntax_extension(parser, extension);
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node* document = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    return MarkdownTree(document);
}

MarkdownTree::Kind MarkdownTree::Node::kind() const {
    cmark_node* node = raw(node_);
    cmark_node_type type = cmark_node_get_type(node);
    switch (type) {
        case CMARK_NODE_DOCUMENT: return Kind::document;
        case CMARK_NODE_PARAGRAPH: return Kind::paragraph;
        case CMARK_NODE_TEXT: return Kind::text;
        case CMARK_NODE_CODE: return Kind::code;
        case CMARK_NODE_EMPH: return Kind::emphasis;
        case CMARK_NODE_STRONG: return Kind::strong;
        case CMARK_NODE_LINK: return Kind::link;
        case CMARK_NODE_IMAGE: return Kind::image;
        case CMARK_NODE_HTML_INLINE: return Kind::htmlInline;
        case CMARK_NODE_SOFTBREAK: return Kind::softBreak;
        case CMARK_NODE_LINEBREAK: return Kind::lineBreak;
        default: break;
    }
    if (type == CMARK_NODE_STRIKETHROUGH) return Kind::strikethrough;
    return (type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE ? Kind::otherInline
                                                                   : Kind::otherBlock;
}

std::string_view MarkdownTree::Node::literal() const {
    const char* literal = cmark_node_get_literal(raw(node_));
    return literal ? std::string_view(literal) : std::string_view();
}

std::string_view MarkdownTree::Node::url() const {
    const char* url = cmark_node_get_url(raw(node_));
    return url ? std::string_view(url) : std::string_view();
}

std::string MarkdownTree::Node::plainText() const {
    std::string out;
    appendPlainText(raw(node_), out);
    return out;
}

MarkdownTree::Node MarkdownTree::Node::firstChild() const {
    return Node(cmark_node_first_child(raw(node_)));
}

MarkdownTree::Node MarkdownTree::Node::next() const { return Node(cmark_node_next(raw(node_))); }

std::size_t MarkdownTree::Node::childCount() const {
    std::size_t count = 0;
    for (cmark_node* child = cmark_node_first_child(raw(node_)); child; child = cmark_node_next(child))
        ++count;
    return count;
}

bool MarkdownTree::isPunctuation(char32_t c) {
    return cmark_utf8proc_is_punctuation(static_cast<int32_t>(c)) != 0;
}

bool MarkdownTree::isWhitespace(char32_t c) {
    return cmark_utf8proc_is_space(static_cast<int32_t>(c)) != 0;
}

}  // namespace inkslate
