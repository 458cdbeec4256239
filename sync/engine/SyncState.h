#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/Uuid.h"

namespace inkslate {

// What the sync engine remembers beside its documents ("state.json" of the sync folder): whose
// documents the folder holds, how far the pull has read the service's chunk stream, the tab
// order last reconciled with the workspace, and per document how far the service knows it.
// A plain value; equality compares every field.
struct SyncState {
    // Heads are kept as raw bytes: the 32-byte change hashes concatenated in their fixed order,
    // so equal heads always compare equal byte for byte. Their length is not checked here.
    struct DocState {
        // Heads up to which the service knows the document's changes.
        std::optional<std::string> pushedHeads;
        // For a note: the heads at which its text and the note's Markdown last agreed.
        std::optional<std::string> baseHeads;
        // Chunks the service holds for the document since its last snapshot.
        std::int64_t chunkCount = 0;

        bool operator==(const DocState&) const = default;
    };

    // The account whose documents the folder holds; absent in a new or reset state.
    std::optional<std::string> accountID;
    // The largest sequence number of the chunk stream that the pull has applied.
    std::int64_t cursor = 0;
    // The local tab order as last reconciled; absent until the account's notes were adopted.
    // Never holds an id twice.
    std::optional<std::vector<Uuid>> appliedOrder;
    // Keyed by document id: a note's upper-case UUID text, or "workspace".
    std::map<std::string, DocState> docs;
    // The generation of the record of note bases ("bases.json") that was on disk when this state
    // was written; absent in a state written by a build that keeps no generation. A record of a
    // lower generation is older than the documents this state describes.
    std::optional<std::int64_t> basesGeneration;

    bool operator==(const SyncState&) const = default;

    // The JSON of "state.json": compact, keys sorted, absent fields left out, heads in padded
    // base64 and "/" written as "\/". The same state always gives the same bytes.
    std::string encode() const;
    // The state the JSON describes, or nothing when it is malformed: a required key ("cursor",
    // "docs", a "chunkCount") missing, a value of the wrong type, an order entry that is not UUID
    // text, or heads that are not padded base64. Missing and null optional fields are absent;
    // unknown keys are ignored. An id listed twice in "appliedOrder" keeps its first place.
    static std::optional<SyncState> decode(std::string_view json);

    // The state in the file, or the empty state when the file is missing, unreadable or does not
    // decode. Nothing is logged: an empty state only makes the next start adopt the account's
    // notes again, and the file is overwritten at the next save.
    static SyncState read(const std::filesystem::path& file, FileSystem& fileSystem = FileSystem::posix());
    // Replaces the file atomically with the encoded state.
    Result<void> write(const std::filesystem::path& file, FileSystem& fileSystem = FileSystem::posix()) const;
};

}  // namespace inkslate
