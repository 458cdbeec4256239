// Pulling: pages of chunks since the cursor, each applied to its note or workspace document.
#include "core/notes/NoteStore.h"

#include "sync/engine/SyncEngine.h"

#include <QCoroFuture>

#include <algorithm>
#include <memory>
#include <vector>

#include "sync/engine/ChunkRecords.h"
#include "sync/engine/NoteTextMerge.h"
#include "sync/engine/SeedDocuments.h"
#include "sync/engine/StoredHeads.h"
#include "sync/engine/SyncDocuments.h"

namespace inkslate {

namespace {

// No service numbers its chunks beyond the integers that JSON carries exactly everywhere
// (2^53 - 1); a chunk said to lie beyond would move the cursor past every chunk to come.
constexpr std::int64_t largestUsableSeq = (std::int64_t{1} << 53) - 1;

}  // namespace

QCoro::Task<PassResult<void>> SyncEngine::pullChanges(const PassScheduler::Session& session) {
    if (auto checked = PassScheduler::check(session); !checked) co_return checked;
    // It loads every stored note: thousands after a launch.
    auto begun = std::make_shared<Result<void>>();
    QFuture<void> loading = background_.run([documents = documents_.get(), begun] { *begun = documents->beginPull(); });
    co_await loading;
    if (auto checked = PassScheduler::check(session); !checked) co_return checked;
    if (!*begun) co_return std::unexpected(SyncPassError::from(begun->error()));
    copyBeforePull_ = notesEditedAtTheirBase();
    // Not const: GCC 12 misplaces const locals of a coroutine that live across a suspension.
    std::int64_t since = 0;
    while (true) {
        since = documents_->state.cursor;
        auto page = co_await session.api->pull(since, session.cancel);
        if (auto checked = PassScheduler::check(session); !checked) co_return checked;
        if (!page) co_return std::unexpected(SyncPassError::from(page.error()));

        // Applying a big chunk can take seconds: the page is applied on the worker, cursor
        // included, so a pass whose session ends meanwhile leaves nothing half recorded.
        auto chunks = std::make_shared<std::vector<IncomingChunk>>(std::move(page->chunks));
        if (!chunks->empty()) {
            QFuture<void> applied = background_.run([this, chunks, since] { applyPulledPage(*chunks, since); });
            co_await applied;
            if (auto checked = PassScheduler::check(session); !checked) co_return checked;
        }
        if (!page->hasMore || chunks->empty()) break;
        if (documents_->state.cursor == since) {
            co_return std::unexpected(
                SyncPassError::failed("The sync service sent chunks it had already sent, so the pull cannot go on."));
        }
    }
    documents_->endPull();
    // Whatever left a note's history parted (passes at once, changes a refused push kept back,
    // a pull cut short before a quit saved what it had applied), it is joined here, before the
    // store takes any text of it or local text is written into it. Joins read whole texts: on
    // the worker. Nothing parted (the usual pass) takes no trip there: its return to the main
    // thread would wait behind whatever the window is doing, such as laying out a big paste.
    if (documents_->partedNotes().empty()) co_return PassResult<void>{};
    auto joined = std::make_shared<Result<void>>();
    QFuture<void> joining =
        background_.run([this, joined] { *joined = NoteTextMerge(store_, *documents_, host_).joinPartedNotes(); });
    co_await joining;
    if (auto checked = PassScheduler::check(session); !checked) co_return checked;
    if (!*joined) co_return std::unexpected(SyncPassError::from(joined->error()));
    co_return PassResult<void>{};
}

std::unordered_set<Uuid> SyncEngine::notesEditedAtTheirBase() const {
    std::unordered_set<Uuid> edited;
    for (const Note& note : store_.notes()) {
        auto entry = documents_->state.docs.find(note.id.string());
        if (entry == documents_->state.docs.end()) continue;
        auto base = decodedHeads(entry->second.baseHeads);
        NoteDoc* doc = documents_->existingNote(note.id);
        if (!base || !doc || documents_->awaitsHistory(note.id) || doc->doc().heads() != *base) continue;
        if (doc->differsFromKnownText(*base, note.markdown)) edited.insert(note.id);
    }
    return edited;
}

void SyncEngine::applyPulledPage(const std::vector<IncomingChunk>& chunks, std::int64_t since) {
    if (beforeApplyingPage) beforeApplyingPage();
    std::int64_t last = since;
    for (const IncomingChunk& chunk : chunks) {
        if (chunk.seq > largestUsableSeq) {
            // Refused whole: neither applied nor allowed to move the cursor.
            log_.error("Refused pulled chunk " + std::to_string(chunk.seq) +
                       ": its sequence number is beyond any the sync service can give.");
            continue;
        }
        applyPulledChunk(chunk);
        last = std::max(last, chunk.seq);
    }
    // Skipped chunks move the cursor too: the next request must start after this page, or
    // a page of chunks that cannot be applied would be asked for again and again.
    if (last > documents_->state.cursor) {
        documents_->state.cursor = last;
        documents_->stateDirty = true;
    }
}

void SyncEngine::applyPulledChunk(const IncomingChunk& received) {
    // The state and the dirty set know a note by its id's canonical text, whatever letter case
    // the service sent it in; a second entry for the same note would never see its pushes.
    IncomingChunk chunk = received;
    plait::Document* doc = nullptr;
    if (chunk.docType == DocType::workspace) {
        if (chunk.docID != "workspace") return;
        doc = &documents_->workspace().doc();
    } else {
        auto id = Uuid::parse(chunk.docID);
        if (!id) return;
        chunk.docID = id->string();
        NoteDoc& note = documents_->note(*id);
        // Taken before the first change of the pass moves it: writing the local edit at the base
        // on a copy made now costs nothing like taking the pulled changes out of a copy later.
        if (copyBeforePull_.erase(*id) > 0) note.keepCopyAtHeads();
        doc = &note.doc();
    }

    const plait::Heads before = doc->heads();
    auto applied = doc->applyEncodedChanges(
        std::span(reinterpret_cast<const std::uint8_t*>(chunk.data.constData()), static_cast<std::size_t>(chunk.data.size())));
    const plait::Heads after = doc->heads();
    // A peer may have put new objects at the roots: follow them before anything is read or
    // written, and before any save, so the objects they replaced are never used again.
    if (after != before) documents_->followRoots(chunk.docID);
    if (!applied) {
        // One chunk the document cannot take must not hold every later chunk of every
        // document back for good. It is skipped; changes that build on it wait inside the
        // document until a snapshot of the document brings what they need.
        log_.error("Skipped pulled chunk " + std::to_string(chunk.seq) + " of document " + chunk.docID + ": " +
                   documentError(applied.error()).describe());
        if (after != before) documents_->dirty.insert(chunk.docID);
        return;
    }
    recordPulledChunk(documents_->state, chunk, before, after, seedHeads(chunk.docType));
    documents_->stateDirty = true;
    if (after != before) documents_->dirty.insert(chunk.docID);
}

}  // namespace inkslate
