/*
 * Wraps the real file system so that tests can make chosen calls fail. A test injects faults and
 * passes the object on as a FileSystem; each override first asks take() whether a fault applies,
 * and otherwise forwards to the real one. Files it creates are wrapped too, so their writes, syncs
 * and closes go through the same list of faults. The list and the counter are shared by all these
 * calls and guarded by one mutex. The object must outlive the files it created.
 */
#pragma once

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace inkslate::testing {

// The real file system with faults injected on request: a chosen operation on paths that
// contain a given text (a trailing "$" anchors it at the end of the path) fails with a given errno (or, for writes, comes out short), after a
// number of calls that pass and for a number of calls (or until cleared).
class FaultyFileSystem : public FileSystem {
public:
    // The plain rename and the one that refuses to replace share the value Rename, so a fault on
    // it hits both.
    enum class Operation { Create, Write, SyncFile, Close, SyncFolder, SyncFileSystem, Rename, Exchange, Remove,
                           CreateFolder, List, Status, Read, Lock };

    struct Fault {
        // With the operation alone, calls fail with EIO on all paths, from the first call until
        // cleared.
        Fault(Operation operation, int error = EIO, std::string pathContains = {}, int passFirst = 0, int times = -1)
            : operation(operation), error(error), pathContains(std::move(pathContains)), passFirst(passFirst),
              times(times) {}
        Operation operation;
        int error;                 // 0 with Write: the write comes out short, without an error
        std::string pathContains;  // empty: every path
        int passFirst;             // matching calls that still succeed first
        // At 0 the fault is used up; it stays in the list but is skipped.
        int times;                 // failing calls; -1: until cleared
    };

    // Order counts: when several faults match a call, the one injected first decides.
    void inject(Fault fault) {
        std::lock_guard lock(mutex_);
        faults_.push_back(std::move(fault));
    }
    void clear() {
        // The counter is left as it is, so injected() still includes faults from before the
        // clearing.
        std::lock_guard lock(mutex_);
        faults_.clear();
    }
    // How many calls failed (or came out short) by an injected fault.
    int injected() const {
        std::lock_guard lock(mutex_);
        return injected_;
    }

    Result<std::unique_ptr<WritableFile>> create(const std::filesystem::path& path) override {
        // A fault is reported before the real call, so nothing has changed on disk; the same holds
        // for the other overrides of this class.
        if (auto fault = take(Operation::Create, path)) return fail("cannot create", path, fault);
        auto file = real_.create(path);
        if (!file) return file;
        // The wrapper is told the path it was created with, and later faults on the file match
        // against that path, even if the file has been renamed since.
        return std::unique_ptr<WritableFile>(std::make_unique<File>(*this, std::move(*file), path));
    }
    Result<std::string> readWhole(const std::filesystem::path& path, std::uint64_t limit,
                                  Status* status = nullptr) override {
        if (auto fault = take(Operation::Read, path)) return fail("cannot read", path, fault);
        return real_.readWhole(path, limit, status);
    }
    Result<void> syncFolder(const std::filesystem::path& folder) override {
        if (auto fault = take(Operation::SyncFolder, folder)) return fail("cannot sync folder", folder, fault);
        return real_.syncFolder(folder);
    }
    Result<void> syncFileSystem(const std::filesystem::path& path) override {
        if (auto fault = take(Operation::SyncFileSystem, path)) return fail("cannot sync", path, fault);
        return real_.syncFileSystem(path);
    }
    Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // Faults on a rename match the target and not the source, so a test can name the final
        // file without knowing its temporary name.
        if (auto fault = take(Operation::Rename, to)) return fail("cannot replace", to, fault);
        return real_.rename(from, to);
    }
    Result<void> renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (auto fault = take(Operation::Rename, to)) return fail("cannot move to", to, fault);
        return real_.renameNoReplace(from, to);
    }
    Result<void> exchange(const std::filesystem::path& a, const std::filesystem::path& b) override {
        // Only the second path is matched against the fault.
        if (auto fault = take(Operation::Exchange, b)) return fail("cannot exchange", b, fault);
        return real_.exchange(a, b);
    }
    Result<void> remove(const std::filesystem::path& path) override {
        if (auto fault = take(Operation::Remove, path)) return fail("cannot remove", path, fault);
        return real_.remove(path);
    }
    Result<void> createFolder(const std::filesystem::path& path) override {
        if (auto fault = take(Operation::CreateFolder, path)) return fail("cannot create folder", path, fault);
        return real_.createFolder(path);
    }
    Result<std::vector<Entry>> list(const std::filesystem::path& folder) override {
        if (auto fault = take(Operation::List, folder)) return fail("cannot list", folder, fault);
        return real_.list(folder);
    }
    Result<Status> status(const std::filesystem::path& path, bool followLinks) override {
        if (auto fault = take(Operation::Status, path)) return fail("cannot read the status of", path, fault);
        return real_.status(path, followLinks);
    }
    Result<std::unique_ptr<FolderLock>> lockFolder(const std::filesystem::path& path, bool wait) override {
        if (auto fault = take(Operation::Lock, path)) return fail("cannot lock", path, fault);
        return real_.lockFolder(path, wait);
    }

