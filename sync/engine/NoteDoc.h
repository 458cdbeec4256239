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
    // newText is written as an edit made at base (on a fork at base), whose heads are the answer
    // since their text is newText, and the lines of history are joined at once by the rule of
    // joins (see joinHeads). On failure nothing is written, except where a later one of those
    // writes failed.
    Result<plait::Heads> setText(std::string_view newText, const plait::Heads& base);

    // Keeps a copy of the document at its current heads, for a local edit to be written there
    // once changes taken in have moved the document on (setText at those heads uses it, and any
    // setText lets it go): a copy made before costs little, one made at older heads afterwards
    // takes every change since out of it.
    void keepCopyAtHeads();
    // Whether `text` differs from the note's text at heads, when that text is known here
    // without reading it; false when it is not known.
    bool differsFromKnownText(const plait::Heads& heads, std::string_view text) const;

    // Where the document's history parted (heads that no change follows yet: passes made at
    // once, a pull meeting changes not yet sent), writes one change on all the heads whose text
    // is the merge of the texts at each head from where they parted, by lines and by words
    // inside a line (HistoryMerge, TextMerge); the engine's merge of characters is only what
    // the document holds until then. The change is the same, byte for byte, on every computer that writes it
    // from the same heads, so it exists once however many computers write it. Heads of another
    // text object are left to followRoot. Answers whether it wrote.
    Result<bool> joinHeads();

    // Follows the root after a merge: a text object a peer put in place of "text" is the note's
    // text from then on, as on every other computer. A root that holds no text object any more
    // keeps the object last used. Answers whether the object changed.
    bool followRoot();
    // The root text object as it was at `heads` (nothing when the root held none then); it
    // differs from text() when a peer replaced the object since.
    Result<std::optional<plait::ObjId>> textObjectAt(const plait::Heads& heads) const;

private:
    class JoinHistory;

    NoteDoc(std::shared_ptr<plait::Document> doc, plait::ObjId text) : doc_(std::move(doc)), text_(std::move(text)) {}
    // The text at heads when it was read or written there lately, else null.
    const std::string* knownText(const plait::Heads& heads) const;
    const std::string& remember(plait::Heads heads, std::string text) const;
    // Writes the change that joins the current heads with `text` as its text (see joinHeads).
    Result<void> writeJoin(const std::string& text);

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
    std::shared_ptr<plait::Document> copyAtHeads_;
    static constexpr std::size_t knownTexts = 2;
};

// The id of the root entry `key` when it is an object of exactly `type`; "missing <key>" when
// it is absent, a scalar or another kind of object; the document's error when it cannot be read.
Result<plait::ObjId> requireObject(plait::Document& doc, const std::string& key, plait::ObjType type);

}  // namespace inkslate
