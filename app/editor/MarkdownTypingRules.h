#pragma once

#include <optional>
#include <string_view>

#include "core/markdown/BlockInfo.h"

namespace inkslate {

class NoteTextView;

// Typed Markdown block prefixes: the text before the caret in its paragraph, followed by a
// typed space or by Return, becomes the paragraph's block and disappears.
namespace MarkdownTypingRules {

enum class Trigger { space, returnKey };

// The block a whole prefix stands for with that trigger, or none. Pure.
std::optional<BlockInfo> markdownShortcutKind(std::u16string_view prefix, Trigger trigger);
// The rule for the prefix before the caret, filtered by the caret's block; with an empty
// selection only. Answers whether a rule fired (the prefix is then gone, the block set, all
// as one undo step).
bool applyMarkdownShortcut(NoteTextView& view, Trigger trigger);

}  // namespace MarkdownTypingRules

}  // namespace inkslate
