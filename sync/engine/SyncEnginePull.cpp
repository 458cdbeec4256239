// Pulling: pages of chunks since the cursor, each applied to its note or workspace document.
#include "core/notes/NoteStore.h"

#include "sync/engine/SyncEngine.h"

#include <QCoroFuture>

#include <algorithm>
#include <memory>
#include <vector>

#include "sync/engine/ChunkRecords.h"
#include "sync/engine/SeedDocuments.h"
#include "sync/engine/SyncDocuments.h"

namespace inkslate {

QCoro::Task<PassResult<void>> SyncEngine::pullChanges(const PassScheduler::Session& session) {
    if (auto checked = PassScheduler::check(session); !checked) co_return checked;
    // It loads every stored note: thousands after a launch.
    QFuture<void> begun = background_.run([documents = documents_.get()] { documents->beginPull(); });
    co_await begun;
    if (auto checked = PassScheduler::check(session); !checked) co_return checked;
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
    co_return PassResult<void>{};
}

void SyncEngine::applyPulledPage(const std::vector<IncomingChunk>& chunks, std::int64_t since) {
    std::int64_t last = since;
    for (const IncomingChunk& chunk : chunks) {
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

void SyncEngine::applyPulledChunk(const IncomingChunk& chunk) {
    plait::Document* doc = nullptr;
    if (chunk.docType == DocType::workspace) {
        if (chunk.docID != "workspace") return;
        doc = &documents_->workspace().doc();
    } else {
        auto id = Uuid::parse(chunk.docID);
        if (!id) return;
        doc = &documents_->note(*id).doc();
    }

    const plait::Heads before = doc->heads();
    auto applied = doc->applyEncodedChanges(
        std::span(reinterpret_cast<const std::uint8_t*>(chunk.data.constData()), static_cast<std::size_t>(chunk.data.size())));
    const plait::Heads after = doc->heads();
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