private:
    // The errno of the fault that applies to this call, if any (0 marks a short write).
    std::optional<int> take(Operation operation, const std::filesystem::path& path) {
        // Held for the whole search, because matching also changes the counts of the faults.
        std::lock_guard lock(mutex_);
        for (Fault& fault : faults_) {
            if (fault.operation != operation || fault.times == 0) continue;
            // The "$" added to the path lets a pattern anchor itself: "b.md$" is found in
            // "/x/b.md$" but not in "/x/.b.md.tmp-1$". An empty pattern is found in any path.
            if ((path.string() + "$").find(fault.pathContains) == std::string::npos) continue;
            if (fault.passFirst > 0) {
                // The call is let through by this fault only; the search goes on, and a later
                // fault may still claim it. With passFirst 2, the first two matching calls pass
                // and the third fails.
                --fault.passFirst;
                continue;
            }
            // A value of -1 is not counted down, so such a fault lasts until cleared.
            if (fault.times > 0) --fault.times;
            ++injected_;
            return fault.error;
        }
        return std::nullopt;
    }

    // The error must hold a value: callers come here only after take() returned one. The operating
    // system's reason is added to the message and the path.
    static std::unexpected<Error> fail(const std::string& what, const std::filesystem::path& path, std::optional<int> error) {
        return failure(Error::fromErrno(what + " " + path.string(), *error));
    }

    // As a nested class it may call the owner's private take().
    class File : public WritableFile {
    public:
        File(FaultyFileSystem& owner, std::unique_ptr<WritableFile> real, std::filesystem::path path)
            : owner_(owner), real_(std::move(real)), path_(std::move(path)) {}
        Result<std::size_t> write(std::string_view bytes) override {
            if (auto fault = owner_.take(Operation::Write, path_)) {
                if (*fault != 0) return fail("cannot write", path_, fault);
                // Rounds up, so 5 bytes become 3 and a single byte stays 1. A write that is not
                // empty thus still offers at least one byte, and a caller that loops over the rest
                // comes to an end.
                bytes = bytes.substr(0, (bytes.size() + 1) / 2);
            }
            return real_->write(bytes);
        }
        Result<void> sync() override {
            if (auto fault = owner_.take(Operation::SyncFile, path_)) return fail("cannot sync", path_, fault);
            return real_->sync();
        }
        Result<void> close() override {
            // The real file is closed first, even when a fault applies, so an injected failure
            // does not keep it open. The fault then takes the place of the real result.
            auto closed = real_->close();
            if (auto fault = owner_.take(Operation::Close, path_)) return fail("cannot close", path_, fault);
            return closed;
        }

    private:
        FaultyFileSystem& owner_;
        std::unique_ptr<WritableFile> real_;
        std::filesystem::path path_;
    };

    // Refers to the file system that FileSystem::posix() returns and does not own it.
    FileSystem& real_ = FileSystem::posix();
    // Mutable so that the const injected() can lock it.
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
    int injected_ = 0;
};

}  // namespace inkslate::testing
