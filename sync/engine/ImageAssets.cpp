#include "sync/engine/ImageAssets.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <set>

#include "core/markdown/AttributeKeys.h"
#include "core/markdown/MarkdownCodec.h"
#include "platform/AtomicFile.h"
#include "platform/Utf.h"
#include "platform/Uuid.h"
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

std::string ImageAssets::keptAsideName(std::string_view name, std::string_view sha256, int attempt) {
    std::string_view stem = name;
    std::string_view extension;
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    std::string tag = " (" + std::string(sha256.substr(0, 8));
    if (attempt > 0) tag += " " + std::to_string(attempt + 1);
    tag += ")";
    // An extension too long to keep goes with the stem, which is then cut.
    if (extension.size() + tag.size() >= maxNameBytes) {
        stem = name;
        extension = {};
    }
    std::size_t room = maxNameBytes - tag.size() - extension.size();
    if (stem.size() > room) {
        // Cut on a character boundary, so a name that was UTF-8 stays UTF-8.
        while (room > 0 && (static_cast<unsigned char>(stem[room]) & 0xC0) == 0x80) --room;
        stem = stem.substr(0, room);
    }
    return std::string(stem) + tag + std::string(extension);
}

std::map<std::string, std::string> ImageAssets::titlesShowing(const std::vector<Note>& notes,
                                                               const std::vector<Problem>& failed) {
    std::map<std::string, std::string> titles;
    for (const Problem& problem : failed) {
        if (titles.contains(problem.name)) continue;
        const std::filesystem::path wanted = std::filesystem::path("assets") / problem.name;
        // Markdown writes a name's letters and digits as they are, so the longest run of them
        // picks the few notes worth reading whole.
        std::string_view name = problem.name, probe;
        for (std::size_t start = 0; start < name.size();) {
            std::size_t end = start;
            while (end < name.size() && (std::isalnum(static_cast<unsigned char>(name[end])) || name[end] == '-')) ++end;
            if (end - start > probe.size()) probe = name.substr(start, end - start);
            start = end + 1;
        }
        for (const Note& note : notes) {
            if (note.markdown.find(probe) == std::string::npos) continue;
            bool shows = false;
            MarkdownCodec::forEachPiece(note.markdown, [&](std::u16string_view, const Attributes& attributes) {
                const std::string* source = attributeAs<std::string>(attributes, ikImageSource);
                shows = shows || (source && std::filesystem::path(*source).lexically_normal() == wanted);
            });
            if (shows) {
                if (!note.title.empty()) titles.emplace(problem.name, note.title);
                break;
            }
        }
    }
    return titles;
}

bool ImageAssets::isGeneratedName(std::string_view name) {
    std::string_view stem = name.substr(0, std::min(name.rfind('.'), name.size()));
    // A name kept aside carries a digest in brackets after the stem it was kept from.
    if (stem.ends_with(')')) {
        if (const std::size_t open = stem.rfind(" ("); open != std::string_view::npos) stem = stem.substr(0, open);
    }
    return Uuid::parse(stem).has_value();
}

std::string ImageAssets::describeFailures(const std::vector<Problem>& failed, std::string_view action,
                                          const std::map<std::string, std::string>& titles) {
    auto quoted = [](const std::string& text) { return "\u201c" + text + "\u201d"; };
    // The note the user sees the image in comes first; the file name is for those who look in
    // the folder, unless it was made up when the image was pasted. Empty: nothing to tell it by.
    auto label = [&](const std::string& name) -> std::string {
        auto title = titles.find(name);
        if (isGeneratedName(name)) return title == titles.end() ? std::string() : "in " + quoted(title->second);
        return title == titles.end() ? quoted(name) : "in " + quoted(title->second) + " (" + quoted(name) + ")";
    };
    const std::string verb = "Could not " + std::string(action);
    if (failed.empty()) return {};
    if (failed.size() == 1) {
        std::string reason = failed.front().reason;
        if (!reason.empty() && reason.back() != '.') reason += '.';
        const std::string named = label(failed.front().name);
        const std::string image = named.empty()                     ? "an image"
                                  : isGeneratedName(failed.front().name) ? "an image " + named
                                                                          : "the image " + named;
        return verb + " " + image + "." + (reason.empty() ? "" : " " + reason);
    }
    // Each label once, in order, with the number of images it stands for.
    std::vector<std::pair<std::string, std::size_t>> labels;
    for (const Problem& problem : failed) {
        std::string named = label(problem.name);
        if (named.empty()) continue;
        auto same = std::find_if(labels.begin(), labels.end(), [&](const auto& entry) { return entry.first == named; });
        if (same == labels.end()) {
            labels.emplace_back(std::move(named), 1);
        } else {
            ++same->second;
        }
    }
    std::string text = verb + " " + std::to_string(failed.size()) + " images";
    if (labels.empty()) return text + ".";
    constexpr std::size_t named = 3;
    const std::size_t shown = std::min(labels.size(), named);
    std::size_t told = 0;
    for (std::size_t index = 0; index < shown; ++index) told += labels[index].second;
    const std::size_t more = failed.size() - told;
    text += ": ";
    for (std::size_t index = 0; index < shown; ++index) {
        if (index > 0) text += (index + 1 == shown && more == 0) ? " and " : ", ";
        text += labels[index].first;
    }
    if (more > 0) text += " and " + std::to_string(more) + " more";
    return text + ".";
}

