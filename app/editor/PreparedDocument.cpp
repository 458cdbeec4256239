/*
 * Feeds the pieces the Markdown codec produces into a fresh QTextDocument through TextStorage,
 * notes on the way where image characters land, and then hands the document to the owner's thread.
 */
#include "app/editor/PreparedDocument.h"

#include <QThread>

#include "app/editor/TextStorage.h"
#include "core/markdown/AttributeKeys.h"
#include "core/markdown/MarkdownCodec.h"

namespace inkslate {

PreparedDocument::PreparedDocument(std::string markdown, QThread* owner)
    : markdown_(std::move(markdown)), document_(std::make_unique<QTextDocument>()) {
    TextStorage storage(*document_);
    // Read as a view loads a note: into an empty document, outside its history, and left
    // unmodified.
    document_->setUndoRedoEnabled(false);
    std::size_t position = 0;
    storage.replaceCharacters({0, 0}, [&](const TextStorage::PieceSink& sink) {
        MarkdownCodec::forEachPiece(markdown_, [&](std::u16string_view text, const Attributes& attributes) {
            if (auto source = attributes.find(std::string_view(ikImageSource));
                source != attributes.end() && std::holds_alternative<std::string>(source->second)) {
                // One entry for each character of the piece: three image characters starting at
                // position 10 are noted at 10, 11 and 12.
                for (std::size_t i = 0; i < text.size(); ++i) images_.emplace_back(static_cast<int>(position + i), attributes);
            }
            position += text.size();
            sink(text, attributes);
        });
    });
    document_->setUndoRedoEnabled(true);
    document_->setModified(false);
    // Comes last: QObject lets an object be pushed only from the thread it lives in, and from here
    // on it belongs to owner's.
    document_->moveToThread(owner);
}

PreparedDocument::~PreparedDocument() = default;

}  // namespace inkslate
