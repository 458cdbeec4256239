/*
 * Rebuilds HTML from the tree gumbo parses instead of editing the source text, so the result holds
 * only tags written here and escaped text. sanitize walks the tree in document order with an
 * explicit stack of frames; isKept and dropsContent decide whether an element is written,
 * unwrapped to its children or left out whole. Each frame carries the closing tag it owes, which
 * keeps the output balanced.
 */
#include "core/feed/ReleaseNotesHtml.h"

#include <gumbo.h>

#include <vector>

namespace inkslate::ReleaseNotesHtml {

namespace {

// Deeper nesting of kept elements adds nothing a reader could see; past it only text is kept.
constexpr std::size_t maxKeptDepth = 32;

bool isKept(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_P: case GUMBO_TAG_UL: case GUMBO_TAG_OL: case GUMBO_TAG_LI: case GUMBO_TAG_H1:
    case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
    case GUMBO_TAG_EM: case GUMBO_TAG_I: case GUMBO_TAG_STRONG: case GUMBO_TAG_B: case GUMBO_TAG_BR:
    case GUMBO_TAG_A:
        return true;
    default:
        return false;
    }
}

// Elements whose content is not text for a reader.
bool dropsContent(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_HEAD: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TITLE: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_IFRAME: case GUMBO_TAG_OBJECT: case GUMBO_TAG_EMBED:
    case GUMBO_TAG_SVG: case GUMBO_TAG_MATH: case GUMBO_TAG_SELECT: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_IMG:
    case GUMBO_TAG_VIDEO: case GUMBO_TAG_AUDIO: case GUMBO_TAG_CANVAS:
        return true;
    default:
        return false;
    }
}

// gumbo has already decoded character references, so an escaped less-than sign in the source
// arrives here as a bare one and must be escaped again, or plain text would turn into markup.
void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
}

// An element whose children are being written, and the closing tag it owes (empty when its
// markup was dropped).
struct Frame {
    const GumboVector* children;
    unsigned next;
    std::string closing;
};

}  // namespace

std::string sanitize(std::string_view html, const std::function<bool(std::string_view address)>& keepLink) {
    GumboOptions options = kGumboDefaultOptions;
    // Parse errors are not used; recording them costs quadratic time on unclosed elements.
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    if (!output) return {};
    std::string out;
    std::size_t keptDepth = 0;
    // A stack of its own: remote HTML may nest elements without limit.
    std::vector<Frame> stack;
    stack.push_back({&output->document->v.document.children, 0, {}});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.children->length) {
            if (!frame.closing.empty()) {
                out += frame.closing;
                // Only frames that owe a closing tag were counted in keptDepth, so only they are
                // taken off again.
                --keptDepth;
            }
            stack.pop_back();
            continue;
        }
        // next moves on before a child is pushed, because push_back may move the frames and leave
        // this reference dangling.
        const auto* node = static_cast<const GumboNode*>(frame.children->data[frame.next++]);
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
            appendEscaped(out, node->v.text.text);
            continue;
        }
        if (node->type != GUMBO_NODE_ELEMENT) continue;
        const GumboElement& element = node->v.element;
        if (dropsContent(element.tag)) continue;
        std::string closing;
        // With 32 kept elements open, a further one loses its tags, but its children are still
        // visited and their text is written.
        if (isKept(element.tag) && keptDepth < maxKeptDepth) {
            const std::string name = gumbo_normalized_tagname(element.tag);
            // A line break has no closing tag and no children, so it needs no frame.
            if (element.tag == GUMBO_TAG_BR) {
                out += "<br>";
                continue;
            }
            if (element.tag != GUMBO_TAG_A) {
                out += "<" + name + ">";
                closing = "</" + name + ">";
            } else if (const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href");
                       href && keepLink(href->value)) {
                // The escaping covers the double quote too, so an address cannot end the attribute
                // early. A link that is refused leaves closing empty, and its text is written
                // without the markup.
                out += "<a href=\"";
                appendEscaped(out, href->value);
                out += "\">";
                closing = "</a>";
            }
        }
        if (!closing.empty()) ++keptDepth;
        stack.push_back({&element.children, 0, std::move(closing)});
    }
    gumbo_destroy_output(&options, output);
    return out;
}

}  // namespace inkslate::ReleaseNotesHtml