std::string ImageAssets::refusalReason(const SyncFailure& failure) {
    const SyncError* error = failure.syncError();
    if (!error || error->kind() != SyncError::Kind::server) return failure.description();
    const int status = error->status();
    const std::string code = " (" + std::to_string(status) + ").";
    // The service's own words say more than its status; the transfer of the bytes says only
    // its status ("Download failed (403).").
    const std::string& message = error->message();
    if (!message.empty() && message != "Download failed" + code && message != "Upload failed" + code) return message;
    if (status >= 500) return "The sync server had a problem" + code;
    switch (status) {
    case 404:
    case 410:
        return "The sync server no longer has it" + code;
    case 413:
        return "The sync server does not take an image this large" + code;
    default:
        return "The sync server refused it" + code;
    }
}

namespace {

// How a failed call bears on the images it carried.
enum class Refusal {
    session,  // the session ended or was rejected: the pass ends
    images,   // some of these images were refused (a client error status, corrupted or oversized bytes)
    way,      // the service is unreachable or in trouble: no image gets through this pass
};

Refusal refusalOf(const SyncFailure& failure) {
    if (failure.isUnauthorized() || failure.isCancelled()) return Refusal::session;
    if (const SyncError* error = failure.syncError()) {
        switch (error->kind()) {
        case SyncError::Kind::integrity:
            return Refusal::images;
        case SyncError::Kind::server:
            // 5xx is the service's own trouble, which trying each image alone would only repeat.
            return error->status() >= 500 ? Refusal::way : Refusal::images;
        default:
            return Refusal::way;
        }
    }
    // A body over the size bound is the one transport failure that belongs to one image.
    return failure.transportError()->code == QNetworkReply::UnknownContentError ? Refusal::images : Refusal::way;
}

bool sameFile(const FileSystem::Status& a, const FileSystem::Status& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedSeconds == b.modifiedSeconds &&
           a.modifiedNanoseconds == b.modifiedNanoseconds;
}

}  // namespace

std::optional<std::string> ImageAssets::localDigest(const std::filesystem::path& folder, FileSystem& fileSystem,
                                                    const std::string& name, const FileSystem::Status& status,
                                                    std::int64_t maxAssetSize, ImageDigests& digests) {
    if (auto found = digests.find(name); found != digests.end() && sameFile(found->second.status, status))
        return found->second.sha256;
    // No listed image is larger than the cap, and what cannot be read is left as it is.
    if (status.size > static_cast<std::uint64_t>(std::max<std::int64_t>(maxAssetSize, 0))) return std::nullopt;
    FileSystem::Status read;
    auto bytes = fileSystem.readWhole(folder / name, static_cast<std::uint64_t>(maxAssetSize), &read);
    if (!bytes) return std::nullopt;
    std::string digest = sha256Hex(QByteArray::fromStdString(*bytes));
    // A file changed within the clock's tick of its last change could keep its time and size:
    // only a file that has been still for a while is trusted to be unchanged while they are.
    const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(read.modifiedSeconds));
    if (std::chrono::system_clock::now() - changed > std::chrono::seconds(2)) digests[name] = {read, digest};
    else digests.erase(name);
    return digest;
}

