/*
 * Converts HTML into attributed text made of paragraphs that each end in a newline. read parses
 * with gumbo and hands the tree to a Builder, which walks it depth first; style and context are
 * copied from parent to child, so what an element sets ends with it. The paragraph in progress,
 * the list counters and a marker waiting for its item's text are shared by the whole walk. Block
 * elements end the open paragraph on entry and on leaving, and the next content starts a new one.
 */
#include "core/import/HtmlReader.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "core/import/ImportedText.h"
#include "platform/Utf.h"

namespace inkslate::HtmlReader {

namespace {

// The character style in force at a point of the tree. attributesOf writes only what differs from
// these defaults, so plain text carries no attributes.
struct Style {
    bool bold = false;
    bool italic = false;
    bool fixedPitch = false;
    std::int64_t underline = 0;
    std::int64_t strikethrough = 0;
    std::optional<ImportedText::Rgba> background;
    std::optional<Url> link;
};

// What a paragraph, rather than its characters, inherits from the elements around it. Builder
// copies lists and headerLevel when a paragraph starts, but looks at preformatted for each text
// node.
struct Context {
    std::vector<std::string> lists;  // marker formats, outermost first
    std::int64_t headerLevel = 0;
    bool preformatted = false;
};

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string trimmed(std::string_view text) {
    std::size_t start = 0, end = text.size();
    while (start < end && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(start, end - start));
}

// Expects lower case, as applyInlineStyle passes it. The search is by substring over the whole
// font list, so "courier new, serif" matches through "courier", and a fixed-pitch name counts even
// as a fallback.
bool isMonospaceFamily(const std::string& family) {
    for (const char* name : {"monospace", "courier", "menlo", "monaco", "consolas", "mono", "code"}) {
        if (family.find(name) != std::string::npos) return true;
    }
    return false;
}

// Applies declarations left to right on top of the style passed in, so a later one wins and
// properties not handled here leave the inherited values. In "font-weight: 700; color" the first
// part sets bold and the second, having no colon, is skipped.
void applyInlineStyle(const std::string& css, Style& style) {
    std::size_t start = 0;
    while (start < css.size()) {
        std::size_t end = css.find(';', start);
        if (end == std::string::npos) end = css.size();
        std::string declaration = css.substr(start, end - start);
        start = end + 1;
        std::size_t colon = declaration.find(':');
        if (colon == std::string::npos) continue;
        std::string property = lowered(trimmed(declaration.substr(0, colon)));
        std::string value = lowered(trimmed(declaration.substr(colon + 1)));
        if (property == "font-weight") {
            // std::atoi gives 0 for a word, so "normal" clears bold, even when it came from a
            // surrounding element or the tag itself.
            int weight = std::atoi(value.c_str());
            style.bold = value == "bold" || value == "bolder" || weight >= 600;
        } else if (property == "font-style") {
            style.italic = value.starts_with("italic") || value.starts_with("oblique");
        } else if (property == "text-decoration" || property == "text-decoration-line") {
            // none is handled first, and a line that is not named keeps its state: "underline"
            // inside struck-through text gives both.
            if (value.find("none") != std::string::npos) style.underline = style.strikethrough = 0;
            if (value.find("underline") != std::string::npos) style.underline = 1;
            if (value.find("line-through") != std::string::npos) style.strikethrough = 1;
        } else if (property == "background-color" || property == "background") {
            if (auto colour = ImportedText::Rgba::fromCss(value)) {
                style.background = colour;
            } else if (property == "background") {
                // The shorthand: the first part that reads as a colour.
                std::size_t from = 0;
                while (from < value.size()) {
                    std::size_t space = value.find(' ', from);
                    if (space == std::string::npos) space = value.size();
                    if (auto part = ImportedText::Rgba::fromCss(value.substr(from, space - from))) {
                        style.background = part;
                        break;
                    }
                    from = space + 1;
                }
            }
        } else if (property == "font-family") {
            style.fixedPitch = isMonospaceFamily(value);
        }
    }
}

// Picks the marker format in rising precedence: the tag's default, the type attribute, then the
// style attribute.
std::string listFormat(const GumboElement& element, bool ordered) {
    std::string format = ordered ? "{decimal}" : "{disc}";
    if (const GumboAttribute* type = gumbo_get_attribute(&element.attributes, "type")) {
        std::string value = type->value;
        if (value == "a") format = "{lower-alpha}";
        if (value == "A") format = "{upper-alpha}";
        if (value == "i") format = "{lower-roman}";
        if (value == "I") format = "{upper-roman}";
        if (lowered(value) == "circle") format = "{circle}";
        if (lowered(value) == "square") format = "{square}";
    }
    if (const GumboAttribute* css = gumbo_get_attribute(&element.attributes, "style")) {
        std::string value = lowered(css->value);
        std::size_t at = value.find("list-style-type:");
        if (at == std::string::npos) at = value.find("list-style:");
        if (at != std::string::npos) {
            // Takes the first word after the colon: "list-style: square inside" leaves "square
            // inside" in rest and gives {square}. The word is not checked against a known set.
            std::string rest = trimmed(value.substr(value.find(':', at) + 1));
            std::string word = rest.substr(0, rest.find_first_of("; "));
            if (!word.empty()) format = "{" + word + "}";
        }
    }
    return format;
}

// Tags that bound a paragraph. The tags isList accepts are all among them, so text before a list
// is closed before the list's own format is added.
bool isBlock(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER: case GUMBO_TAG_DD: case GUMBO_TAG_DETAILS: case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER: case GUMBO_TAG_FORM: case GUMBO_TAG_H1: case GUMBO_TAG_H2:
    case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP: case GUMBO_TAG_HR: case GUMBO_TAG_LI: case GUMBO_TAG_MAIN: case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV: case GUMBO_TAG_OL: case GUMBO_TAG_P: case GUMBO_TAG_PRE: case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY: case GUMBO_TAG_TABLE: case GUMBO_TAG_TBODY: case GUMBO_TAG_THEAD: case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR: case GUMBO_TAG_TD: case GUMBO_TAG_TH: case GUMBO_TAG_UL: case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_BODY: case GUMBO_TAG_HTML:
        return true;
    default:
        return false;
    }
}

bool isSkipped(GumboTag tag) {
    return tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TITLE ||
           tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_NOSCRIPT || tag == GUMBO_TAG_IFRAME ||
           tag == GUMBO_TAG_OBJECT || tag == GUMBO_TAG_SELECT || tag == GUMBO_TAG_TEXTAREA;
}

class Builder {
public:
    // Closes a paragraph that text outside a block may have left open. out_ is moved away, so call
    // this once, after visit.
    AttributedString result() {
        endParagraph();
        return std::move(out_);
    }

