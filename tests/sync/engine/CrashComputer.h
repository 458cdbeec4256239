#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <functional>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/notes/NoteStore.h"
#include "platform/VirtualScheduler.h"
#include "sync/SyncHost.h"
#include "sync/engine/SyncEngine.h"
#include "tests/core/TemporaryDirectory.h"
#include "tests/platform/FaultyFileSystem.h"
#include "tests/support/QtTestApp.h"
#include "tests/sync/engine/MemoryService.h"
#include "tests/sync/engine/RunPasses.h"

namespace inkslate::test {

// A case's description as a test name: its letters and digits.
inline std::string testName(const char* what) {
    std::string name;
    for (const char* at = what; *at; ++at) {
        if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
    }
    return name;
}

// How often each non-empty line stands in a text: a line lost or doubled shows as a count.
inline std::map<std::string, int> lineCounts(const std::string& text) {
    std::map<std::string, int> counts;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) ++counts[line];
    }
    return counts;
}

// A file's bytes as a crash left them, or "<missing>".
inline std::string fileBytes(const std::filesystem::path& path) {
    auto bytes = FileSystem::posix().readWhole(path, 1 << 30);
    return bytes ? *bytes : std::string("<missing>");
}

// The real file system, faults on request, and a call after every change it made on disk (a
// file put in place, moved or removed, a folder made): the moments a crash may fall between.
class CrashFileSystem final : public inkslate::testing::FaultyFileSystem {
public:
    std::function<void()> afterWrite;

    // A keystroke at a write (called from afterWrite): the user types on the window's thread.
    // After a write made there it runs at the event loop's next turn; after one of the worker's,
    // the worker waits while it runs. Either way the worker's next write waits for it, so where
    // the keystroke and its saves fall among the writes never depends on the threads' timing.
    void type(std::function<void()> keystroke) {
        QObject* window = QCoreApplication::instance();
        if (QThread::currentThread() != window->thread()) {
            QMetaObject::invokeMethod(window, std::move(keystroke), Qt::BlockingQueuedConnection);
            return;
        }
        *typing_ = true;
        QMetaObject::invokeMethod(
            window,
            [typing = typing_, keystroke = std::move(keystroke)] {
                keystroke();
                *typing = false;
            },
            Qt::QueuedConnection);
    }

    Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        waitForTyping();
        return wrote(FaultyFileSystem::rename(from, to));
    }
    Result<void> renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        waitForTyping();
        return wrote(FaultyFileSystem::renameNoReplace(from, to));
    }
    Result<void> exchange(const std::filesystem::path& a, const std::filesystem::path& b) override {
        waitForTyping();
        return wrote(FaultyFileSystem::exchange(a, b));
    }
    Result<void> remove(const std::filesystem::path& path) override {
        waitForTyping();
        return wrote(FaultyFileSystem::remove(path));
    }
    Result<void> createFolder(const std::filesystem::path& path) override {
        waitForTyping();
        return wrote(FaultyFileSystem::createFolder(path));
    }

private:
    // Before every write of the worker: a keystroke posted on the window's thread runs first.
    void waitForTyping() const {
        QObject* window = QCoreApplication::instance();
        if (*typing_ && QThread::currentThread() != window->thread())
            QMetaObject::invokeMethod(window, [] {}, Qt::BlockingQueuedConnection);
    }
    Result<void> wrote(Result<void> result) {
        if (result && afterWrite) afterWrite();
        return result;
    }

    std::shared_ptr<std::atomic<bool>> typing_ = std::make_shared<std::atomic<bool>>(false);
};

// The editor as the engine meets it: each call is a moment at which the user may have typed
// (its flush commits what was typed; a reload comes after the pass changed texts).
class MomentHost final : public SyncHost {
public:
    std::function<void()> atMoment;

    void flushAllEditors() override {
        if (atMoment) atMoment();
    }
    bool canApplyRemoteChange(const Uuid&) override { return true; }
    void reloadNotes(const std::unordered_set<Uuid>&) override {
        if (atMoment) atMoment();
    }
};

// A data folder as it lay on disk at one moment, with the service as it was then.
struct CrashPoint {
    std::shared_ptr<inkslate::testing::TemporaryDirectory> folder;
    MemoryService::Content service;
};

