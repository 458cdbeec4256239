/*
 * Turns request structs into JSON and JSON answers into structs for signing in, pushing and
 * pulling chunks, and moving assets. Bodies that hold a list encode its elements in turn and wrap
 * the array under one key. Each decoder uses a fresh JsonReader that keeps track of failures while
 * the fields are read, so the struct may be incomplete until reader.result() returns either it or
 * the error. Decoders that read transfer addresses give the reader the service's address first.
 */
#include "sync/client/WireBodies.h"

#include "sync/client/JsonReader.h"

namespace inkslate::wire {

using ordered = nlohmann::ordered_json;

std::expected<ErrorBody, std::string> ErrorBody::decode(const nlohmann::json& value) {
    JsonReader reader;
    // Both keys are optional, so an error body of {} decodes to two empty optionals.
    ErrorBody body{reader.optionalString(value, "error"), reader.optionalString(value, "message")};
    return reader.result(std::move(body));
}

namespace signin {

ordered Body::encode() const {
    ordered body = ordered::object();
    body["provider"] = provider;
    // The library reads a braced list of pairs that start with a string as an object, so this
    // becomes {"token": ..., "nonce": ...}.
    body["idToken"] = ordered{{"token", idToken.token}, {"nonce", idToken.nonce}};
    body["additionalData"] = ordered{{"deviceName", additionalData.deviceName}};
    return body;
}

std::expected<Response, std::string> Response::decode(const nlohmann::json& value) {
    JsonReader reader;
    auto user = SyncAccount::fromJsonValue(reader.required(value, "user"));
    // The account's own error is returned first; reader.result() is reached only with a parsed
    // account.
    if (!user) return std::unexpected(user.error());
    return reader.result(Response{std::move(*user)});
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
    // Starting from array() keeps an empty list a JSON array: without chunks the body is
    // {"chunks": []}, where a default value would give null.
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
    // Tested for presence, not for zero: a value of 0 is still sent.
    if (supersedesUpTo) entry["supersedesUpTo"] = *supersedesUpTo;
    return entry;
}

ordered CommitBody::encode() const {
    ordered list = ordered::array();
    for (const auto& chunk : chunks) list.push_back(chunk.encode());
    return ordered{{"chunks", std::move(list)}};
}

namespace push {

std::expected<PrepareResponse, std::string> PrepareResponse::decode(const nlohmann::json& value, const QUrl& service) {
    JsonReader reader(service);
    PrepareResponse response;
    // The loop does not stop at a bad entry; result() below refuses the whole answer, so no
    // partial list of uploads gets out.
    for (const auto& entry : reader.array(reader.required(value, "uploads"))) {
        response.uploads.push_back({reader.uuid(reader.required(entry, "clientChunkId")),
                                    reader.address(reader.required(entry, "url")),
                                    reader.headerFields(reader.required(entry, "headers"))});
    }
    return reader.result(std::move(response));
}

std::expected<CommitResponse, std::string> CommitResponse::decode(const nlohmann::json& value) {
    JsonReader reader;
    CommitResponse response;
    // Each result carries its clientChunkId beside the seq, so the caller need not rely on the
    // order.
    for (const auto& entry : reader.array(reader.required(value, "results"))) {
        response.results.push_back(
            {reader.uuid(reader.required(entry, "clientChunkId")), reader.int64(reader.required(entry, "seq"))});
    }
    return reader.result(std::move(response));
}

}  // namespace push

namespace pull {

std::expected<Response, std::string> Response::decode(const nlohmann::json& value, const QUrl& service) {
    JsonReader reader(service);
    Response response;
    for (const auto& entry : reader.array(reader.required(value, "chunks"))) {
        Chunk chunk;
        chunk.seq = reader.int64(reader.required(entry, "seq"));
        // Any text: the engine skips a chunk whose document it cannot name, so one odd chunk
        // never makes the whole page, and every later one, unreadable.
        chunk.docId = reader.string(reader.required(entry, "docId"));
        chunk.docType = reader.string(reader.required(entry, "docType"));
        chunk.isSnapshot = reader.boolean(reader.required(entry, "isSnapshot"));
        chunk.sha256 = reader.string(reader.required(entry, "sha256"));
        // An address the reader refuses fails the whole page, unlike an odd docId.
        chunk.url = reader.address(reader.required(entry, "url"));
        response.chunks.push_back(std::move(chunk));
    }
    // Required even when chunks is empty, so a page without chunks still tells the latest seq and
    // whether more follows.
    response.latestSeq = reader.int64(reader.required(value, "latestSeq"));
    response.hasMore = reader.boolean(reader.required(value, "hasMore"));
    return reader.result(std::move(response));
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

std::expected<PrepareResponse, std::string> PrepareResponse::decode(const nlohmann::json& value, const QUrl& service) {
    JsonReader reader(service);
    PrepareResponse response;
    for (const auto& entry : reader.array(reader.required(value, "uploads"))) {
        // An asset upload is identified by its sha256 where a chunk upload has a clientChunkId.
        response.uploads.push_back({reader.string(reader.required(entry, "sha256")),
                                    reader.address(reader.required(entry, "url")),
                                    reader.headerFields(reader.required(entry, "headers"))});
    }
    return reader.result(std::move(response));
}

std::expected<CommitResponse, std::string> CommitResponse::decode(const nlohmann::json& value) {
    JsonReader reader;
    CommitResponse response;
    for (const auto& entry : reader.array(reader.required(value, "committed"))) {
        // The entries are bare strings, not objects, so the entry itself is read and one of
        // another type fails the answer.
        response.committed.push_back(reader.string(entry));
    }
    return reader.result(std::move(response));
}

}  // namespace assets

namespace download {

ordered Body::encode() const {
    ordered list = ordered::array();
    for (const auto& hash : hashes) list.push_back(hash);
    return ordered{{"hashes", std::move(list)}};
}

std::expected<Response, std::string> Response::decode(const nlohmann::json& value, const QUrl& service) {
    JsonReader reader(service);
    Response response;
    // A nlohmann::json object keeps its keys sorted, so with keys "b" and "a" in the text urls
    // starts with "a", whatever order the hashes were asked in.
    for (const auto& [digest, address] : reader.object(reader.required(value, "urls")).items()) {
        response.urls.emplace_back(digest, reader.address(address));
    }
    return reader.result(std::move(response));
}

}  // namespace download

}  // namespace inkslate::wire
