#pragma once

#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Uuid.h"
#include "sync/client/SyncAccount.h"

// The JSON bodies of the sync service: requests are only encoded (keys in this order,
// optional fields left out when absent), answers only decoded (missing or null required keys
// and wrong types fail with what was wrong; unknown keys are ignored). Answers that carry
// transfer addresses are decoded against the service's own address: plain http is allowed
// to that origin only.
namespace inkslate::wire {

// No fields: encodes as {} and accepts any JSON value.
struct Empty {
    nlohmann::ordered_json encode() const { return nlohmann::ordered_json::object(); }
    static std::expected<Empty, std::string> decode(const nlohmann::json&) { return Empty{}; }
};

// What the service may send with an error status.
struct ErrorBody {
    std::optional<std::string> error;
    std::optional<std::string> message;
    static std::expected<ErrorBody, std::string> decode(const nlohmann::json& value);
};

namespace signin {
struct IDToken {
    std::string token;
    std::string nonce;
};
struct AdditionalData {
    std::string deviceName;
};
struct Body {
    std::string provider = "google";
    IDToken idToken;
    AdditionalData additionalData;
    nlohmann::ordered_json encode() const;
};
struct Response {
    SyncAccount user;
    static std::expected<Response, std::string> decode(const nlohmann::json& value);
};
}  // namespace signin

struct PrepareChunk {
    Uuid clientChunkId;
    std::string docId;
    std::int64_t size = 0;
    std::string sha256;
    nlohmann::ordered_json encode() const;
};
struct PrepareBody {
    std::vector<PrepareChunk> chunks;
    nlohmann::ordered_json encode() const;
};

struct CommitChunk {
    Uuid clientChunkId;
    std::string docId;
    std::string docType;
    bool isSnapshot = false;
    std::int64_t size = 0;
    std::string sha256;
    std::optional<std::int64_t> supersedesUpTo;
    nlohmann::ordered_json encode() const;
};
struct CommitBody {
    std::vector<CommitChunk> chunks;
    nlohmann::ordered_json encode() const;
};

namespace push {
struct Upload {
    Uuid clientChunkId;
    QUrl url;
    std::map<std::string, std::string> headers;
};
struct PrepareResponse {
    std::vector<Upload> uploads;
    static std::expected<PrepareResponse, std::string> decode(const nlohmann::json& value, const QUrl& service = {});
};
struct Result {
    Uuid clientChunkId;
    std::int64_t seq = 0;
};
struct CommitResponse {
    std::vector<Result> results;
    static std::expected<CommitResponse, std::string> decode(const nlohmann::json& value);
};
}  // namespace push

namespace pull {
struct Chunk {
    std::int64_t seq = 0;
    std::string docId;
    std::string docType;
    bool isSnapshot = false;
    std::string sha256;
    QUrl url;
};
struct Response {
    std::vector<Chunk> chunks;
    std::int64_t latestSeq = 0;
    bool hasMore = false;
    static std::expected<Response, std::string> decode(const nlohmann::json& value, const QUrl& service = {});
};
}  // namespace pull

struct AssetInfo {
    std::string sha256;
    std::int64_t size = 0;
    std::string contentType;
    nlohmann::ordered_json encode() const;
};

namespace assets {
// The body of both the asset prepare and the asset commit.
struct Body {
    std::vector<AssetInfo> assets;
    nlohmann::ordered_json encode() const;
};
struct Upload {
    std::string sha256;
    QUrl url;
    std::map<std::string, std::string> headers;
};
struct PrepareResponse {
    std::vector<Upload> uploads;
    static std::expected<PrepareResponse, std::string> decode(const nlohmann::json& value, const QUrl& service = {});
};
struct CommitResponse {
    std::vector<std::string> committed;
    static std::expected<CommitResponse, std::string> decode(const nlohmann::json& value);
};
}  // namespace assets

namespace download {
struct Body {
    std::vector<std::string> hashes;
    nlohmann::ordered_json encode() const;
};
struct Response {
    // Digest to presigned address, in the order of the answer's keys.
    std::vector<std::pair<std::string, QUrl>> urls;
    static std::expected<Response, std::string> decode(const nlohmann::json& value, const QUrl& service = {});
};
}  // namespace download

}  // namespace inkslate::wire
