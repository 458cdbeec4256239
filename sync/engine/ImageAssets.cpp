#include "sync/engine/ImageAssets.h"

#include <algorithm>
#include <limits>
#include <set>

#include "platform/AtomicFile.h"
#include "platform/Utf.h"
#include "sync/client/Sha256.h"
#include "sync/engine/ImageTypes.h"
#include "sync/engine/StoredHeads.h"

namespace inkslate {

namespace {

// NAME_MAX of every file system Linux writes notes to.
constexpr std::size_t maxNameBytes = 255;

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

ImageAssets::ImageAssets(std::filesystem::path folder, FileSystem& fileSystem)
    : folder_(std::move(folder)), fileSystem_(fileSystem) {}

bool ImageAssets::isSafeAssetName(std::string_view name) {
    if (name.empty() || name.size() > maxNameBytes || name.front() == '.') return false;
    if (!isValidUtf8(name)) return false;
    // A control character would cut the name at NUL or break every line that shows it.
    for (char16_t unit : utf16(name)) {
        if (isControl(unit)) return false;
    }
    return name.find_first_of("/\\") == std::string_view::npos;
}

QCoro::Task<PassResult<void>> ImageAssets::downloadMissing(Records records, std::shared_ptr<SyncAPI> api,
                                                           std::int64_t maxAssetSize, CancelToken cancel,
                                                           SessionCheck checkSession) const {
    const std::filesystem::path folder = folder_;
    FileSystem& fileSystem = fileSystem_;
    if (auto checked = checkSession(); !checked) co_return checked;

    // Names by digest: several names may share one image, which is then asked for once.
    std::map<std::string, std::vector<std::string>> missing;
    for (const auto& [name, hash] : records) {
        if (!isSafeAssetName(name)) continue;
        auto status = fileSystem.status(folder / name, false);
        // Anything at the name, even a dangling link, is the user's and stays.
        if (status || status.error().code != std::errc::no_such_file_or_directory) continue;
        missing[hash].push_back(name);
    }

    auto next = missing.begin();
    while (next != missing.end()) {
        std::vector<std::string> hashes;
        auto end = next;
        for (; end != missing.end() && hashes.size() < batchSize; ++end) hashes.push_back(end->first);

        auto bodies = co_await api->downloadAssets(std::move(hashes), maxAssetSize, cancel);
        if (auto checked = checkSession(); !checked) co_return checked;
        if (!bodies) co_return std::unexpected(SyncPassError::from(bodies.error()));

        if (auto created = fileSystem.createFolders(folder); !created)
            co_return std::unexpected(SyncPassError::from(created.error()));
        for (; next != end; ++next) {
            auto body = bodies->find(next->first);
            if (body == bodies->end()) continue;  // the service has nothing: asked again next pass
            for (const std::string& name : next->second) {
                const std::string_view bytes(body->second.constData(), body->second.size());
                auto written = AtomicFile::write(folder / name, bytes, fileSystem);
                if (!written) co_return std::unexpected(SyncPassError::from(written.error()));
            }
        }
    }
    co_return PassResult<void>{};
}

std::vector<ImageAssets::Candidate> ImageAssets::uploadCandidates(const std::filesystem::path& folder,
                                                                  FileSystem& fileSystem, const Records& records,
                                                                  std::int64_t maxAssetSize) {
    auto entries = fileSystem.list(folder);
    if (!entries) return {};
    std::vector<std::string> names;
    for (const auto& entry : *entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());

    std::vector<Candidate> candidates;
    for (const std::string& name : names) {
        if (records.contains(name) || !isSafeAssetName(name)) continue;
        auto status = fileSystem.status(folder / name, false);
        if (!status || status->kind != FileSystem::Kind::Regular) continue;
        if (status->size > static_cast<std::uint64_t>(std::max<std::int64_t>(maxAssetSize, 0))) continue;
        auto contentType = imageContentType(name);
        if (!contentType) continue;
        candidates.push_back({name, std::move(*contentType)});
    }
    return candidates;
}

std::vector<ImageAssets::Upload> ImageAssets::readBatch(const std::filesystem::path& folder,
                                                        FileSystem& fileSystem,
                                                        const std::vector<Candidate>& candidates,
                                                        std::size_t& next, std::int64_t maxAssetSize) {
    std::vector<Upload> batch;
    for (; next < candidates.size() && batch.size() < batchSize; ++next) {
        const Candidate& candidate = candidates[next];
        // The bound also keeps a file that grew since it was inspected from being read whole.
        auto bytes = fileSystem.readWhole(folder / candidate.name, static_cast<std::uint64_t>(maxAssetSize));
        if (!bytes) continue;
        QByteArray data = QByteArray::fromStdString(*bytes);
        std::string hash = sha256Hex(data);
        batch.push_back({candidate.name, AssetUpload{std::move(hash), candidate.contentType, std::move(data)}});
    }
    return batch;
}

QCoro::Task<PassResult<void>> ImageAssets::uploadNew(Records records, std::shared_ptr<SyncAPI> api,
                                                     std::int64_t maxAssetSize, CancelToken cancel,
                                                     SessionCheck checkSession, RecordUploads record) const {
    const std::filesystem::path folder = folder_;
    FileSystem& fileSystem = fileSystem_;
    if (auto checked = checkSession(); !checked) co_return checked;
    const std::vector<Candidate> candidates = uploadCandidates(folder, fileSystem, records, maxAssetSize);

    std::size_t next = 0;
    while (next < candidates.size()) {
        std::vector<Upload> batch = readBatch(folder, fileSystem, candidates, next, maxAssetSize);
        if (batch.empty()) break;
        std::vector<AssetUpload> assets;
        for (const Upload& upload : batch) assets.push_back(upload.asset);

        auto uploaded = co_await api->uploadAssets(std::move(assets), cancel);
        if (auto checked = checkSession(); !checked) co_return checked;
        if (!uploaded) co_return std::unexpected(SyncPassError::from(uploaded.error()));
        if (auto recorded = record(batch); !recorded) co_return recorded;
    }
    co_return PassResult<void>{};
}

ImageAssets::Records ImageAssets::recordsOf(const WorkspaceDoc& workspace) {
    return workspace.stringEntries(workspace.assetsID());
}

PassResult<void> ImageAssets::recordInWorkspace(SyncDocuments& documents, const std::vector<Upload>& batch) {
    WorkspaceDoc& workspace = documents.workspace();
    for (const Upload& upload : batch) {
        auto put = workspace.doc().put(workspace.assetsID(), upload.name, plait::ScalarValue::String(upload.asset.sha256));
        if (!put) return std::unexpected(SyncPassError::from(documentError(put.error())));
    }
    documents.markDirty("workspace");
    return {};
}

}  // namespace inkslate
