// The store and its signals first: Qt's keyword macros would rewrite them.
#include "core/notes/NoteStore.h"

#include "sync/engine/SyncEngine.h"

#include <QCoroFuture>
#include <QCoroTimer>

#include <algorithm>
#include <atomic>
#include <unordered_set>
#include <utility>

#include "sync/engine/BaseRecords.h"
#include "sync/engine/ImageAssets.h"
#include "sync/engine/NoteTextMerge.h"
#include "sync/engine/StoredHeads.h"
#include "sync/engine/SyncDocuments.h"
#include "sync/engine/WorkspaceExport.h"

namespace inkslate {

SyncEngine::SyncEngine(NoteStore& store, std::filesystem::path directory, Scheduler& scheduler,
                       FileSystem& fileSystem)
    : store_(store),
      documents_(std::make_unique<SyncDocuments>(directory, fileSystem)),
      bases_(std::make_unique<BaseRecords>(directory / "bases.json", fileSystem)),
      scheduler_(scheduler, [this](PassScheduler::Session session) { return syncPass(std::move(session)); }) {
    // The state names each generation of the record before anything it describes is written, so
    // a launch tells a record older than the documents and the note files.
    bases_->onWritten = [this](std::int64_t generation) { return documents_->stampBasesGeneration(generation); };
    {
        std::unordered_map<Uuid, const std::string*> texts;
        for (const Note& note : store_.notes()) texts.emplace(note.id, &note.markdown);
        bases_->settleAtLaunch(
            [&texts](const Uuid& id) -> const std::string* {
                auto found = texts.find(id);
                return found == texts.end() ? nullptr : found->second;
            },
            store_.notesDirectory(), documents_->state.basesGeneration,
            [this](const Uuid& id) { return store_.isUnreadable(id); });
    }
    for (const Note& note : store_.notes()) {
        const std::optional<std::string> recorded = bases_->headsAtLaunch(note.id);
        if (recorded) documents_->recordedNotes.insert(note.id);
        if (bases_->knowsAtLaunch(note.id)) continue;
        // Decided after the pull; the heads the record named are worth trying there.
        std::vector<std::string>& candidates = documents_->unknownBases[note.id];
        if (recorded) candidates.push_back(*recorded);
    }
    // Whatever the store writes, the record describes first.
    store_.beforeNoteWrites = [this](const std::vector<const Note*>& notes,
                                     const std::vector<std::filesystem::path>& temporaries) {
        return bases_->beforeWrites(notes, temporaries);
    };
    store_.afterNoteWrites = [this](const std::vector<Uuid>& written, const std::vector<std::filesystem::path>& leftovers) {
        bases_->afterWrites(written, leftovers);
    };
    // Stored notes may be loaded on the worker: this reaches the documents and the texts taken
    // here only.
    documents_->onStoredNoteLoaded = [this](const Uuid& id, NoteDoc& doc) { recoverBaseHeads(id, doc, false); };
    documents_->onHistoryRestored = [this](const Uuid& id, NoteDoc& doc) { recoverBaseHeads(id, doc, true); };
    scheduler_.onStopped = [this] { save(); };
    scheduler_.onStatusChange = [this](Status which) { notifyStatusChanged(which); };
}

SyncEngine::~SyncEngine() {
    // Whatever a pass changed since its last save (a failed pass saves nothing after its
    // failing step) is kept, so the next launch need not pull it again.
    scheduler_.onStopped = nullptr;
    scheduler_.onStatusChange = nullptr;
    save();
    store_.beforeNoteWrites = nullptr;
    store_.afterNoteWrites = nullptr;
}

SyncEngineFactory SyncEngine::factory(Scheduler& scheduler) {
    return [&scheduler](NoteStore& store, const std::filesystem::path& directory) {
        return std::make_unique<SyncEngine>(store, directory, scheduler);
    };
}

void SyncEngine::start(std::shared_ptr<SyncAPI> api, std::string accountID) {
    scheduler_.stop();
    background_.waitUntilIdle();
    if (documents_->state.accountID != accountID) {
        // Documents of another account (or of none) are discarded; the notes stay, and the
        // first pass adopts the account's notes beside them.
        documents_->switchAccount();
        bases_->clear();
        documents_->state.accountID = std::move(accountID);
        documents_->stateDirty = true;
        save();
    }
    scheduler_.start(std::move(api));
}

void SyncEngine::stop() { scheduler_.stop(); }

bool SyncEngine::stopAtQuit(std::chrono::milliseconds patience) {
    // The stop's save would wait for the worker however long its step takes.
    auto saveAtStop = std::exchange(scheduler_.onStopped, nullptr);
    scheduler_.stop();
    scheduler_.onStopped = std::move(saveAtStop);
    if (!background_.waitUntilIdle(patience)) {
        log_.notice("Quitting while a pass works on the synchronised notes: its work is left unsaved.");
        return false;
    }
    save();
    return true;
}

std::optional<std::string> SyncEngine::accountID() const { return documents_->state.accountID; }

bool SyncEngine::save() {
    background_.waitUntilIdle();
    recordMovedBases();
    std::unordered_set<Uuid> open;
    for (const Note& note : store_.notes()) open.insert(note.id);
    bases_->keepOnly([&open](const Uuid& id) { return open.contains(id); });
    // A document must not reach the disk with a local edit that the record does not name: the
    // launch would take the note file's text for an edit still to be merged.
    if (!bases_->save()) return false;
    // Every state written names the record's generation (which onWritten has named already).
    if (auto generation = bases_->generationOnDisk()) documents_->state.basesGeneration = generation;
    // The state names the texts, order and closes the passes handed the store; written before
    // the store's own delayed save, a crash would let the next launch take the older files
    // for the user's edits and undo the pass on every computer.
    const bool saved = documents_->saveAll([this] { return store_.flush(); });
    if (documents_->dirty.empty()) forgetSavedChanges();
    if (saved && !documents_->stateDirty) recordRemainingBases();
    return saved;
}

void SyncEngine::recordRemainingBases() {
    if (!notesLoaded_) return;
    for (const Note& note : store_.notes()) {
        if (documents_->awaitsHistory(note.id) || documents_->unknownBases.contains(note.id)) continue;
        auto entry = documents_->state.docs.find(note.id.string());
        if (entry != documents_->state.docs.end() && entry->second.baseHeads)
            bases_->addMissing(note.id, *entry->second.baseHeads);
    }
}

void SyncEngine::recordMovedBases() {
    for (const SyncDocuments::LocalChange& change : documents_->localChanges)
        bases_->addUnsaved(change.id, change.hash, change.deps);
    documents_->localChanges.clear();
    // A note new here has no file yet: whenever one is written, it derives from these heads.
    std::unordered_set<Uuid> fileless;
    if (!documents_->movedBases.empty()) {
        for (const Note& note : store_.notes()) {
            if (!store_.hasFile(note.id)) fileless.insert(note.id);
        }
    }
    for (const SyncDocuments::MovedBase& moved : documents_->movedBases) {
        if (moved.fileHoldsText || fileless.contains(moved.id)) {
            bases_->fileDerivesFrom(moved.id, moved.heads);
        } else {
            bases_->textDerivesFrom(moved.id, moved.heads);
        }
    }
    documents_->movedBases.clear();
}

void SyncEngine::forgetSavedChanges() {
    bases_->forgetSaved([this](const Uuid& id, const std::string& hash) {
        NoteDoc* doc = documents_->existingNote(id);
        auto heads = decodedHeads(hash);
        return doc && heads && heads->size() == 1 && doc->doc().hasChange(*heads->begin());
    });
}

void SyncEngine::recoverBaseHeads(const Uuid& id, NoteDoc& doc, bool pulledWhole) {
    auto recorded = bases_->launchBase(id, doc);
    // Unknown: decided after the pull, when the document holds every change the service has.
    if (!recorded) return;
    // A document rebuilt from the service that still lacks the recorded heads cannot be merged at
    // them.
    if (pulledWhole &&
        !std::all_of(recorded->begin(), recorded->end(), [&](const plait::ChangeHash& hash) { return doc.doc().hasChange(hash); }))
        return;
    // Known, not inferred: the record was written before any write it describes.
    const std::string heads = storedHeads(*recorded);
    auto entry = documents_->state.docs.try_emplace(id.string()).first;
    if (entry->second.baseHeads != heads) {
        entry->second.baseHeads = heads;
        documents_->stateDirty = true;
    }
    documents_->unknownBases.erase(id);
}

void SyncEngine::setOnUnauthorized(std::function<void()> callback) { scheduler_.onUnauthorized = std::move(callback); }

namespace {

// Logs what an image step moved aside and could not do, and tells the user of the latter, by
// the notes that show the images.
void reportImageProblems(const Log& log, const PassScheduler::Session& session, const ImageAssets::Report& report,
                         std::string_view action, const std::vector<Note>& notes) {
    for (const ImageAssets::Replaced& replaced : report.replaced) {
        log.notice("Image \u201c" + replaced.name +
                   "\u201d here was not the one listed for every computer: the listed image took its place, "
                   "and this one is kept as \u201c" + replaced.keptAs + "\u201d.");
    }
    for (const ImageAssets::Problem& problem : report.failed)
        log.error("Could not " + std::string(action) + " image \u201c" + problem.name + "\u201d: " + problem.reason);
    // The notes went on; the user is told which images are missing until a pass gets them.
    if (!report.failed.empty())
        session.problems->push_back(
            ImageAssets::describeFailures(report.failed, action, ImageAssets::titlesShowing(notes, report.failed)));
}

}  // namespace

QCoro::Task<PassResult<void>> SyncEngine::syncPass(PassScheduler::Session session) {
    if (auto checked = PassScheduler::check(session); !checked) co_return checked;
    // A pass of an ended session may have left work running on the documents.
    background_.waitUntilIdle();
    if (auto exported = exportBeforePull(); !exported) co_return exported;
    if (auto pulled = co_await pullChanges(session); !pulled) co_return pulled;
    notesLoaded_ = true;
    // Every argument named first: GCC 12 destroys a temporary of a co_await's operand twice.
    ImageAssets assets(store_.assetsDirectory());
    auto download = assets.downloadMissing(ImageAssets::recordsOf(documents_->workspace()), session.api, maxAssetSize,
                                           session.cancel, [session] { return PassScheduler::check(session); },
                                           imageDigests_);
    auto downloads = co_await std::move(download);
    if (!downloads) co_return std::unexpected(downloads.error());
    // Lives in the pass: however the pass ends, the store's delayed save goes on afterwards.
    std::shared_ptr<void> mergedTextsHold;
    if (auto merged = co_await mergeNotes(session, mergedTextsHold); !merged) co_return merged;
    // Told once the store holds the pulled notes, which name the images the user misses.
    reportImageProblems(log_, session, *downloads, "download", store_.notes());
    if (auto saved = co_await saveDocuments(session, true, false); !saved) co_return saved;
    mergedTextsHold.reset();
    if (auto uploaded = co_await uploadNewAssets(session); !uploaded) co_return uploaded;
    if (auto pushed = co_await pushChanges(session); !pushed) co_return pushed;
    if (auto compacted = co_await compactDocuments(session); !compacted) co_return compacted;
    // Files that grew long by appending are saved whole here, once the notes are on disk.
    if (auto saved = co_await saveDocuments(session, false, true); !saved) co_return saved;
    co_return PassResult<void>{};
}

QCoro::Task<PassResult<void>> SyncEngine::saveDocuments(const PassScheduler::Session& session, bool required,
                                                         bool compact) {
    // Saving big documents takes long: they are written on the worker. The store, which lives on
    // the main thread, and after it the state are written here (save).
    auto documentsSaved = std::make_shared<bool>(false);
    // The record names every local edit the documents hold before they reach the disk; when it
    // cannot be written they wait (save then fails too).
    recordMovedBases();
    const bool recorded = bases_->save();
    QFuture<void> saved = background_.run([documents = documents_.get(), documentsSaved, recorded, compact] {
        // The pass's save before the push is followed by one that may compact.
        if (recorded) *documentsSaved = documents->saveDocuments(compact, !compact);
    });
    co_await saved;
    if (auto checked = PassScheduler::check(session); !checked) co_return checked;
    if (*documentsSaved) forgetSavedChanges();
    // Once the documents are on disk, the store writes the notes a pass changed a slice at a
    // time (thousands on a first sync), letting the window handle keys between slices; save()
    // then writes whatever is left, and the state.
    while (*documentsSaved && documents_->stateDirty && store_.saveNotesFor(storeSlice)) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (auto checked = PassScheduler::check(session); !checked) co_return checked;
    }
    // Nothing is sent that is not on disk here: a change pushed but lost with an unsaved document
    // would come back from the service as someone else's and be merged a second time.
    if (!save() && required) {
        // A sync folder that cannot be written stops sync, never the saving of notes.
        std::optional<std::string> why = bases_->writeFailure();
        if (!why) why = documents_->writeFailure;
        if (why) {
            co_return std::unexpected(SyncPassError::failed("Sync is paused because the sync folder cannot be written (" +
                                                            *why + "). Your notes are still saved on this computer."));
        }
        co_return std::unexpected(SyncPassError::failed("The synchronised notes could not be saved."));
    }
    co_return PassResult<void>{};
}