    // Walks the tree with a stack of its own: pasted HTML may nest elements without limit.
    void visit(const GumboNode* root) {
        std::vector<Frame> stack;
        enter(root, Style{}, Context{}, stack);
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next < frame.children->length) {
                const auto* child = static_cast<const GumboNode*>(frame.children->data[frame.next++]);
                // These are copies because enter may push onto stack and so move the frame they
                // come from.
                Style style = frame.style;
                Context context = frame.context;
                enter(child, style, context, stack);
                continue;
            }
            GumboTag tag = frame.tag;
            stack.pop_back();
            leaveElement(tag);
        }
    }

private:
    // An element whose children are being visited.
    struct Frame {
        const GumboVector* children;
        unsigned next;
        Style style;
        Context context;
        GumboTag tag;
    };

    void enter(const GumboNode* node, const Style& style, const Context& context, std::vector<Frame>& stack) {
        switch (node->type) {
        case GUMBO_NODE_DOCUMENT:
            stack.push_back({&node->v.document.children, 0, style, context, GUMBO_TAG_UNKNOWN});
            return;
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            appendText(node->v.text.text, style, context);
            return;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            enterElement(node->v.element, style, context, stack);
            return;
        default:
            return;
        }
    }

    // Opens an element: applies its style, writes what it stands for, and pushes a frame for
    // its children.
    void enterElement(const GumboElement& element, Style style, Context context, std::vector<Frame>& stack) {
        GumboTag tag = element.tag;
        if (isSkipped(tag)) return;
        switch (tag) {
        case GUMBO_TAG_B: case GUMBO_TAG_STRONG: style.bold = true; break;
        case GUMBO_TAG_I: case GUMBO_TAG_EM: case GUMBO_TAG_CITE: case GUMBO_TAG_VAR: case GUMBO_TAG_DFN:
            style.italic = true;
            break;
        case GUMBO_TAG_U: case GUMBO_TAG_INS: style.underline = 1; break;
        case GUMBO_TAG_S: case GUMBO_TAG_STRIKE: case GUMBO_TAG_DEL: style.strikethrough = 1; break;
        case GUMBO_TAG_CODE: case GUMBO_TAG_TT: case GUMBO_TAG_KBD: case GUMBO_TAG_SAMP: style.fixedPitch = true; break;
        case GUMBO_TAG_PRE:
            style.fixedPitch = true;
            context.preformatted = true;
            break;
        case GUMBO_TAG_MARK: style.background = ImportedText::Rgba{1, 1, 0, 1}; break;
        case GUMBO_TAG_A:
            if (const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href")) {
                style.link = Url::parse(trimmed(href->value));
            }
            break;
        case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
            style.bold = true;
            // The six heading tags follow one another in gumbo's enum, so h3 gives 3.
            context.headerLevel = tag - GUMBO_TAG_H1 + 1;
            break;
        default:
            break;
        }
        // This comes after the switch so that the style attribute overrides what the tag itself
        // set.
        if (const GumboAttribute* css = gumbo_get_attribute(&element.attributes, "style")) {
            applyInlineStyle(css->value, style);
        }

        if (tag == GUMBO_TAG_BR) {
            // A line separator breaks the line without ending the paragraph. Returning here pushes
            // no frame, so leaveElement is not called for this tag.
            appendRaw(u"\u2028", style, context);
            return;
        }
        if (tag == GUMBO_TAG_IMG) {
            appendRaw(u"\uFFFC", style, context);
            return;
        }
        if (isBlock(tag)) endParagraph();
        if (isList(tag)) {
            context.lists.push_back(listFormat(element, tag == GUMBO_TAG_OL));
            // There is one counter for each list around the current node, in step with
            // context.lists; leaveElement takes it off again.
            counters_.push_back(0);
            // A marker still waiting from an outer item is dropped, or it would appear before text
            // that stands directly in this list.
            pendingMarker_.clear();
        }
        if (tag == GUMBO_TAG_LI && !context.lists.empty()) {
            int number = ++counters_.back();
            bool ordered = context.lists.back().find("decimal") != std::string::npos;
            // The marker waits for the item's first content, so a p directly inside the li does
            // not part it from its text. The second item of a {decimal} list gets a tab, "2." and
            // another tab.
            pendingMarker_ = ordered ? u"\t" + utf16(std::to_string(number)) + u".\t" : u"\t\u2022\t";
        }
        stack.push_back({&element.children, 0, std::move(style), std::move(context), tag});
    }

    // Runs once for each frame popped, which keeps counters_ balanced. Ending the paragraph here
    // makes text that follows a block start afresh, even when no other block opens.
    void leaveElement(GumboTag tag) {
        if (isBlock(tag)) endParagraph();
        if (isList(tag)) counters_.pop_back();
    }

    static bool isList(GumboTag tag) {
        return tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL || tag == GUMBO_TAG_MENU || tag == GUMBO_TAG_DIR;
    }

    Attributes attributesOf(const Style& style) const {
        Attributes attributes;
        if (style.bold) attributes[ImportedText::bold] = true;
        if (style.italic) attributes[ImportedText::italic] = true;
        if (style.fixedPitch) attributes[ImportedText::fixedPitch] = true;
        if (style.underline) attributes[ImportedText::underline] = style.underline;
        if (style.strikethrough) attributes[ImportedText::strikethrough] = style.strikethrough;
        if (style.background) attributes[ImportedText::background] = style.background->text();
        if (style.link) attributes[linkAttributeKey] = *style.link;
        return attributes;
    }

    // The first content of a paragraph fixes its lists and header level; later text in the same
    // paragraph does not change them. The marker goes in without character attributes, so an
    // item's bold or link does not reach it.
    void startParagraphIfNeeded(const Context& context) {
        if (started_) return;
        started_ = true;
        lists_ = context.lists;
        headerLevel_ = context.headerLevel;
        if (!pendingMarker_.empty() && !lists_.empty()) paragraph_.append(pendingMarker_, {});
        pendingMarker_.clear();
    }

    // lastWasSpace_ is cleared for whatever is written here, so a preformatted space at the end of
    // a paragraph is not taken for a collapsed one and removed.
    void appendRaw(std::u16string_view text, const Style& style, const Context& context) {
        startParagraphIfNeeded(context);
        paragraph_.append(text, attributesOf(style));
        lastWasSpace_ = false;
    }

    void appendText(const char* utf8Text, const Style& style, const Context& context) {
        std::u16string text = utf16(utf8Text);
        if (context.preformatted) {
            std::size_t start = 0;
            // i runs one past the last character so that the final piece is written too. Text of
            // "a", two newlines and "b" gives the paragraph "a", an empty paragraph, and "b" left
            // open for a later block to end.
            for (std::size_t i = 0; i <= text.size(); ++i) {
                if (i == text.size() || text[i] == u'\n') {
                    if (i > start) appendRaw(std::u16string_view(text).substr(start, i - start), style, context);
                    if (i < text.size()) {
                        // Without this start an empty line would vanish, as endParagraph ignores a
                        // paragraph that has not started.
                        startParagraphIfNeeded(context);
                        endParagraph();
                    }
                    start = i + 1;
                }
            }
            return;
        }
        // Collapse runs of HTML white space to one space; none at the start of a paragraph.
        std::u16string collapsed;
        for (char16_t c : text) {
            bool space = c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
            if (space) {
                // lastWasSpace_ carries over from earlier text nodes, so "a " followed by " b" in
                // another element gives "a b".
                if (lastWasSpace_ || (!started_ && collapsed.empty()) ||
                    (started_ && paragraph_.empty() && collapsed.empty())) {
                    continue;
                }
                collapsed.push_back(u' ');
                lastWasSpace_ = true;
            } else {
                collapsed.push_back(c);
                lastWasSpace_ = false;
            }
        }
        // White space that collapses to nothing starts no paragraph, so indentation between block
        // tags leaves no trace.
        if (collapsed.empty()) return;
        // appendRaw clears the flag, so it is put back for the next text node and for
        // endParagraph.
        bool endsWithSpace = lastWasSpace_;
        appendRaw(collapsed, style, context);
        lastWasSpace_ = endsWithSpace;
    }

    void endParagraph() {
        // Nested blocks that end together call this several times; only the first call finds a
        // paragraph, so no empty ones appear.
        if (!started_) return;
        // A paragraph's trailing collapsed space is not part of it.
        if (!paragraph_.empty() && paragraph_.string().back() == u' ' && lastWasSpace_) {
            paragraph_.deleteCharacters({paragraph_.length() - 1, 1});
        }
        Attributes trailing;
        // The newline takes the attributes of the last character, so that character's style runs
        // to the paragraph's end.
        if (!paragraph_.empty()) trailing = paragraph_.attributes(paragraph_.length() - 1);
        paragraph_.append(u"\n", trailing);
        Attributes paragraphStyle;
        if (!lists_.empty()) {
            std::string joined;
            // Formats are joined outermost first, with newlines between them: a numbered list
            // inside a bulleted one gives "{disc}", a newline and "{decimal}".
            for (const std::string& format : lists_) joined += (joined.empty() ? "" : "\n") + format;
            paragraphStyle[ImportedText::textLists] = joined;
        }
        if (headerLevel_ > 0) paragraphStyle[ImportedText::headerLevel] = headerLevel_;
        if (!paragraphStyle.empty()) paragraph_.addAttributes(paragraphStyle, {0, paragraph_.length()});
        out_.append(paragraph_);
        paragraph_ = AttributedString();
        started_ = false;
        lastWasSpace_ = false;
    }

    AttributedString out_;
    AttributedString paragraph_;
    bool started_ = false;
    bool lastWasSpace_ = false;
    std::vector<std::string> lists_;
    std::int64_t headerLevel_ = 0;
    std::vector<int> counters_;
    std::u16string pendingMarker_;
};

}  // namespace

AttributedString read(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    // Parse errors are not used, and gumbo copies the open-element stack into every one it
    // records: unclosed elements by the thousand would cost quadratic time.
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    if (!output) return {};
    Builder builder;
    builder.visit(output->document);
    // The tree can go before result is called: the builder holds its own converted text and no
    // pointers into gumbo's memory.
    gumbo_destroy_output(&options, output);
    return builder.result();
}

}  // namespace inkslate::HtmlReader
