#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Uuid.h"
#include "sync/client/DocType.h"

namespace inkslate {

// A piece of a document to store at the sync service: the changes since the document was
// last pushed, or a whole saved document marked as a snapshot. The bytes travel only to the
// presigned upload address, never inside JSON.
struct OutgoingChunk {
    Uuid clientChunkID;                  // unique within one push; keys the push's result
    std::string docID;                    // "workspace" or a note's upper-case UUID
    DocType docType = DocType::note;
    bool isSnapshot = false;
    QByteArray data;
    std::optional<std::int64_t> supersedesUpTo;  // snapshots only: replaces chunks up to here

    friend bool operator==(const OutgoingChunk&, const OutgoingChunk&) = default;
};

}  // namespace inkslate
