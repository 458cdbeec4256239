#include "sync/client/WireBodies.h"

#include "sync/client/JsonFields.h"

namespace inkslate::wire {

namespace f = json_fields;
using ordered = nlohmann::ordered_json;

ErrorBody ErrorBody::decode(const nlohmann::json& value) {
    return {f::optionalString(value, "error"), f::optionalString(value, "message")};
}

namespace signin {

ordered Body::encode() const {
    ordered body = ordered::object();
    body["provider"] = provider;
    body["idToken"] = ordered{{"token", idToken.token}, {"nonce", idToken.nonce}};
    body["additionalData"] = ordered{{"deviceName", additionalData.deviceName}};
    return body;
}

Response Response::decode(const nlohmann::json& value) {
    auto user = SyncAccount::fromJsonValue(f::required(value, "user"));
    if (!user) throw f::DecodeError(user.error());
    return {std::move(*user)};
}

}  // namespace signin

ordered PrepareChunk::encode() const {
    ordered entry = ordered::object();
    entry["clientChunkId"] = clientChunkId.string();
    entry["docId"] = docId;
    entry["size"] = size;
    entry["sha256"] = sha256;
    return entry;
}

ordered PrepareBody::encode() const {
    ordered list = ordered::array();
    for (const auto& chunk : chunks) list.push_back(chunk.encode());
    return ordered{{"chunks", std::move(list)}};
}

ordered CommitChunk::encode() const {
    ordered entry = ordered::object();
    entry["clientChunkId"] = clientChunkId.string();
    entry["docId"] = docId;
    entry["docType"] = docType;
    entry["isSnapshot"] = isSnapshot;
    entry["size"] = size;
    entry["sha256"] = sha256;
    if (supersedesUpTo) entry["supersedesUpTo"] = *supersedesUpTo;
    return entry;
}

ordered CommitBody::encode() const {
    ordered list = ordered::array();
    for (const auto& chunk : chunks) list.push_back(chunk.encode());
    return ordered{{"chunks", std::move(list)}};
}

namespace push {

PrepareResponse PrepareResponse::decode(const nlohmann::json& value) {
    PrepareResponse response;
    for (const auto& entry : f::array(f::required(value, "uploads"))) {
        response.uploads.push_back({f::uuid(f::required(entry, "clientChunkId")),
                                    f::address(f::required(entry, "url")),
                                    f::headerFields(f::required(entry, "headers"))});
    }
    return response;
}

CommitResponse CommitResponse::decode(const nlohmann::json& value) {
    CommitResponse response;
    for (const auto& entry : f::array(f::required(value, "results"))) {
        response.results.push_back(
            {f::uuid(f::required(entry, "clientChunkId")), f::int64(f::required(entry, "seq"))});
    }
    return response;
}

}  // namespace push

namespace pull {

Response Response::decode(const nlohmann::json& value) {
    Response response;
    for (const auto& entry : f::array(f::required(value, "chunks"))) {
        Chunk chunk;
        chunk.seq = f::int64(f::required(entry, "seq"));
        chunk.docId = f::string(f::required(entry, "docId"));
        chunk.docType = f::string(f::required(entry, "docType"));
        chunk.isSnapshot = f::boolean(f::required(entry, "isSnapshot"));
        chunk.sha256 = f::string(f::required(entry, "sha256"));
        chunk.url = f::address(f::required(entry, "url"));
        response.chunks.push_back(std::move(chunk));
    }
    response.latestSeq = f::int64(f::required(value, "latestSeq"));
    response.hasMore = f::boolean(f::required(value, "hasMore"));
    return response;
}

}  // namespace pull

ordered AssetInfo::encode() const {
    ordered entry = ordered::object();
    entry["sha256"] = sha256;
    entry["size"] = size;
    entry["contentType"] = contentType;
    return entry;
}

namespace assets {

ordered Body::encode() const {
    ordered list = ordered::array();
    for (const auto& asset : assets) list.push_back(asset.encode());
    return ordered{{"assets", std::move(list)}};
}

PrepareResponse PrepareResponse::decode(const nlohmann::json& value) {
    PrepareResponse response;
    for (const auto& entry : f::array(f::required(value, "uploads"))) {
        response.uploads.push_back({f::string(f::required(entry, "sha256")),
                                    f::address(f::required(entry, "url")),
                                    f::headerFields(f::required(entry, "headers"))});
    }
    return response;
}

CommitResponse CommitResponse::decode(const nlohmann::json& value) {
    CommitResponse response;
    for (const auto& entry : f::array(f::required(value, "committed"))) {
        response.committed.push_back(f::string(entry));
    }
    return response;
}

}  // namespace assets

namespace download {

ordered Body::encode() const {
    ordered list = ordered::array();
    for (const auto& hash : hashes) list.push_back(hash);
    return ordered{{"hashes", std::move(list)}};
}

Response Response::decode(const nlohmann::json& value) {
    Response response;
    for (const auto& [digest, address] : f::object(f::required(value, "urls")).items()) {
        response.urls.emplace_back(digest, f::address(address));
    }
    return response;
}

}  // namespace download

}  // namespace inkslate::wire
