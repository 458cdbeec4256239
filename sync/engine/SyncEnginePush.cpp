// Pushing: the changes of every document since its pushed heads, then whole documents that have
// gathered too many chunks, as snapshots.
#include "core/notes/NoteStore.h"

#include "sync/engine/SyncEngine.h"

#include <QCoroFuture>

#include <memory>
#include <optional>
#include <unordered_set>

#include "sync/engine/ChunkRecords.h"
#include "sync/engine/SeedDocuments.h"
#include "sync/engine/SyncDocuments.h"

namespace inkslate {

namespace {

QByteArray bytesOf(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The document of an id with its type and seed heads, or nothing: "workspace", else a note id
// whose document is loaded or stored and loads. Others are left out without an error.
struct ChosenDocument {
    plait::Document& doc;
    DocType type;
    const plait::Heads& seedHeads;
};

std::optional<ChosenDocument> chooseDocument(SyncDocuments& documents, const std::string& docID) {
    if (docID == "workspace") return ChosenDocument{documents.workspace().doc(), DocType::workspace, workspaceSeedHeads()};
    auto id = Uuid::parse(docID);
    if (!id) return std::nullopt;
    NoteDoc* note = documents.existingNote(*id);
    if (!note) return std::nullopt;
    return ChosenDocument{note->doc(), DocType::note, noteSeedHeads()};
}

// The chunks of one step, built on the worker: encoding or saving a big document takes long.
struct Outgoing {
    std::vector<OutgoingChunk> chunks;
    PendingHeads pending;
    std::optional<SyncPassError> error;
};

}  // namespace

QCoro::Task<PassResult<void>> SyncEngine::pushChanges(const PassScheduler::Session& session) {
    if (auto checked = PassScheduler::check(session); !checked) co_return checked;
    auto outgoing = std::make_shared<Outgoing>();
    QFuture<void> built = background_.run([documents = documents_.get(), outgoing] {
        const std::unordered_set<Uuid> resting = documents->restingNotes();
        for (const std::string& docID : documents->allDocIDs()) {
            if (auto id = Uuid::parse(docID); id && resting.contains(*id)) continue;
            auto chosen = chooseDocument(*documents, docID);
            if (!chosen) continue;
            const plait::Heads current = chosen->doc.heads();
            const plait::Heads base = pushedHeadsOrSeed(documents->state, docID, chosen->seedHeads);
            if (current == base) continue;
            // The save before the push has appended these same changes to the file, mostly.
            std::optional<plait::Document::Bytes> encoded = documents->takeAppendedChanges(docID, base, current);
            if (!encoded) {
                auto fresh = chosen->doc.encodeChangesSince(base);
                if (!fresh) {
                    outgoing->error = SyncPassError::from(documentError(fresh.error()));
                    return;
                }
                encoded = std::move(*fresh);
            }
            outgoing->chunks.push_back(
                OutgoingChunk{Uuid::random(), docID, chosen->type, false, bytesOf(*encoded), std::nullopt});
            outgoing->pending[docID] = storedHeads(current);
        }
    });
    co_await built;
    if (auto checked = PassScheduler::check(session); !checked) co_return checked;
    if (outgoing->error) co_return std::unexpected(*outgoing->error);
    if (outgoing->chunks.empty()) co_return PassResult<void>{};

    // The sequence numbers are not used: the cursor moves only when these chunks come back
    // through a later pull.
    auto pushed = co_await session.api->push(std::move(outgoing->chunks), session.cancel);
    if (auto checked = PassScheduler::check(session); !checked) co_return checked;
    if (!pushed) co_return std::unexpected(SyncPassError::from(pushed.error()));
    recordPushedHeads(documents_->state, outgoing->pending);
    documents_->stateDirty = true;
    co_return PassResult<void>{};
}

QCoro::Task<PassResult<void>> SyncEngine::compactDocuments(const PassScheduler::Session& session) {
    if (auto checked = PassScheduler::check(session); !checked) co_return checked;
    auto outgoing = std::make_shared<Outgoing>();
    QFuture<void> built = background_.run([documents = documents_.get(), outgoing] {
        const std::int64_t cursor = documents->state.cursor;
        for (const auto& [docID, entry] : documents->state.docs) {
            if (entry.chunkCount <= compactionThreshold) continue;
            auto chosen = chooseDocument(*documents, docID);
            if (!chosen) continue;
            outgoing->chunks.push_back(
                OutgoingChunk{Uuid::random(), docID, chosen->type, true, bytesOf(chosen->doc.save()), cursor});
            outgoing->pending[docID] = storedHeads(chosen->doc.heads());
        }
    });
    co_await built;
    if (auto checked = PassScheduler::check(session); !checked) co_return checked;
    if (outgoing->chunks.empty()) co_return PassResult<void>{};

    auto pushed = co_await session.api->push(std::move(outgoing->chunks), session.cancel);
    if (auto checked = PassScheduler::check(session); !checked) co_return checked;
    if (!pushed) co_return std::unexpected(SyncPassError::from(pushed.error()));
    recordCompaction(documents_->state, outgoing->pending);
    documents_->stateDirty = true;
    co_return PassResult<void>{};
}

}  // namespace inkslate
