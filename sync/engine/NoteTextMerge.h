#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/notes/NoteStore.h"
#include "platform/Error.h"
#include "plait/heads.h"
#include "sync/SyncHost.h"
#include "sync/engine/SyncDocuments.h"

namespace inkslate {

// The steps of a sync pass that move note text between the note store and the note
// documents, after the pull. Every note keeps base heads: the heads at which its document's
// text and its local Markdown last agreed, which make each local edit a three-way merge
// rather than an overwrite. Made for one pass over the engine's store, documents and host
// (null when there is none); main thread only.
class NoteTextMerge {
public:
    NoteTextMerge(NoteStore& store, SyncDocuments& documents, SyncHost* host)
        : store_(store), documents_(documents), host_(host) {}

    // The first pass after sign-in or an account switch (no applied order yet): notes the
    // workspace knows take the account's text, and a local text that differs survives as a new
    // note placed after the account's notes; notes only this computer has are placed after
    // them (an empty one only when the account has no visible notes). Sets the applied order.
    // Answers the notes whose text was replaced. Fails when writing the workspace fails;
    // the applied order then stays absent, so the next pass adopts again.
    Result<std::unordered_set<Uuid>> adoptRemoteNotes();

    // A note's Markdown as the store held it when the local texts were taken.
    struct LocalText {
        Uuid id;
        std::string markdown;
    };
    // The Markdown of each placed, open note that is to be written (in tab order). A note whose
    // file does not hold its text yet waits for a later pass: a document must never hold a text
    // that no note file held, or a crash would leave the launch without a true base for it.
    std::vector<LocalText> localTexts() const;
    // Writes each text into its note's document as an edit at the note's base heads
    // (NoteDoc::setText) and stores the new base. A note whose base is not known (or names
    // heads the document lacks) takes the base decideUnknownBase gives, and the note's lines
    // added to the document's text when it gives them. Fails on the first document error; notes
    // handled before keep their new base. Answers the notes whose text object a peer replaced
    // since their base, which are left for followReplacedTexts. Touches the documents only,
    // not the store, so it may run off the main thread while nothing else touches them.
    // First joins every parted note document (joinPartedNotes).
    Result<std::vector<Uuid>> writeLocalTexts(const std::vector<LocalText>& texts);
    // For notes whose text object was replaced: the note takes the document's text, and a
    // local edit made since the base survives as a new note placed after the account's notes.
    // Main thread only.
    Result<void> followReplacedTexts(const std::vector<Uuid>& replaced);
    // All of the above at once, the store written first (as a pass does).
    Result<void> writeLocalTexts();

    // Hands the store the workspace's order, titles for notes new here and the documents'
    // texts where they differ, except for notes whose editor is composing input-method text,
    // which keep their text and base until a later pass. Given the texts written, a note whose
    // Markdown changed since (typed while they were written) is left alone the same way, so no
    // keystroke is replaced. A note leaves the store only by its own close entry: a
    // synchronised note the workspace no longer places keeps its text and its place and is
    // placed there again. Sets the applied order and answers the notes whose text was replaced
    // (by this step or by followReplacedTexts).
    std::unordered_set<Uuid> applyRemoteNotes(const std::vector<LocalText>* written = nullptr);

    // The note's stored base heads, or the document's current heads when there are none that
    // decode.
    plait::Heads resolveBaseHeads(const Uuid& id, NoteDoc& doc) const;
    // The note's stored base heads when its base is known and the document holds them all.
    std::optional<plait::Heads> knownBaseHeads(const Uuid& id, NoteDoc& doc) const;
    // Stores the note's base heads, making its state entry when missing, and lists the move in
    // SyncDocuments::movedBases (fileHoldsText: the document took the text the note file holds).
    void setBaseHeads(const plait::Heads& heads, const Uuid& id, bool fileHoldsText = false);
    // Places the note after lastKey in the workspace with its fallback title, makes sure it
    // has a document, and moves lastKey to its key.
    Result<void> appendToWorkspace(const Note& note, std::optional<std::string>& lastKey);
    // The store's notes, in tab order, that are placed in the workspace and not closed.
    std::vector<Uuid> syncedNoteIDs() const;

    // Joins the history of every loaded note document that holds several heads and is not
    // awaiting its history (NoteDoc::joinHeads); each join is a local change to save and send.
    // Fails on the first document error. Touches the documents only.
    Result<void> joinPartedNotes();

private:
    // Lists the changes of the note's document written since `before` (other than those in
    // `recorded`) as local changes not yet saved, with the heads they were made on.
    void recordLocalChanges(const Uuid& id, NoteDoc& doc, const plait::Heads& before,
                            const plait::Heads* recorded = nullptr);
    // The note's text object was replaced since base (`replaced` is the one it had then);
    // copies made go to `copies`, to be written into their new documents.
    Result<void> followReplacedText(const Uuid& id, NoteDoc& doc, const plait::Heads& base,
                                    const std::optional<plait::ObjId>& replaced, std::vector<LocalText>& copies);
    // `visible` with the store's synchronised, unclosed notes that it lacks put back after the
    // visible note before them in the store, newly keyed there; those go into `unplaced`.
    std::vector<Uuid> keepUnplacedNotes(const std::vector<Uuid>& visible, std::unordered_set<Uuid>& unplaced);
    // The key of the last note of the workspace's visible order, if any.
    std::optional<std::string> lastVisibleKey() const;

    NoteStore& store_;
    SyncDocuments& documents_;
    SyncHost* host_;
    std::unordered_set<Uuid> touched_;
};

}  // namespace inkslate
