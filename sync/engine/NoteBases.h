#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/FileSystem.h"

namespace inkslate {

// What each note file's text derives from ("bases.json" of the sync folder), written before any
// write it describes, so that a launch knows every note's base instead of inferring it from
// texts. A plain value; heads are kept as SyncState keeps them (raw bytes).
struct NoteBases {
    struct Entry {
        // The file holds the note document's text at these heads, plus edits of the user's own
        // that no document holds yet.
        std::optional<std::string> heads;
        // A text derived from other heads that was about to replace the file: when the file
        // holds a text of this SHA-256 (lower-case hex), the write happened and these heads count.
        std::optional<std::string> pendingHeads;
        std::optional<std::string> pendingDigest;
        // The temporary file beside the note file that holds that text and is renamed over it:
        // still there at launch, the write did not happen; gone, it did. Records without it
        // (earlier builds) go by the digest.
        std::optional<std::string> pendingTemporary;
        // Changes made here that the stored document may lack (its save failed or was cut
        // short), each with the heads it was made on. Such a change is lost once the document
        // on disk lacks it (nothing unsaved is ever sent), and the heads it was made on stand
        // for it: the file's text holds its edit.
        std::map<std::string, std::string> unsaved;

        bool operator==(const Entry&) const = default;
    };

    // By the note's upper-case UUID text.
    std::map<std::string, Entry> notes;
    // Grows with every write; "state.json" names the generation on disk when it was written, so
    // a record older than the state (put back from a copy, or left while a build that keeps no
    // record wrote the folder) is told apart. Absent in records of earlier builds.
    std::optional<std::int64_t> generation;

    bool operator==(const NoteBases&) const = default;

    // Compact JSON with sorted keys and heads in padded base64: the same value gives the same bytes.
    std::string encode() const;
    // Nothing when malformed in any part.
    static std::optional<NoteBases> decode(std::string_view json);
    // The record in the file; empty when it is missing or does not decode (each note then goes by
    // the sync state's base heads, as folders written before the record existed do).
    static NoteBases read(const std::filesystem::path& file, FileSystem& fileSystem);
    Result<void> write(const std::filesystem::path& file, FileSystem& fileSystem) const;

    // The SHA-256 of a text, as pendingDigest holds it.
    static std::string digestOf(std::string_view text);
};

}  // namespace inkslate