// One computer of the account: a note store and a sync engine over its own data folder, in
// virtual time, against a service in memory. Made from a crash point, it is the computer
// launched again after that crash. Its engine reaches the service through way, when given (a
// computer whose pulls lag behind), else directly.
class CrashComputer {
public:
    static constexpr const char* account = "account";

    explicit CrashComputer(std::shared_ptr<MemoryService> service, const std::filesystem::path* launchFrom = nullptr,
                           std::shared_ptr<SyncAPI> way = nullptr)
        : service_(std::move(service)), api(way ? std::move(way) : std::shared_ptr<SyncAPI>(service_)) {
        qtTestApp();
        if (launchFrom) {
            std::filesystem::copy(*launchFrom, folder.path(), std::filesystem::copy_options::recursive);
        }
        store = std::make_unique<NoteStore>(folder.path(), clock, files);
        engine = std::make_unique<SyncEngine>(*store, folder.path() / "sync", clock, files);
        store->onLocalChange = [this] { engine->localChanged(); };
        engine->setHost(&host);
    }
    ~CrashComputer() {
        die();
        store->onLocalChange = nullptr;
        engine.reset();
        store.reset();
    }

    // From now on nothing reaches the disk, as after a crash: the rest of a pass under way
    // fails at its next save, before it could send anything.
    void die() {
        using Operation = inkslate::testing::FaultyFileSystem::Operation;
        for (Operation operation : {Operation::Create, Operation::Rename, Operation::Exchange, Operation::Remove,
                                    Operation::CreateFolder}) {
            files.inject({operation, EIO});
        }
    }

    // Quits as the application does: the store is flushed, then the engine saves as it goes.
    // Whatever fault is injected still holds.
    void quit() {
        store->flush();
        store->onLocalChange = nullptr;
        engine.reset();
    }

    // Signs in (or, launched again, resumes the session) and runs the first pass.
    void start() {
        engine->start(api, account);
        inkslate::test::runPasses(*engine, clock);
    }
    void sync() {
        engine->syncNow();
        inkslate::test::runPasses(*engine, clock);
    }
    // Lets time pass, and any pass that starts meanwhile run to its end.
    void wait(int seconds) {
        clock.advance(seconds);
        inkslate::test::runPasses(*engine, clock);
    }
    // Lets every delay run out: the store's delayed save and any pass it asks for.
    void settle() { wait(10); }

    // The data folder as it lies on disk now, and the service as it is now.
    CrashPoint crashPoint() const {
        auto copy = std::make_shared<inkslate::testing::TemporaryDirectory>();
        std::filesystem::copy(folder.path(), copy->path(), std::filesystem::copy_options::recursive);
        return CrashPoint{copy, service_->content};
    }
    // Runs step and answers a crash point after each change it made on disk.
    std::vector<CrashPoint> crashPointsOf(const std::function<void()>& step) {
        std::vector<CrashPoint> points;
        files.afterWrite = [&] { points.push_back(crashPoint()); };
        step();
        files.afterWrite = nullptr;
        return points;
    }

    std::vector<Uuid> order() const {
        std::vector<Uuid> ids;
        for (const Note& note : store->notes()) ids.push_back(note.id);
        return ids;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Note& note : store->notes()) out.push_back(note.markdown);
        return out;
    }
    // The assets folder's image files, name to bytes.
    std::map<std::string, std::string> images() const {
        std::map<std::string, std::string> out;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(store->assetsDirectory(), ignored)) {
            if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
            auto bytes = FileSystem::posix().readWhole(entry.path(), 1 << 20);
            out[entry.path().filename().string()] = bytes ? *bytes : std::string("<unreadable>");
        }
        return out;
    }

    std::shared_ptr<MemoryService> service_;
    // What the engine talks to: the service itself unless a route or a view of it is given
    // (a computer whose pulls lag behind, or see only what a test shows it) before start.
    std::shared_ptr<SyncAPI> api;
    inkslate::testing::TemporaryDirectory folder;
    VirtualScheduler clock;
    CrashFileSystem files;
    MomentHost host;
    std::unique_ptr<NoteStore> store;
    std::unique_ptr<SyncEngine> engine;
};

}  // namespace inkslate::test