void ImageAssets::place(const std::filesystem::path& folder, FileSystem& fileSystem, const Target& target,
                        const QByteArray& bytes, ImageDigests& digests, Report& report) {
    if (target.localSha256) {
        // The local image moves aside first: whatever fails after, its bytes stay.
        std::optional<std::string> keptAs;
        for (int attempt = 0; attempt < 16 && !keptAs; ++attempt) {
            std::string aside = keptAsideName(target.name, *target.localSha256, attempt);
            auto moved = fileSystem.renameNoReplace(folder / target.name, folder / aside);
            if (moved) {
                keptAs = std::move(aside);
            } else if (moved.error().code != std::errc::file_exists) {
                report.failed.push_back({target.name, moved.error().describe()});
                return;
            }
        }
        if (!keptAs) {
            report.failed.push_back({target.name, "There is no free name to keep the local image under."});
            return;
        }
        digests.erase(target.name);
        report.replaced.push_back({target.name, *keptAs});
    }
    auto written = AtomicFile::write(folder / target.name, std::string_view(bytes.constData(), bytes.size()), fileSystem);
    if (!written) {
        report.failed.push_back({target.name, written.error().describe()});
        return;
    }
    // Read again at the next pass (it is new, so not yet trusted by its time), then remembered.
    digests.erase(target.name);
}

