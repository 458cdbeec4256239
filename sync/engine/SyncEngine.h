#pragma once

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Scheduler.h"
#include "sync/SyncEngineInterface.h"
#include "sync/engine/ImageDigests.h"
#include "sync/engine/BackgroundWork.h"
#include "sync/engine/PassScheduler.h"
#include "sync/engine/SyncPassError.h"

namespace inkslate {

class NoteStore;
class SyncDocuments;
class NoteDoc;
class BaseRecords;

// Keeps the notes of one data directory, their tab order, titles, closed tabs and pasted
// images the same on every computer of an account: a Plait document per note and a workspace
// document, saved with the sync state in the sync folder and exchanged with the sync service in
// chunks. Passes run one at a time as PassScheduler decides; each pulls, merges into the note
// store and pushes. Main thread only.
class SyncEngine final : public SyncEngineInterface {
public:
    // Reads the sync state and the workspace document of directory (the "sync" folder of the
    // data directory). The store, the scheduler and the file system must outlive the engine.
    // Starts stopped.
    SyncEngine(NoteStore& store, std::filesystem::path directory, Scheduler& scheduler,
               FileSystem& fileSystem = FileSystem::posix());
    // Saves what changed; a pass still waiting on the service is abandoned.
    ~SyncEngine() override;
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    // Makes engines over the given scheduler, for setUpSync.
    static SyncEngineFactory factory(Scheduler& scheduler);

    void start(std::shared_ptr<SyncAPI> api, std::string accountID) override;
    void stop() override;
    std::optional<std::string> accountID() const override;
    void setOnUnauthorized(std::function<void()> callback) override;
    void setHost(SyncHost* host) override { host_ = host; }
    void localChanged() override { scheduler_.localChanged(); }
    void setPolling(bool visible) override { scheduler_.setPolling(visible); }
    void syncNow() override { scheduler_.syncNow(); }
    bool isSyncing() const override { return scheduler_.isSyncing(); }
    std::optional<std::chrono::system_clock::time_point> lastSynced() const override {
        return scheduler_.lastSynced();
    }
    std::optional<std::string> lastError() const override { return scheduler_.lastError(); }

    bool isRunning() const { return scheduler_.isRunning(); }
    // Saves as stop does once the pass's work on the worker has returned (the texts it reads
    // ahead stop at the stop); work still running then, such as applying one big change, is
    // left unsaved.
    bool stopAtQuit(std::chrono::milliseconds patience) override;
    // Runs on the worker before each pulled page is applied, whatever the pass's session:
    // tests make applying a page take long with it, as a peer's big change can.
    std::function<void()> beforeApplyingPage;
    // Writes the record of what the note files derive from, the documents that changed, then
    // the note store's pending changes, then the sync state when it changed and the store is all
    // on disk. Answers whether all of it was written.
    bool save();

    // Seconds between a local change and the pass it asks for (2).
    void setPushDelay(double seconds) { scheduler_.pushDelay = seconds; }
    // Seconds between polls while the note window is visible (86,400).
    void setPollInterval(double seconds) { scheduler_.pollInterval = seconds; }

    // A document with more chunks than this since its last snapshot is pushed whole.
    static constexpr std::int64_t compactionThreshold = 50;
    // The largest image file uploaded or downloaded, in bytes.
    static constexpr std::int64_t maxAssetSize = 20 * 1024 * 1024;
    // How long the store writes note files at a time before the window gets a turn.
    static constexpr std::chrono::milliseconds storeSlice{15};

    // The sync folder's documents and state, for tests and benchmarks (once a pass's work on
    // them is done).
    SyncDocuments& documents() {
        background_.waitUntilIdle();
        return *documents_;
    }

private:
    QCoro::Task<PassResult<void>> syncPass(PassScheduler::Session session);
    // The editors' pending edits into the store, and local tab changes into the workspace.
    PassResult<void> exportBeforePull();
    QCoro::Task<PassResult<void>> pullChanges(const PassScheduler::Session& session);
    // The pass's middle, after the pull and the downloads: adoption on the first pass, the
    // workspace export, local texts into the documents (on the worker: a big text takes long to
    // write), remote notes into the store, and the editors' reload.
    // From the moment it hands the store merged texts, it keeps the store's delayed save waiting
    // (mergedTextsHold) until the pass has saved the documents that hold them.
    QCoro::Task<PassResult<void>> mergeNotes(const PassScheduler::Session& session,
                                             std::shared_ptr<void>& mergedTextsHold);
    // Writes the changed documents on the worker thread, where saving big documents keeps no
    // keystroke waiting, then the store and the state on the main thread (save). Fails the pass
    // when `required` and not everything reached the disk. `compact` saves whole the files
    // that grew long by appending (SyncDocuments::saveDocuments).
    QCoro::Task<PassResult<void>> saveDocuments(const PassScheduler::Session& session, bool required, bool compact);
    // Applies a page's chunks in order and moves the cursor past them (from since). Runs on
    // the background worker.
    void applyPulledPage(const std::vector<IncomingChunk>& chunks, std::int64_t since);
    void applyPulledChunk(const IncomingChunk& received);
    // The notes whose store text is an edit of their document's text at their base while the
    // document stands at that base: the pull keeps a copy of each at the base before it moves
    // the document (NoteDoc::keepCopyAtHeads). Main thread, before the pull.
    std::unordered_set<Uuid> notesEditedAtTheirBase() const;
    QCoro::Task<PassResult<void>> pushChanges(const PassScheduler::Session& session);
    QCoro::Task<PassResult<void>> compactDocuments(const PassScheduler::Session& session);
    QCoro::Task<PassResult<void>> uploadNewAssets(const PassScheduler::Session& session);
    // A note document loaded from its file, or pulled whole again after it was lost: its base is
    // the one the record of note bases gives; without one it is decided after the pull.
    void recoverBaseHeads(const Uuid& id, NoteDoc& doc, bool pulledWhole);
    // Hands the record the bases the pass's steps moved and the local changes they made. Main
    // thread, while no work runs.
    void recordMovedBases();
    // After the documents were all saved: unsaved changes they hold are on disk now.
    void forgetSavedChanges();
    // After a save that put the store and the state on disk, once a pull loaded every stored
    // note: notes the record does not list yet take the state's base, true of their files now.
    void recordRemainingBases();

    NoteStore& store_;
    // Behind a pointer, so that the engine's users never see the document engine's headers.
    std::unique_ptr<SyncDocuments> documents_;
    SyncHost* host_ = nullptr;
    // What each note file's text derives from, kept on disk ahead of the writes it describes;
    // behind a pointer for the same reason as the documents.
    std::unique_ptr<BaseRecords> bases_;
    // A pull began, which loaded every stored note and settled its base.
    bool notesLoaded_ = false;
    // Digests of the image files read so far, so that each is read again only once it changed.
    std::shared_ptr<ImageDigests> imageDigests_ = std::make_shared<ImageDigests>();
    // Notes whose documents keep a copy at their base when the pull first moves them; the
    // worker takes them out as it does; declared before the worker, which may reach it.
    std::unordered_set<Uuid> copyBeforePull_;
    // While a pass's work runs on it, the documents are the work's alone: every other use of
    // documents_ waits for it first. Destroyed before documents_, which the work may reach.
    BackgroundWork background_;
    PassScheduler scheduler_;
    Log log_{"org.corvendal.inkslate", "Sync"};
};

}  // namespace inkslate
