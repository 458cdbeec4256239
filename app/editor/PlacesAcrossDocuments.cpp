#include "app/editor/PlacesAcrossDocuments.h"

#include <algorithm>

#include <QHash>
#include <QTextBlock>
#include <QTextDocument>

namespace inkslate {

namespace {

// Paragraphs on each side of a place where the old text's paragraphs are matched by text with
// the new text's: far enough for a few sections around the place and a share that drifted,
// few enough to cost nothing.
constexpr int reach = 256;
// Paragraphs on each side of a place aligned with those around where the new text holds them
// (twice as many there, for a guess a little off): enough to hold a few paragraphs each text
// holds once, and a moved one nearby.
constexpr int alignedReach = 64;

// The paragraph at the same share of a run of `after` paragraphs as `index` is of a run of
// `before`; the same index when the runs are as long (their paragraphs differ in words only).
int correspondingParagraph(int before, int index, int after) {
    index = std::clamp(index, 0, std::max(before - 1, 0));
    if (before == after) return index;
    return std::clamp(static_cast<int>(static_cast<long long>(index) * after / std::max(before, 1)), 0, std::max(after - 1, 0));
}

// The paragraphs first..last of a document (as far as it goes) whose text is not empty: each
// text with its paragraph's index, or -1 when it stands there more than once.
QHash<QString, int> paragraphsByText(const QTextDocument& document, int first, int last) {
    QHash<QString, int> found;
    first = std::max(first, 0);
    for (QTextBlock block = document.findBlockByNumber(first); block.isValid() && block.blockNumber() <= last;
         block = block.next()) {
        const QString text = block.text();
        if (text.isEmpty()) continue;
        const auto at = found.find(text);
        if (at == found.end()) {
            found.insert(text, block.blockNumber());
        } else {
            *at = -1;
        }
    }
    return found;
}

// The paragraph of `to` that stands where paragraph `index` of `from` stood: the same index
// when both have as many paragraphs; else as far from the nearest paragraph that both texts
// hold once around the place as it was from it, so that paragraphs added or removed away from
// the place move nothing; else the same share of the text.
int correspondingParagraph(const QTextDocument& from, int index, const QTextDocument& to) {
    const int before = from.blockCount(), after = to.blockCount();
    index = std::clamp(index, 0, before - 1);
    if (before == after) return index;
    const int guess = correspondingParagraph(before, index, after);
    const QHash<QString, int> mine = paragraphsByText(from, index - reach, index + reach);
    const QHash<QString, int> theirs = paragraphsByText(to, guess - 2 * reach, guess + 2 * reach);
    QTextBlock above = from.findBlockByNumber(index), below = above.next();
    for (int distance = 0; distance <= reach && (above.isValid() || below.isValid()); ++distance) {
        for (QTextBlock* side : {&above, &below}) {
            if (!side->isValid()) continue;
            const int anchor = side->blockNumber();
            const QString text = side->text();
            *side = side == &above ? side->previous() : side->next();
            if (mine.value(text, -1) != anchor) continue;
            if (const int match = theirs.value(text, -1); match >= 0) return std::clamp(match + index - anchor, 0, after - 1);
        }
    }
    return guess;
}

}  // namespace

ParagraphTexts::ParagraphTexts(const QTextDocument& document, int first, int last) {
    const auto count = static_cast<std::size_t>(std::max(last - first + 1, 0));
    paragraphs.reserve(count);
    // A whole document in one piece, its paragraphs parted by the paragraph separator (a line
    // break within one is another character).
    if (first == 0 && last == document.blockCount() - 1) {
        text = document.toRawText();
        for (const QStringView paragraph : QStringView(text).tokenize(QChar(QChar::ParagraphSeparator))) {
            if (paragraphs.size() == count) break;
            paragraphs.push_back(paragraph);
        }
        if (paragraphs.size() == count) return;
        text.clear();
        paragraphs.clear();
    }
    // Paragraph by paragraph: a cursor would lay out what it is put into.
    std::vector<qsizetype> ends;
    ends.reserve(count);
    for (QTextBlock block = document.findBlockByNumber(first); block.isValid() && block.blockNumber() <= last;
         block = block.next()) {
        text += block.text();
        ends.push_back(text.size());
    }
    for (qsizetype start = 0; const qsizetype end : ends) {
        paragraphs.push_back(QStringView(text).sliced(start, end - start));
        start = end;
    }
}

PlacesAcrossDocuments::Aligned::Aligned(const QTextDocument& from, int fromFirst, int fromLast, const QTextDocument& to, int toFirst,
                                        int toLast)
    : fromFirst(fromFirst),
      toFirst(toFirst),
      before(from, fromFirst, fromLast),
      after(to, toFirst, toLast),
      alignment(before.paragraphs, after.paragraphs) {}

PlacesAcrossDocuments::PlacesAcrossDocuments(const QTextDocument& from, const QTextDocument& to) : from_(from), to_(to) {}

PlacesAcrossDocuments::~PlacesAcrossDocuments() = default;

ParagraphAlignment::Found PlacesAcrossDocuments::find(Aligned& aligned, ParagraphAlignment::Place place) {
    ParagraphAlignment::Found found = aligned.alignment.find({place.paragraph - aligned.fromFirst, place.offset});
    found.place.paragraph += aligned.toFirst;
    return found;
}

ParagraphAlignment::Found PlacesAcrossDocuments::find(ParagraphAlignment::Place place) {
    const int fromCount = from_.blockCount(), toCount = to_.blockCount();
    place.paragraph = std::clamp(place.paragraph, 0, fromCount - 1);
    const int at = place.paragraph;
    // Well inside the paragraphs aligned, or as far as the text goes.
    const auto inside = [](int index, int first, int count, int total) {
        return (index >= first + alignedReach / 2 || first == 0) &&
               (index < first + count - alignedReach / 2 || first + count == total);
    };
    Aligned* aligned = nullptr;
    for (const auto& window : near_) {
        if (inside(at, window->fromFirst, static_cast<int>(window->before.paragraphs.size()), fromCount)) aligned = window.get();
    }
    if (!aligned) {
        const int guess = correspondingParagraph(from_, at, to_);
        near_.push_back(std::make_unique<Aligned>(from_, std::max(at - alignedReach, 0),
                                                  std::min(at + alignedReach, fromCount - 1), to_,
                                                  std::max(guess - 2 * alignedReach, 0),
                                                  std::min(guess + 2 * alignedReach, toCount - 1)));
        aligned = near_.back().get();
    }
    const ParagraphAlignment::Found found = find(*aligned, place);
    if (found.stands &&
        inside(found.place.paragraph, aligned->toFirst, static_cast<int>(aligned->after.paragraphs.size()), toCount))
        return found;
    if (!whole_)
        whole_ = std::make_unique<Aligned>(from_, 0, fromCount - 1, to_, 0, toCount - 1);
    return find(*whole_, place);
}

}  // namespace inkslate
