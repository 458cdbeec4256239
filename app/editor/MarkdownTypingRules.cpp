/*
 * Turns a block prefix typed at the start of a paragraph into that paragraph's block. Matching is
 * pure: all the text from the paragraph's start to the caret must fit a known form, with separate
 * rules for space and Return. The match then passes a filter on the block the caret is in, and
 * only after that is the view changed, inside one performEdit that removes the prefix and sets the
 * block. The answer tells the view's key and input method handlers whether to swallow the space.
 */
#include "app/editor/MarkdownTypingRules.h"

#include <array>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "app/editor/NoteTextView.h"
#include "platform/UnicodeText.h"
#include "platform/Utf.h"

namespace inkslate::MarkdownTypingRules {
namespace {

constexpr std::u16string_view fence = u"```";

// Looks only at the first code point of the character, which must not be empty; ICU's numeric type
// also takes in digits of other scripts and signs such as "½".
bool isNumber(std::u16string_view character) {
    UChar32 scalar = 0;
    std::size_t i = 0;
    U16_NEXT(character.data(), i, character.size(), scalar);
    return u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// One to nine characters that are numbers, then "." or ")".
bool isOrderedPrefix(std::u16string_view prefix) {
    if (prefix.size() < 2 || (prefix.back() != u'.' && prefix.back() != u')')) return false;
    const std::u16string_view digits = prefix.substr(0, prefix.size() - 1);
    const std::vector<std::size_t> bounds = UnicodeText::graphemeBoundaries(digits);
    // The boundaries include both ends, so "12" gives 0, 1 and 2: one entry more than there are
    // characters.
    if (bounds.size() < 2 || bounds.size() - 1 > 9) return false;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        if (!isNumber(digits.substr(bounds[i], bounds[i + 1] - bounds[i]))) return false;
    }
    return true;
}

template <std::size_t N>
bool isOneOf(std::u16string_view prefix, const std::array<std::u16string_view, N>& patterns) {
    for (std::u16string_view pattern : patterns) {
        if (prefix == pattern) return true;
    }
    return false;
}

std::optional<BlockInfo> onSpace(std::u16string_view prefix) {
    if (!prefix.empty() && prefix.size() <= 6 && prefix.find_first_not_of(u'#') == std::u16string_view::npos)
        return BlockInfo(headingBlockType(static_cast<int>(prefix.size())));
    // A lone "-" fires at the first space, so "- [ ]" typed from scratch gets its box in two
    // steps: a bullet first, then "[ ]" inside it, which filtered lets through.
    if (isOneOf<3>(prefix, {u"-", u"*", u"+"})) return BlockInfo(BlockType::bullet);
    if (prefix == u">") return BlockInfo(BlockType::quote);
    if (prefix == fence) return BlockInfo(BlockType::code);
    if (prefix == u"---") return BlockInfo(BlockType::horizontalRule);
    if (isOneOf<6>(prefix, {u"[]", u"[ ]", u"- []", u"- [ ]", u"* [ ]", u"* []"}))
        return BlockInfo(BlockType::checklist);
    if (isOneOf<5>(prefix, {u"[x]", u"[X]", u"- [x]", u"- [X]", u"* [x]"}))
        return BlockInfo(BlockType::checklist, 0, true);
    if (isOrderedPrefix(prefix)) return BlockInfo(BlockType::ordered);
    return std::nullopt;
}

std::optional<BlockInfo> onReturn(std::u16string_view prefix) {
    if (prefix.starts_with(fence)) {
        const std::u16string_view info = prefix.substr(fence.size());
        // A backtick or space after the fence rules it out; "```c++" gives a code block carrying
        // "c++".
        if (info.find_first_of(u"` ") != std::u16string_view::npos) return std::nullopt;
        if (info.empty()) return BlockInfo(BlockType::code);
        return BlockInfo(BlockType::code, 0, false, utf8(info));
    }
    if (isOneOf<3>(prefix, {u"---", u"***", u"___"})) return BlockInfo(BlockType::horizontalRule);
    return std::nullopt;
}

// Rules fire in plain paragraphs; in a bullet item only a check box counts, keeping the depth.
std::optional<BlockInfo> filtered(std::optional<BlockInfo> block, const BlockInfo& current) {
    if (!block) return std::nullopt;
    if (current.type == BlockType::paragraph) return block;
    if (current.type == BlockType::bullet && block->type == BlockType::checklist)
        return BlockInfo(BlockType::checklist, current.depth, block->checked);
    return std::nullopt;
}

}  // namespace

std::optional<BlockInfo> markdownShortcutKind(std::u16string_view prefix, Trigger trigger) {
    return trigger == Trigger::space ? onSpace(prefix) : onReturn(prefix);
}

bool applyMarkdownShortcut(NoteTextView& view, Trigger trigger) {
    const TextRange selection = view.selectedRange();
    if (selection.length > 0) return false;
    TextStorage& storage = view.textStorage();
    const std::size_t start = storage.paragraphRange(selection.location).location;
    // Only the caret's own paragraph is read: a keystroke stays cheap in a long note.
    const std::u16string prefix = storage.string({start, selection.location - start});
    const std::optional<BlockInfo> block =
        filtered(markdownShortcutKind(prefix, trigger), view.currentBlockInfo());
    if (!block) return false;
    const bool rule = block->type == BlockType::horizontalRule;
    const QString name = rule ? QStringLiteral("Horizontal Rule") : QStringLiteral("Format");
    view.performEdit(name, [&] {
        // The prefix goes first: setBlockInfo and completeHorizontalRule both work on the
        // paragraph at the selection, and the caret then stands at its start.
        storage.replaceCharacters({start, prefix.size()}, AttributedString());
        view.setBlockInfo(*block, name);
        // Adds a line break after the rule and moves the caret past it, into a plain paragraph.
        if (rule) view.completeHorizontalRule(*block);
    });
    return true;
}

}  // namespace inkslate::MarkdownTypingRules
