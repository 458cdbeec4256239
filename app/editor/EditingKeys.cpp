/*
 * Decides what Return, Backspace, Tab and a click on a check box mean for the block at the caret.
 * The key handlers read the block and selection first, then hand the change to the view, falling
 * back to its plain editing operations where the block needs no special treatment. Return and
 * Backspace share one way out of a nested list: a level up per key press, then a plain paragraph.
 * The check box lookup changes nothing and just answers a position.
 */
#include "app/editor/EditingKeys.h"

#include <QScrollBar>
#include <QTextBlock>

#include "app/editor/MarkdownTypingRules.h"
#include "app/editor/NoteTextView.h"

namespace inkslate::EditingKeys {
namespace {

BlockInfo oneLevelUp(BlockInfo info) {
    info.depth = std::max<std::int64_t>(info.depth - 1, 0);
    return info;
}

bool isHeading(BlockType type) { return headingLevel(type).has_value(); }

}  // namespace

void insertNewline(NoteTextView& view) {
    const BlockInfo info = view.currentBlockInfo();
    TextStorage& storage = view.textStorage();
    const TextRange selection = view.selectedRange();
    const TextRange paragraph = storage.paragraphRange(selection.location);
    // The text's empty last paragraph has length 0; an empty one elsewhere consists of its
    // newline.
    const bool emptyLine =
        paragraph.length == 0 || (paragraph.length == 1 && storage.character(paragraph.location) == u'\n');

    // Shortcuts get the first chance, and a true answer means the key press is used up. With text
    // selected they are skipped.
    if (selection.length == 0 &&
        MarkdownTypingRules::applyMarkdownShortcut(view, MarkdownTypingRules::Trigger::returnKey))
        return;

    if (emptyLine) {
        if (isListItem(info.type) || info.type == BlockType::quote) {
            // On an empty item of depth 2, the first two presses lead to depth 1 and 0, and the
            // third clears the block. No newline is inserted on the way.
            if (info.depth < 1) {
                view.clearBlocks(std::nullopt);
            } else {
                view.updateBlocks({}, true, std::nullopt, oneLevelUp);
            }
            return;
        }
        if (info.type == BlockType::code) {
            const std::size_t next = paragraph.end();
            // An empty line with more code below it is part of the code, so Return adds another
            // line there. Only at the end of the code does it leave the block.
            if (next >= storage.length() || storage.blockInfo(next).type != BlockType::code) {
                view.clearBlocks(std::nullopt);
                return;
            }
        }
    }

    BlockInfo next = info;
    if (isHeading(info.type) || info.type == BlockType::horizontalRule) {
        next = BlockInfo();
    } else if (info.type == BlockType::checklist) {
        next.checked = false;
    }
    view.performEdit(std::nullopt, [&] {
        view.insertPlatformNewline();
        // Other blocks carry on unchanged, so the block is set only where it differs: after a
        // heading or rule the new line is plain, and after a ticked item it is unticked.
        if (next != info) view.setBlockInfo(next, std::nullopt);
    });
}

void deleteBackward(NoteTextView& view) {
    const TextRange selection = view.selectedRange();
    const BlockInfo info = view.currentBlockInfo();
    const bool atStart =
        selection.length == 0 && view.textStorage().paragraphRange(selection.location).location == selection.location;
    // Inside a paragraph's text, or with a selection, Backspace deletes as usual; a plain
    // paragraph has no block format to remove first.
    if (!atStart || info.type == BlockType::paragraph) {
        view.platformDeleteBackward();
        return;
    }
    if (isListItem(info.type) && info.depth >= 1) {
        view.updateBlocks({}, true, std::nullopt, oneLevelUp);
    } else {
        view.clearBlocks(std::nullopt);
    }
}

// False means the caret is not in a list item and nothing was changed, which leaves the key to the
// caller.
bool insertTab(NoteTextView& view) {
    if (!isListItem(view.currentBlockInfo().type)) return false;
    view.indentListItems(QStringLiteral("Indent"));
    return true;
}

bool insertBacktab(NoteTextView& view) {
    if (!isListItem(view.currentBlockInfo().type)) return false;
    view.outdentListItems(QStringLiteral("Outdent"));
    return true;
}

std::optional<std::size_t> checkboxAt(const NoteTextView& view, QPointF point) {
    const BlockLayout& layout = const_cast<NoteTextView&>(view).blockLayout();
    // The layout works in document coordinates, so the scroll offsets are added to the view's
    // point.
    const QPointF q = point + QPointF(view.horizontalScrollBar()->value(), view.verticalScrollBar()->value());
    // The gutter holds no characters, so an exact hit would miss it; a fuzzy one answers with a
    // position near the point.
    const int position = layout.hitTest(q, Qt::FuzzyHit);
    if (position < 0) return std::nullopt;
    const QTextBlock block = view.document()->findBlock(position);
    // The empty last paragraph has no characters, so no check box of its own.
    if (!block.isValid() || (!block.next().isValid() && block.length() == 1)) return std::nullopt;
    const BlockLayoutFragment& fragment = layout.fragment(block);
    if (fragment.block.type != BlockType::checklist) return std::nullopt;
    const QPointF local = q - layout.blockBoundingRect(block).topLeft();
    // The target is the whole gutter of the first line plus 2 pixels around it, not just the
    // 12-pixel box: at depth 0, x runs from -2 to 20.
    if (!fragment.markerRect().adjusted(-2, -2, 2, 2).contains(local)) return std::nullopt;
    return static_cast<std::size_t>(block.position());
}

}  // namespace inkslate::EditingKeys