QCoro::Task<PassResult<ImageAssets::Report>> ImageAssets::downloadMissing(Records records, std::shared_ptr<SyncAPI> api,
                                                                          std::int64_t maxAssetSize, CancelToken cancel,
                                                                          SessionCheck checkSession,
                                                                          std::shared_ptr<ImageDigests> digests) const {
    std::filesystem::path folder = folder_;
    FileSystem& fileSystem = fileSystem_;
    if (auto checkedSession = checkSession(); !checkedSession) co_return std::unexpected(checkedSession.error());
    if (!digests) digests = std::make_shared<ImageDigests>();

    // Names by digest: several names may share one image, which is then asked for once.
    std::map<std::string, std::vector<Target>> wanted;
    for (const auto& [name, hash] : records) {
        if (!isSafeAssetName(name)) continue;
        auto status = fileSystem.status(folder / name, false);
        if (!status) {
            if (status.error().code == std::errc::no_such_file_or_directory) wanted[hash].push_back({name, {}});
            continue;
        }
        // Anything but a regular file at the name, even a dangling link, is the user's and stays.
        if (status->kind != FileSystem::Kind::Regular) continue;
        auto local = localDigest(folder, fileSystem, name, *status, maxAssetSize, *digests);
        if (local && *local != hash) wanted[hash].push_back({name, std::move(local)});
    }

    Report report;
    std::vector<std::string> hashes;
    for (const auto& [hash, targets] : wanted) hashes.push_back(hash);
    // Every name of the index-th digest as failed for `why`.
    auto failOne = [&](std::size_t index, const std::string& why) {
        for (const Target& target : wanted[hashes[index]]) report.failed.push_back({target.name, why});
    };
    // Every name still to be written from the index-th digest on.
    auto giveUpFrom = [&](std::size_t index, const std::string& why) {
        for (; index < hashes.size(); ++index) failOne(index, why);
    };
    // The bytes of one digest into every name that wants them; false when the folder is not
    // there to write to (everything from index on has failed then).
    auto placeAll = [&](std::size_t index, const QByteArray& bytes) {
        if (auto created = fileSystem.createFolders(folder); !created) {
            giveUpFrom(index, created.error().describe());
            return false;
        }
        for (const Target& target : wanted[hashes[index]]) place(folder, fileSystem, target, bytes, *digests, report);
        return true;
    };

    std::size_t next = 0;
    while (next < hashes.size()) {
        std::size_t end = std::min(hashes.size(), next + batchSize);
        std::vector<std::string> batch(hashes.begin() + static_cast<std::ptrdiff_t>(next),
                                       hashes.begin() + static_cast<std::ptrdiff_t>(end));
        auto request = api->downloadAssets(std::move(batch), maxAssetSize, cancel);
        auto bodies = co_await std::move(request);
        if (auto checkedSession = checkSession(); !checkedSession) co_return std::unexpected(checkedSession.error());

        if (bodies) {
            for (std::size_t index = next; index < end; ++index) {
                auto body = bodies->find(hashes[index]);
                if (body == bodies->end()) continue;  // the service has nothing: asked again next pass
                if (!placeAll(index, body->second)) co_return report;
            }
            next = end;
            continue;
        }
        switch (refusalOf(bodies.error())) {
        case Refusal::session:
            co_return std::unexpected(SyncPassError::from(bodies.error()));
        case Refusal::way:
            giveUpFrom(next, refusalReason(bodies.error()));
            co_return report;
        case Refusal::images:
            break;
        }
        if (end - next == 1) {
            failOne(next, refusalReason(bodies.error()));
            next = end;
            continue;
        }
        // Which image was it? Each alone, so that the others still arrive.
        for (std::size_t index = next; index < end; ++index) {
            auto single = api->downloadAssets({hashes[index]}, maxAssetSize, cancel);
            auto body = co_await std::move(single);
            if (auto checkedSession = checkSession(); !checkedSession) co_return std::unexpected(checkedSession.error());
            if (body) {
                if (auto found = body->find(hashes[index]); found != body->end() && !placeAll(index, found->second))
                    co_return report;
                continue;
            }
            switch (refusalOf(body.error())) {
            case Refusal::session:
                co_return std::unexpected(SyncPassError::from(body.error()));
            case Refusal::way:
                giveUpFrom(index, refusalReason(body.error()));
                co_return report;
            case Refusal::images:
                failOne(index, refusalReason(body.error()));
                break;
            }
        }
        next = end;
    }
    co_return report;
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

QCoro::Task<PassResult<ImageAssets::Report>> ImageAssets::uploadNew(Records records, std::shared_ptr<SyncAPI> api,
                                                                    std::int64_t maxAssetSize, CancelToken cancel,
                                                                    SessionCheck checkSession,
                                                                    RecordUploads record) const {
    std::filesystem::path folder = folder_;
    FileSystem& fileSystem = fileSystem_;
    if (auto checked = checkSession(); !checked) co_return std::unexpected(checked.error());
    std::vector<Candidate> candidates = uploadCandidates(folder, fileSystem, records, maxAssetSize);

    Report report;
    // The batch's images from `from` on, and every candidate not read yet, as failed.
    auto giveUp = [&](const std::vector<Upload>& batch, std::size_t from, std::size_t nextCandidate,
                      const std::string& why) {
        for (std::size_t index = from; index < batch.size(); ++index) report.failed.push_back({batch[index].name, why});
        for (std::size_t index = nextCandidate; index < candidates.size(); ++index)
            report.failed.push_back({candidates[index].name, why});
    };

    std::size_t next = 0;
    while (next < candidates.size()) {
        std::vector<Upload> batch = readBatch(folder, fileSystem, candidates, next, maxAssetSize);
        if (batch.empty()) break;
        std::vector<AssetUpload> assets;
        for (const Upload& upload : batch) assets.push_back(upload.asset);

        auto request = api->uploadAssets(std::move(assets), cancel);
        auto uploaded = co_await std::move(request);
        if (auto checked = checkSession(); !checked) co_return std::unexpected(checked.error());
        if (uploaded) {
            if (auto recorded = record(batch); !recorded) co_return std::unexpected(recorded.error());
            continue;
        }
        switch (refusalOf(uploaded.error())) {
        case Refusal::session:
            co_return std::unexpected(SyncPassError::from(uploaded.error()));
        case Refusal::way:
            giveUp(batch, 0, next, refusalReason(uploaded.error()));
            co_return report;
        case Refusal::images:
            break;
        }
        if (batch.size() == 1) {
            report.failed.push_back({batch.front().name, refusalReason(uploaded.error())});
            continue;
        }
        // Which image was it? Each alone, so that the others still reach the service.
        for (std::size_t index = 0; index < batch.size(); ++index) {
            auto single = api->uploadAssets({batch[index].asset}, cancel);
            auto sent = co_await std::move(single);
            if (auto checked = checkSession(); !checked) co_return std::unexpected(checked.error());
            if (sent) {
                if (auto recorded = record({batch[index]}); !recorded) co_return std::unexpected(recorded.error());
                continue;
            }
            switch (refusalOf(sent.error())) {
            case Refusal::session:
                co_return std::unexpected(SyncPassError::from(sent.error()));
            case Refusal::way:
                giveUp(batch, index, next, refusalReason(sent.error()));
                co_return report;
            case Refusal::images:
                report.failed.push_back({batch[index].name, refusalReason(sent.error())});
                break;
            }
        }
    }
    co_return report;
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
