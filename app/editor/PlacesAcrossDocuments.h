#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <QString>
#include <QStringView>

#include "app/editor/ParagraphAlignment.h"

class QTextDocument;

namespace inkslate {

// The text of paragraphs first..last of a document, read in one piece, and each paragraph's
// within it.
struct ParagraphTexts {
    QString text;
    std::vector<QStringView> paragraphs;

    ParagraphTexts(const QTextDocument& document, int first, int last);
    ParagraphTexts(const ParagraphTexts&) = delete;
    ParagraphTexts& operator=(const ParagraphTexts&) = delete;
};

// Places of a document found in another that replaced it whole (see ParagraphAlignment), at
// about the cost of the few hundred paragraphs around each place: they are aligned with those
// around where the new text holds the same paragraphs. Only a place not found standing there
// (its paragraph moved far or removed) aligns the whole texts.
class PlacesAcrossDocuments {
public:
    PlacesAcrossDocuments(const QTextDocument& from, const QTextDocument& to);
    ~PlacesAcrossDocuments();
    PlacesAcrossDocuments(const PlacesAcrossDocuments&) = delete;
    PlacesAcrossDocuments& operator=(const PlacesAcrossDocuments&) = delete;

    ParagraphAlignment::Found find(ParagraphAlignment::Place place);

private:
    // Paragraphs of each document from their first, aligned.
    struct Aligned {
        int fromFirst, toFirst;
        ParagraphTexts before, after;
        ParagraphAlignment alignment;
        Aligned(const QTextDocument& from, int fromFirst, int fromLast, const QTextDocument& to, int toFirst, int toLast);
    };
    static ParagraphAlignment::Found find(Aligned& aligned, ParagraphAlignment::Place place);

    const QTextDocument& from_;
    const QTextDocument& to_;
    std::vector<std::unique_ptr<Aligned>> near_;
    std::unique_ptr<Aligned> whole_;
};

}  // namespace inkslate
