#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QStringView>

namespace inkslate {

class LineLikeness;

// Where places in a text's paragraphs stand once the text was changed into another (by another
// computer): in the paragraph they were in, wherever that paragraph now is, before the same word.
// The paragraphs are aligned by their text, not counted: those both texts hold once (followed
// where they moved), then a line diff; among the paragraphs left over, one stands as the new
// paragraph it was edited into, the one most like it by the words they share, nearby or moved.
// Only the paragraphs a place asks about are compared by words, so a long text costs one pass
// over its paragraphs. The paragraphs are views: their texts must outlive the alignment.
class ParagraphAlignment {
public:
    // A place: a paragraph's index and an offset into its text (UTF-16 units).
    struct Place {
        int paragraph = 0;
        int offset = 0;
    };
    // A place found in the new text; stands is false where the paragraph was removed, and the
    // place is then the start of the paragraph that now stands where it stood.
    struct Found {
        Place place;
        bool stands = false;
    };

    ParagraphAlignment(std::vector<QStringView> before, std::vector<QStringView> after);
    ~ParagraphAlignment();
    ParagraphAlignment(const ParagraphAlignment&) = delete;
    ParagraphAlignment& operator=(const ParagraphAlignment&) = delete;

    Found find(Place before);

private:
    // Paragraphs of a stretch that neither text holds in place of the other yet.
    struct Stretch {
        int fromBefore, toBefore, fromAfter, toAfter;
    };
    // The stretch between the paragraphs kept in order around paragraph `at` of before.
    Stretch stretchAround(int at) const;
    // The stretch around paragraph `at` of after.
    Stretch stretchAroundNew(int at) const;
    // The pairs of paragraphs, in order, that are edits of each other, by the most words in
    // common over the stretch (near `at` in a long one).
    std::vector<std::pair<int, int>> editsIn(const Stretch& stretch, int at);
    // A paragraph of after outside `stretch` that paragraph `at` of before was clearly moved and
    // edited into, or -1.
    int movedEditOf(int at, const Stretch& stretch);
    double likeness(int before, int after);
    Found inParagraph(Place place, int paragraph) const;

    std::vector<QStringView> before_, after_;
    // What each paragraph of one text stands as in the other, or -1.
    std::vector<std::int32_t> to_, from_;
    // Paired though out of order (moved): no bound of a stretch.
    std::vector<bool> moved_;
    std::unique_ptr<LineLikeness> likeness_;
    std::vector<const std::vector<std::uint32_t>*> beforeWords_, afterWords_;
};

}  // namespace inkslate
