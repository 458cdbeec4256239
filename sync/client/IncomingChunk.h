#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>

#include "sync/client/DocType.h"

namespace inkslate {

// A pulled chunk whose bytes were already checked against the digest the service gave.
struct IncomingChunk {
    std::int64_t seq = 0;  // the sequence number the service gave it at commit
    std::string docID;
    DocType docType = DocType::note;
    bool isSnapshot = false;
    QByteArray data;

    friend bool operator==(const IncomingChunk&, const IncomingChunk&) = default;
};

}  // namespace inkslate
