#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/notes/NoteStore.h"
#include "platform/VirtualScheduler.h"
#include "sync/SyncHost.h"
#include "sync/client/HTTPSyncAPI.h"
#include "sync/client/HttpSession.h"
#include "sync/engine/SyncEngine.h"
#include "tests/core/TemporaryDirectory.h"
#include "tests/support/FakeSyncService.h"
#include "tests/support/SyncServiceUnderTest.h"
#include "tests/support/QtTestApp.h"

namespace inkslate::test {

// The editor side of a computer: records reloads and can say a note is being composed.
class LoopbackHost final : public SyncHost {
public:
    void flushAllEditors() override {
        ++flushes;
        if (onFlush) onFlush(flushes);
    }
    bool canApplyRemoteChange(const Uuid& id) override { return !composing.contains(id); }
    void reloadNotes(const std::unordered_set<Uuid>& ids) override { reloads.push_back(ids); }
    // Reads ahead the notes in readingAhead: what the pass gave for each, and on which thread.
    std::function<void(const ComingText&)> reloadHeadStart() override {
        if (readingAhead.empty()) return {};
        if (onHeadStart) onHeadStart();
        return [this, notes = readingAhead, main = QThread::currentThread()](const ComingText& coming) {
            for (const Uuid& id : notes) readAhead.push_back({id, coming(id), QThread::currentThread() != main});
        };
    }

    struct ReadAhead {
        Uuid id;
        std::optional<std::string> text;
        bool onWorker;
    };
    int flushes = 0;
    // Called with the flush count after each flush: edits the user made before it.
    std::function<void(int)> onFlush;
    std::unordered_set<Uuid> composing;
    std::vector<std::unordered_set<Uuid>> reloads;
    std::vector<Uuid> readingAhead;
    // Called as the pass asks for the head start (on the main thread).
    std::function<void()> onHeadStart;
    // Written by the pass's worker, read once the pass is over.
    std::vector<ReadAhead> readAhead;
};

// One computer: a real note store in its own temporary data folder, its own sync engine and a
// client of the shared service (real or double) over loopback. Delays run in virtual time, so
// passes run only when a test asks for one.
class LoopbackComputer {
public:
    LoopbackComputer(SyncServiceUnderTest& service, FakeIdentity identity)
        : service_(service), identity_(std::move(identity)) {
        store.onLocalChange = [this] { engine->localChanged(); };
        restart();
    }
    ~LoopbackComputer() {
        store.onLocalChange = nullptr;
        engine.reset();
    }

    // A new engine over the same folders, as after quitting and launching again. It is started
    // again (with the session it had) when it was running.
    void restart() {
        const bool wasRunning = engine && engine->isRunning();
        if (engine) engine->stop();
        engine.reset();
        engine = std::make_unique<SyncEngine>(store, folder.path() / "sync", clock);
        engine->setHost(&host);
        if (wasRunning) {
            engine->start(api, service_.accountID(identity_));
            settle();
        }
    }

    // Signs in with a new session of the identity and runs the first pass (for at most limitMs).
    void signIn(qint64 limitMs = 30000) {
        token = service_.openSession(identity_);
        api = std::make_shared<HTTPSyncAPI>(QUrl(QString::fromStdString(service_.baseURL())), token, http);
        engine->start(api, service_.accountID(identity_));
        settle(limitMs);
    }
    // Runs one pass (and any the pass asks for) to its end.
    void sync() {
        engine->syncNow();
        settle();
    }
    // Lets every pass that is due run to its end on the Qt event loop, for at most limitMs.
    void settle(qint64 limitMs = 30000) {
        clock.advance(0);
        QElapsedTimer timer;
        timer.start();
        while (engine->isSyncing() && timer.elapsed() < limitMs) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Note& note : store.notes()) out.push_back(note.markdown);
        return out;
    }
    std::vector<Uuid> order() const {
        std::vector<Uuid> out;
        for (const Note& note : store.notes()) out.push_back(note.id);
        return out;
    }
    const Note& first() const { return store.notes().front(); }
    std::filesystem::path syncFolder() const { return folder.path() / "sync"; }

    SyncServiceUnderTest& service_;
    FakeIdentity identity_;
    bool qt = (qtTestApp(), true);
    inkslate::testing::TemporaryDirectory folder;
    VirtualScheduler clock;
    NoteStore store{folder.path(), clock};
    LoopbackHost host;
    std::unique_ptr<SyncEngine> engine;
    std::shared_ptr<HttpSession> http = std::make_shared<HttpSession>();
    std::shared_ptr<HTTPSyncAPI> api;
    std::string token;
};

}  // namespace inkslate::test
