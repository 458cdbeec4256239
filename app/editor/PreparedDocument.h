#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QTextDocument>

#include "platform/AttributedString.h"

class QThread;

namespace inkslate {

// A note's Markdown read into a document of its own on any thread, for a view on the main
// thread to show in place of its text: reading a long note into a document is most of what
// opening it costs, and none of it has to hold up the window. The document is a plain text
// store, as a view's document is before its layout is set: the view adds the layout and the
// images (whose pictures the main thread's cache keeps).
class PreparedDocument {
public:
    // Reads markdown into a new document that then belongs to owner (the view's thread).
    PreparedDocument(std::string markdown, QThread* owner);
    ~PreparedDocument();
    PreparedDocument(const PreparedDocument&) = delete;
    PreparedDocument& operator=(const PreparedDocument&) = delete;

    // The Markdown the document was read from.
    const std::string& markdown() const { return markdown_; }
    // The document, until it is taken.
    const QTextDocument* document() const { return document_.get(); }
    std::unique_ptr<QTextDocument> takeDocument() { return std::move(document_); }
    // Each image character's position and the attributes that stand over it, its attachment
    // still to be made.
    const std::vector<std::pair<int, Attributes>>& images() const { return images_; }

private:
    std::string markdown_;
    std::unique_ptr<QTextDocument> document_;
    std::vector<std::pair<int, Attributes>> images_;
};

}  // namespace inkslate
