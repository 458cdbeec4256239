#pragma once

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "sync/client/AssetUpload.h"
#include "sync/client/CancelToken.h"
#include "sync/client/SyncAPI.h"
#include "sync/engine/SyncPassError.h"
#include "sync/engine/SyncDocuments.h"
#include "sync/engine/WorkspaceDoc.h"

namespace inkslate {

// Keeps the image files of the notes' assets folder alike on every computer. The workspace
// lists every image by file name with its SHA-256; the bytes live at the sync service under
// that digest. Both steps compare the folder with the list afresh on every pass, so whatever
// failed is simply tried again next time. Main thread only.
class ImageAssets {
public:
    // The workspace's list: file name → SHA-256 in lower-case hex.
    using Records = std::map<std::string, std::string>;
    // A file uploaded and now to be listed under its name.
    struct Upload {
        std::string name;
        AssetUpload asset;
    };
    // Ends the step with SyncPassError::cancelled() when the pass's session ended; run at the
    // start and after every wait for the service.
    using SessionCheck = std::function<PassResult<void>()>;
    // Lists a batch the service now holds (puts each name and digest into the workspace).
    using RecordUploads = std::function<PassResult<void>(const std::vector<Upload>&)>;

    // At most this many images go to the service, or are asked of it, in one call.
    static constexpr std::size_t batchSize = 20;

    // folder: the assets folder of the note store.
    explicit ImageAssets(std::filesystem::path folder, FileSystem& fileSystem = FileSystem::posix());

    // Whether a listed name may become a file of the folder: one path component that is not
    // hidden (no leading "."), with no "/" or "\", no control character (NUL, line breaks,
    // DEL, C1), valid UTF-8 and at most 255 bytes, the longest name a Linux file system takes.
    // Other names are never read, written, uploaded or downloaded.
    static bool isSafeAssetName(std::string_view name);

    // Fetches every listed image the folder lacks (nothing at all at its name) and writes it
    // whole. Digests are asked for batchSize at a time, each batch written before the next is
    // asked for, and no body may exceed maxAssetSize. A digest the service has nothing for
    // is skipped silently. Fails on the service's errors, a corrupted or oversized body and a
    // failed write; files written before stay.
    QCoro::Task<PassResult<void>> downloadMissing(Records records, std::shared_ptr<SyncAPI> api,
                                                  std::int64_t maxAssetSize, CancelToken cancel,
                                                  SessionCheck checkSession) const;

    // Uploads every image file of the folder that is not listed yet (any digest a listing holds
    // counts) and lists it only once the service holds its bytes: regular files with an image
    // extension and a safe name, at most maxAssetSize bytes, in batches of batchSize in name
    // order. A folder that cannot be listed counts as empty; files that cannot be inspected or
    // read, and other files, are skipped without a word. Fails on the service's errors and a
    // failed record; batches recorded before stay recorded. Only one batch of files is held
    // in memory at a time.
    QCoro::Task<PassResult<void>> uploadNew(Records records, std::shared_ptr<SyncAPI> api,
                                            std::int64_t maxAssetSize, CancelToken cancel,
                                            SessionCheck checkSession, RecordUploads record) const;

    // The workspace's list of images (its "assets" map; entries that are not text are skipped).
    static Records recordsOf(const WorkspaceDoc& workspace);
    // Lists an uploaded batch in the workspace, each name with its digest, and marks the
    // workspace for saving; fails with the document's error (names put before it stay).
    static PassResult<void> recordInWorkspace(SyncDocuments& documents, const std::vector<Upload>& batch);

private:
    struct Candidate {
        std::string name;
        std::string contentType;
    };
    // The steps copy what they need of this object before their first wait, so an engine that
    // goes away while a request is under way leaves them nothing dangling.
    static std::vector<Candidate> uploadCandidates(const std::filesystem::path& folder, FileSystem& fileSystem,
                                                   const Records& records, std::int64_t maxAssetSize);
    // Reads candidates from `next` on until a full batch is read or none are left.
    static std::vector<Upload> readBatch(const std::filesystem::path& folder, FileSystem& fileSystem,
                                         const std::vector<Candidate>& candidates, std::size_t& next,
                                         std::int64_t maxAssetSize);

    std::filesystem::path folder_;
    FileSystem& fileSystem_;
};

}  // namespace inkslate