PassResult<void> SyncEngine::exportBeforePull() {
    if (host_) host_->flushAllEditors();
    // Local tab changes go into the workspace before remote ones arrive; the first pass after a
    // sign-in has nothing reconciled yet and exports only after the adoption.
    if (!documents_->state.appliedOrder) return {};
    if (auto exported = exportWorkspace(store_, *documents_); !exported) {
        return std::unexpected(SyncPassError::from(exported.error()));
    }
    return {};
}

namespace {

std::vector<Uuid> orderOf(const NoteStore& store) {
    std::vector<Uuid> ids;
    ids.reserve(store.notes().size());
    for (const Note& note : store.notes()) ids.push_back(note.id);
    return ids;
}

}  // namespace

QCoro::Task<PassResult<void>> SyncEngine::mergeNotes(const PassScheduler::Session& session,
                                                      std::shared_ptr<void>& mergedTextsHold) {
    if (host_) host_->flushAllEditors();
    NoteTextMerge merge(store_, *documents_, host_);
    std::unordered_set<Uuid> touched;
    if (!documents_->state.appliedOrder) {
        if (!mergedTextsHold) mergedTextsHold = store_.holdDelayedSave();
        auto adopted = merge.adoptRemoteNotes();
        if (!adopted) co_return std::unexpected(SyncPassError::from(adopted.error()));
        touched.merge(*adopted);
    }
    if (auto exported = exportWorkspace(store_, *documents_); !exported) {
        co_return std::unexpected(SyncPassError::from(exported.error()));
    }

    // The texts are taken here and written on the worker; the window goes on meanwhile, so
    // what the user does in between is caught up below. Only texts on disk are taken: the store
    // writes what it holds first.
    documents_->endPull();
    recordMovedBases();
    store_.flush();
    auto texts = std::make_shared<const std::vector<NoteTextMerge::LocalText>>(merge.localTexts());
    std::vector<Uuid> order = orderOf(store_);
    auto written = std::make_shared<Result<std::vector<Uuid>>>();
    // Kept to the pass's end: what it readied lives until the reload below has used it. A pass
    // cancelled meanwhile (at quit) reads no further text ahead.
    const auto headStart = host_ ? host_->reloadHeadStart() : nullptr;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    const auto cancelling = session.cancel.onCancel([cancelled] { *cancelled = true; });
    QFuture<void> done = background_.run([this, texts, written, headStart, cancelled] {
        *written = NoteTextMerge(store_, *documents_, host_).writeLocalTexts(*texts);
        if (!*written) return;
        // Loads and reads here the documents and texts that applyRemoteNotes compares, so the
        // main thread finds them known: reading thousands of texts takes long too.
        for (const Uuid& id : documents_->workspace().visibleOrder()) {
            if (documents_->awaitsHistory(id)) continue;
            if (NoteDoc* doc = documents_->existingNote(id)) (void)doc->currentText();
        }
        if (headStart) headStart([this, cancelled](const Uuid& id) -> std::optional<std::string> {
            if (*cancelled || documents_->awaitsHistory(id)) return std::nullopt;
            NoteDoc* doc = documents_->existingNote(id);
            if (!doc) return std::nullopt;
            return doc->currentText();
        });
    });
    co_await done;
    if (auto checked = PassScheduler::check(session); !checked) co_return checked;
    recordMovedBases();
    if (!*written) co_return std::unexpected(SyncPassError::from(written->error()));

    // Edits made meanwhile: pending ones are committed first; notes created, closed or moved go
    // into the workspace before its order is applied, so none is dropped or brought back; and
    // a note whose text changed keeps it (applyRemoteNotes leaves it to the next pass).
    if (host_) host_->flushAllEditors();
    if (auto followed = merge.followReplacedTexts(**written); !followed) {
        co_return std::unexpected(SyncPassError::from(followed.error()));
    }
    if (orderOf(store_) != order) {
        if (auto exported = exportWorkspace(store_, *documents_); !exported) {
            co_return std::unexpected(SyncPassError::from(exported.error()));
        }
    }
    if (!mergedTextsHold) mergedTextsHold = store_.holdDelayedSave();
    touched.merge(merge.applyRemoteNotes(texts.get()));
    recordMovedBases();
    if (!touched.empty() && host_) host_->reloadNotes(touched);
    co_return PassResult<void>{};
}

QCoro::Task<PassResult<void>> SyncEngine::uploadNewAssets(const PassScheduler::Session& session) {
    ImageAssets assets(store_.assetsDirectory());
    // Recording runs only after the session check that follows each upload, so a stopped or
    // destroyed engine is never reached.
    auto record = [this](const std::vector<ImageAssets::Upload>& batch) {
        return ImageAssets::recordInWorkspace(*documents_, batch);
    };
    auto step = assets.uploadNew(ImageAssets::recordsOf(documents_->workspace()), session.api, maxAssetSize,
                                 session.cancel, [session] { return PassScheduler::check(session); }, record);
    auto report = co_await std::move(step);
    if (!report) co_return std::unexpected(report.error());
    reportImageProblems(log_, session, *report, "upload", store_.notes());
    co_return PassResult<void>{};
}

}  // namespace inkslate
