#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "plait/document.h"
#include "plait/heads.h"
#include "plait/obj_id.h"

namespace inkslate {

// The document of one note: its root holds the text object "text" with the note's Markdown.
class NoteDoc {
public:
    // The note document of a loaded document; fails with "missing text" when its root has no
    // text object "text", and with the document's error when the root cannot be read.
    static Result<NoteDoc> make(std::shared_ptr<plait::Document> doc);

    plait::Document& doc() const { return *doc_; }
    const plait::ObjId& text() const { return text_; }

    // The note's Markdown in the document, or the empty text when it cannot be read; valid until
    // the next call on this NoteDoc.
    const std::string& currentText() const;
    // The note's Markdown as of heads; the document's error when it cannot be read there.
    Result<std::string> textAt(const plait::Heads& heads) const;

    // Writes newText as an edit made at `base` (the heads at which document and note last
    // agreed) and answers the new base: the current heads when the document already holds
    // newText; `base` itself when newText is the text at base (nothing is written); else the
    // heads after an in-place update when the document has not moved since base. When it moved,
    // the local changes are written as an edit made at base and merged beside the changes made
    // since (written on a fork at base), except those the document already holds (see LocalEdits): the answer is
    // the heads of that edit, whose text is newText when the document held none of the local
    // changes, and `base` when nothing was left to write there. On failure nothing is written,
    // except where the second of those two writes failed.
    Result<plait::Heads> setText(std::string_view newText, const plait::Heads& base);

    // After a pull into a document that held changes made here and not yet sent (`before`, the
    // heads when the pull began; `sent`, the heads last sent), writes those changes again as
    // if made after the pull when the merge of characters left a line that is whole in none of
    // the texts merged, or a line more often than a merge of lines has it. Answers whether it
    // wrote.
    Result<bool> mendPulledMerge(const plait::Heads& before, const plait::Heads& sent);

    // Follows the root after a merge: a text object a peer put in place of "text" is the note's
    // text from then on, as on every other computer. A root that holds no text object any more
    // keeps the object last used. Answers whether the object changed.
    bool followRoot();
    // The root text object as it was at `heads` (nothing when the root held none then); it
    // differs from text() when a peer replaced the object since.
    Result<std::optional<plait::ObjId>> textObjectAt(const plait::Heads& heads) const;

private:
    NoteDoc(std::shared_ptr<plait::Document> doc, plait::ObjId text) : doc_(std::move(doc)), text_(std::move(text)) {}
    // The text at heads when it was read or written there lately, else null.
    const std::string* knownText(const plait::Heads& heads) const;
    const std::string& remember(plait::Heads heads, std::string text) const;

    std::shared_ptr<plait::Document> doc_;
    plait::ObjId text_;
    // The text a document holds at some heads never changes, and reading a big note's whole
    // text out of its document costs far more than reading its heads: the last few texts read
    // or written, by the heads they belong to (a pass reads the current text and the text at
    // the base, which are mostly the same).
    struct KnownText {
        plait::Heads heads;
        std::string text;
    };
    mutable std::vector<KnownText> known_;
    static constexpr std::size_t knownTexts = 2;
};

// The id of the root entry `key` when it is an object of exactly `type`; "missing <key>" when
// it is absent, a scalar or another kind of object; the document's error when it cannot be read.
Result<plait::ObjId> requireObject(plait::Document& doc, const std::string& key, plait::ObjType type);

}  // namespace inkslate
