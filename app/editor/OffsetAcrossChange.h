#pragma once

#include <QStringView>

namespace inkslate {

// UTF-16 units, about seven hundred words: the longest changes diffed take a few milliseconds
// at worst (every few letters changed); a diff's cost grows with the square of its length.
inline constexpr int longestDiffedChange = 4 * 1024;

// Where a place offset units into before stands once before was changed into after: among the
// characters both keep, before the same word. The texts are diffed by grapheme clusters (as the
// document engine updates a text), only between what they share at their start and end. A place
// where the text changed stays before the change when it was at its start and goes to the start
// of the new text when it was inside the old one. A differing stretch longer than
// longestDiffedChange on either side is not diffed: the offset stays, as far as after goes.
int offsetAcrossChange(QStringView before, int offset, QStringView after);

}  // namespace inkslate
