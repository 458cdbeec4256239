#pragma once

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/notes/Note.h"
#include "platform/FileSystem.h"
#include "sync/client/AssetUpload.h"
#include "sync/client/CancelToken.h"
#include "sync/client/SyncAPI.h"
#include "sync/engine/ImageDigests.h"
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
    // An image a step could not fetch, write or send this pass, with the reason in words.
    struct Problem {
        std::string name;
        std::string reason;
    };
    // A local image under a listed name whose bytes were not the listed ones: the listed
    // image took the name and the local one was kept beside it as keptAs.
    struct Replaced {
        std::string name;
        std::string keptAs;
    };
    // What a step that succeeded still could not do for single images (all are tried again at
    // the next pass), and which local images it moved aside.
    struct Report {
        std::vector<Problem> failed;
        std::vector<Replaced> replaced;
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

    // Makes the folder hold every listed image: fetches each one the folder lacks (nothing at
    // all at its name) and writes it whole. A regular file at a listed name whose bytes are not
    // the listed ones is moved aside (its name plus the start of its own digest) and the listed
    // image takes the name, so every computer ends with the same bytes and nothing is lost;
    // `digests` keeps what was read, so that a file is read again only once it changed.
    // Digests are asked for batchSize at a time, each batch written before the next is asked
    // for, and no body may exceed maxAssetSize. A digest the service has nothing for is skipped
    // silently. An image the service or the folder refuses (a corrupted or oversized body, a
    // failed write) is reported in the Report and the others go on; when the service cannot be
    // reached at all, the images not fetched yet are reported. Fails only when the session
    // ended or the service rejected it.
    QCoro::Task<PassResult<Report>> downloadMissing(Records records, std::shared_ptr<SyncAPI> api,
                                                    std::int64_t maxAssetSize, CancelToken cancel,
                                                    SessionCheck checkSession,
                                                    std::shared_ptr<ImageDigests> digests = {}) const;

    // Uploads every image file of the folder that is not listed yet (any digest a listing holds
    // counts) and lists it only once the service holds its bytes: regular files with an image
    // extension and a safe name, at most maxAssetSize bytes, in batches of batchSize in name
    // order. A folder that cannot be listed counts as empty; files that cannot be inspected or
    // read, and other files, are skipped without a word. When the service refuses a batch, its
    // images are sent one by one, so that one refused image (too large for the service, say)
    // holds no other back; refused images are reported, as are the images not sent yet when
    // the service cannot be reached at all. Fails when the session ended, the service rejected
    // it, or a record failed; batches recorded before stay recorded. Only one batch of files
    // is held in memory at a time.
    QCoro::Task<PassResult<Report>> uploadNew(Records records, std::shared_ptr<SyncAPI> api,
                                              std::int64_t maxAssetSize, CancelToken cancel,
                                              SessionCheck checkSession, RecordUploads record) const;

    // The title of the first note (in the given order) that shows each image, by image name;
    // images no note shows are left out. A note shows an image its Markdown places by the
    // source "assets/<name>".
    static std::map<std::string, std::string> titlesShowing(const std::vector<Note>& notes,
                                                            const std::vector<Problem>& failed);

    // One sentence for the user on images a step could not fetch or send (action: "download"
    // or "upload"): the image and the reason when there is one, else the count and the first
    // few images. An image is named by the title of the note that shows it, when `titles`
    // (image name → note title) has one, followed by its file name unless that was generated.
    static std::string describeFailures(const std::vector<Problem>& failed, std::string_view action,
                                        const std::map<std::string, std::string>& titles = {});

    // Whether the file name was made up rather than chosen (a pasted image's UUID, also as kept
    // aside): it tells the user nothing.
    static bool isGeneratedName(std::string_view name);
    // Why the service did not take or give an image, as a sentence about "it" (the image).
    static std::string refusalReason(const SyncFailure& failure);

    // The name a local image is kept under when a listed image takes its place: its stem, the
    // first eight digits of its own digest in brackets (a second try adds a number), and its
    // extension, shortened to fit a file name.
    static std::string keptAsideName(std::string_view name, std::string_view sha256, int attempt = 0);

    // The workspace's list of images (its "assets" map; entries that are not text are skipped).
    static Records recordsOf(const WorkspaceDoc& workspace);
    // Lists an uploaded batch in the workspace, each name with its digest, and marks the
    // workspace for saving; fails with the document's error (names put before it stay).
    static PassResult<void> recordInWorkspace(SyncDocuments& documents, const std::vector<Upload>& batch);

private:
    // A listed name to write, and the digest of the local file it replaces (none when missing).
    struct Target {
        std::string name;
        std::optional<std::string> localSha256;
    };
    // The digest of a regular file of the folder, read again only when it changed since it was
    // last read; nothing for a file over the cap or one that cannot be read.
    static std::optional<std::string> localDigest(const std::filesystem::path& folder, FileSystem& fileSystem,
                                                  const std::string& name, const FileSystem::Status& status,
                                                  std::int64_t maxAssetSize, ImageDigests& digests);
    // Writes a fetched image under the target's name, moving a differing local file aside first.
    static void place(const std::filesystem::path& folder, FileSystem& fileSystem, const Target& target,
                      const QByteArray& bytes, ImageDigests& digests, Report& report);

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
