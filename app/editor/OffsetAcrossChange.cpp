/*
 * Maps an offset in one text to the matching offset in a changed copy of it. The shared start and
 * end are cut off first, so an offset in either is answered by arithmetic; only the differing
 * middle becomes UTF-8 and is diffed, and the byte position found there is turned back into UTF-16
 * units.
 */
#include "app/editor/OffsetAcrossChange.h"

#include <algorithm>

#include <QByteArray>
#include <QString>

#include "plait/engine/text_diff/update_text_diff.h"

namespace inkslate {

int offsetAcrossChange(QStringView before, int offset, QStringView after) {
    offset = std::clamp(offset, 0, static_cast<int>(before.size()));
    // Bounds both shared ends so they cannot overlap: for "aa" and "aaa" the prefix is 2, which
    // leaves 0 for the suffix.
    const auto shorter = std::min(before.size(), after.size());
    qsizetype prefix = std::mismatch(before.begin(), before.begin() + shorter, after.begin()).first - before.begin();
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
    // The shared ends never split a surrogate pair.
    if (prefix > 0 && before[prefix - 1].isHighSurrogate()) --prefix;
    if (suffix > 0 && before[before.size() - suffix].isLowSurrogate()) --suffix;
    if (offset <= prefix) return offset;
    // Counted from the end: with "abcd" changed to "abXcd", offset 3 becomes 3 + 5 - 4 = 4.
    if (offset >= before.size() - suffix) return static_cast<int>(offset + after.size() - before.size());

    const QStringView oldMiddle = before.sliced(prefix, before.size() - prefix - suffix);
    const QStringView newMiddle = after.sliced(prefix, after.size() - prefix - suffix);
    if (std::max(oldMiddle.size(), newMiddle.size()) > longestDiffedChange)
        return static_cast<int>(std::min<qsizetype>(offset, after.size()));
    const QByteArray oldBytes = oldMiddle.toUtf8(), newBytes = newMiddle.toUtf8();
    // Edits count UTF-8 bytes, so the place is measured in them too: after one "é" it is 2, not 1.
    const auto at = static_cast<std::size_t>(oldMiddle.first(offset - prefix).toUtf8().size());
    // The edits come left to right in bytes of the old text; shift carries them into the new.
    std::ptrdiff_t shift = 0;
    std::size_t mapped = 0;
    bool inside = false;
    for (const auto& edit : plait::text_diff::text_edits(std::string_view(oldBytes.constData(), oldBytes.size()),
                                                          std::string_view(newBytes.constData(), newBytes.size()))) {
        if (at <= edit.at) break;
        if (at < edit.at + edit.deleted) {
            mapped = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(edit.at) + shift);
            inside = true;
            break;
        }
        // Only edits wholly before the place count: 3 bytes replaced by 5 add 2.
        shift += static_cast<std::ptrdiff_t>(edit.inserted.size()) - static_cast<std::ptrdiff_t>(edit.deleted);
    }
    if (!inside) mapped = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + shift);
    // Edits begin and end between clusters, so the bytes before the place are whole characters.
    return static_cast<int>(prefix + QString::fromUtf8(newBytes.constData(), static_cast<qsizetype>(mapped)).size());
}

}  // namespace inkslate
