/*
 * Speaks the sync service's JSON protocol over an HttpSession and reports failures as SyncError
 * values. Calls to the service go through send, which adds the token, and decodeAnswer reads the
 * replies. File contents travel apart from that, through uploadPresigned and downloadVerified,
 * using addresses the service hands out. Uploads keep a fixed order of prepare, parallel transfers
 * and commit, so a failed transfer stops its batch before the commit. An error ends the operation,
 * except that push and pull repeat a step once for certain statuses.
 */
#include "sync/client/HTTPSyncAPI.h"

#include <set>
#include <type_traits>

#include "sync/client/ConcurrentMap.h"
#include "sync/client/HeaderField.h"
#include "sync/client/JsonFields.h"
#include "sync/client/Sha256.h"
#include "sync/client/WireBodies.h"

#ifndef INKSLATE_VERSION
#define INKSLATE_VERSION ""
#endif

namespace inkslate {

namespace {

// Chunks in one prepare and commit round: 250 chunks travel as 100, 100 and 50.
constexpr std::size_t pushBatchSize = 100;
// Hashes in one request for download addresses: 450 hashes take three requests, the last with 50.
constexpr std::size_t addressBatchSize = 200;
constexpr const char* pullPageLimit = "200";

// A 204 passes, a 304 does not.
bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Reads a 2xx answer as T. An Empty answer needs no bytes; anything undecodable is
// invalidResponse, the decoder's own complaint is not passed on. Addresses in the answer are
// judged against the service's own (baseURL).
template <typename T>
SyncResult<T> decodeAnswer(const HttpResponse& response, const QUrl& service = {}) {
    // This has to come before the parse, because an empty body is not valid JSON and a bare 204
    // would end as invalidResponse.
    if constexpr (std::is_same_v<T, wire::Empty>) {
        if (response.body.isEmpty() || response.status == 204) return wire::Empty{};
    }
    const std::optional<nlohmann::json> value = json_fields::parseBody(response.body);
    if (!value) return std::unexpected(SyncError::invalidResponse());
    auto decoded = [&] {
        // Whether T::decode accepts the service address is settled at compile time. For such a
        // type, leaving out the service argument would hand the decoder an empty QUrl, so the
        // callers below pass baseURL_ for answers that carry addresses.
        if constexpr (requires { T::decode(*value, service); }) return T::decode(*value, service);
        else return T::decode(*value);
    }();
    if (!decoded) return std::unexpected(SyncError::invalidResponse());
    return std::move(*decoded);
}

// A task of the same type as uploadPresigned returns, which lets the upload lambdas skip an entry
// and still have a single return type.
QCoro::Task<SyncResult<void>> nothingToUpload() { co_return SyncResult<void>{}; }

}  // namespace

HTTPSyncAPI::HTTPSyncAPI(QUrl baseURL, std::optional<std::string> token, std::shared_ptr<HttpSession> session)
    : baseURL_(std::move(baseURL)), token_(std::move(token)), session_(std::move(session)) {}

const std::string& HTTPSyncAPI::userAgent() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. Version "1.4" gives "Inkslate/1.4 (Linux)"; without a version it is "Inkslate/0
    // (Linux)".
    static const std::string agent = [] {
        std::string version = INKSLATE_VERSION;
        return "Inkslate/" + (version.empty() ? std::string("0") : version) + " (Linux)";
    }();
    return agent;
}

QUrl HTTPSyncAPI::endpoint(const std::string& path, const QueryItems& query) const {
    QUrl url = baseURL_;
    // Reading the path fully encoded keeps escapes in the base address intact; a decoded "%2F"
    // would turn into a path separator.
    QString fullPath = baseURL_.path(QUrl::FullyEncoded);
    // The base may end in a slash or not: "/sync" and "/sync/" both give "/sync/api/assets/commit"
    // for "api/assets/commit". The path argument must therefore not start with a slash.
    if (!fullPath.endsWith(QLatin1Char('/'))) fullPath += QLatin1Char('/');
    fullPath += QString::fromStdString(path);
    url.setPath(fullPath, QUrl::TolerantMode);
    return withQuery(url, query);
}

// Sends one JSON request and yields a response only for a 2xx status, so callers need no status
// check of their own. The arguments are taken by value so that they live in the coroutine's frame
// while it is suspended.
QCoro::Task<SyncResult<HttpResponse>> HTTPSyncAPI::send(QByteArray method, std::string path, QueryItems query,
                                                        std::optional<nlohmann::ordered_json> body,
                                                        CancelToken cancel) const {
    HttpRequest request;
    request.method = method;
    request.url = endpoint(path, query);
    request.headers.emplace_back("Accept", "application/json");
    request.headers.emplace_back("User-Agent", QByteArray::fromStdString(userAgent()));
    // signIn uses a client without a token, and its request then goes out without this header.
    if (token_) request.headers.emplace_back("Authorization", "Bearer " + QByteArray::fromStdString(*token_));
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = QByteArray::fromStdString(json_fields::dump(*body));
    }

    auto answer = co_await session_->perform(std::move(request), cancel);
    // The session's own error passes through unchanged, while an answer that has no status counts
    // as invalidResponse.
    if (!answer) co_return std::unexpected(answer.error());
    if (!answer->status) co_return std::unexpected(SyncError::invalidResponse());
    const int status = *answer->status;
    if (isSuccess(status)) co_return std::move(*answer);
    // Handled before the general case so that callers can tell a refused token from other
    // failures, which keep their number in a server error.
    if (status == 401) co_return std::unexpected(SyncError::unauthorized());

    // The service's message when it sent a readable one, else nothing.
    std::string message;
    // A body that cannot be read must not hide the status: push and pull still need the number to
    // decide on a second try.
    if (const auto value = json_fields::parseBody(answer->body)) {
        if (const auto error = wire::ErrorBody::decode(*value)) message = error->message.value_or("");
    }
    co_return std::unexpected(SyncError::server(status, std::move(message)));
}

QCoro::Task<SyncResult<void>> HTTPSyncAPI::uploadPresigned(QByteArray data, QUrl url,
                                                           std::map<std::string, std::string> headers,
                                                           CancelToken cancel) const {
    // Only the service's fields: a presigned address must not learn our token, and its
    // signature may cover the exact set of fields.
    HttpRequest request;
    request.method = "PUT";
    request.url = std::move(url);
    // Each field is checked before the request is sent, so one bad field means that no bytes leave
    // at all.
    for (const auto& [name, value] : headers) {
        QByteArray field = QByteArray::fromStdString(name);
        QByteArray text = QByteArray::fromStdString(value);
        // A line break in a field would let the service smuggle a request of its own.
        if (!header_field::isValidName(field) || !header_field::isValidValue(text))
            co_return std::unexpected(SyncError::invalidResponse());
        request.headers.emplace_back(std::move(field), std::move(text));
    }
    request.body = std::move(data);

    auto answer = co_await session_->perform(std::move(request), cancel);
    if (!answer) co_return std::unexpected(answer.error());
    if (!answer->status) co_return std::unexpected(SyncError::invalidResponse());
    const int status = *answer->status;
    // Unlike in send, a 401 stays a server error here, since the request carried no token of ours
    // that could have been refused.
    if (!isSuccess(status))
        co_return std::unexpected(SyncError::server(status, "Upload failed (" + std::to_string(status) + ")."));
    co_return SyncResult<void>{};
}

QCoro::Task<SyncResult<HTTPSyncAPI::Download>> HTTPSyncAPI::downloadVerified(QUrl url, std::string sha256,
                                                                              CancelToken cancel,
                                                                              std::optional<std::int64_t> maxSize) const {
    // The request is built by hand instead of through send, so the token is not passed to the
    // download address.
    HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    // Hands the session a limit for the answer's size. pullPage sets none, while downloadAssets
    // passes its own maxSize.
    request.maxResponseBytes = maxSize;

    auto answer = co_await session_->perform(std::move(request), cancel);
    if (!answer) co_return std::unexpected(answer.error());
    if (!answer->status) co_return std::unexpected(SyncError::invalidResponse());
    const int status = *answer->status;
    // The status comes before the digest: an error page would fail the digest test too, and pull
    // would then see an integrity error instead of the 403 or 404 it reacts to.
    if (!isSuccess(status))
        co_return std::unexpected(SyncError::server(status, "Download failed (" + std::to_string(status) + ")."));
    if (sha256Hex(answer->body) != sha256) co_return std::unexpected(SyncError::integrity());
    co_return Download{std::move(answer->body)};
}

// Sign-in and sign-out.

QCoro::Task<SyncResult<SyncSession>> HTTPSyncAPI::signIn(QUrl baseURL, std::string idToken, std::string nonce,
                                                         std::string deviceName,
                                                         std::shared_ptr<HttpSession> session,
                                                         CancelToken cancel) {
    // There is no token yet, so a local client without one makes the call. It lives in this
    // coroutine's frame and so outlasts the send that uses it.
    const HTTPSyncAPI client(std::move(baseURL), std::nullopt, std::move(session));
    wire::signin::Body body;
    body.idToken = {std::move(idToken), std::move(nonce)};
    body.additionalData = {std::move(deviceName)};

    auto answer = co_await client.send("POST", "api/auth/sign-in/social", {}, body.encode(), cancel);
    if (!answer) co_return std::unexpected(answer.error());
    auto response = decodeAnswer<wire::signin::Response>(*answer);
    if (!response) co_return std::unexpected(response.error());
    // The session token arrives in a header and the user in the body, and both are required. An
    // empty header counts as missing, so no session with an empty token is returned.
    const std::optional<QByteArray> token = answer->header("set-auth-token");
    if (!token || token->isEmpty()) co_return std::unexpected(SyncError::invalidResponse());
    co_return SyncSession{token->toStdString(), std::move(response->user)};
}

QCoro::Task<SyncResult<void>> HTTPSyncAPI::signOut(CancelToken cancel) const {
    auto answer = co_await send("POST", "api/auth/sign-out", {}, wire::Empty{}.encode(), cancel);
    if (!answer) co_return std::unexpected(answer.error());
    // An empty body or a 204 is enough, but a body that is present must still decode. The token
    // remains in this object, so signing out does not stop later calls from sending it.
    auto decoded = decodeAnswer<wire::Empty>(*answer);
    if (!decoded) co_return std::unexpected(decoded.error());
    co_return SyncResult<void>{};
}

// Chunk push.

QCoro::Task<SyncResult<std::map<Uuid, std::int64_t>>> HTTPSyncAPI::push(std::vector<OutgoingChunk> chunks,
                                                                        CancelToken cancel) {
    // Batches run one after another and the first failure ends the push. If the third of three
    // batches fails, the first two are already committed at the service, yet the caller receives
    // only the error and no sequence numbers. Without chunks no request is made and the map is
    // empty.
    std::map<Uuid, std::int64_t> sequence;
    for (std::size_t start = 0; start < chunks.size(); start += pushBatchSize) {
        const std::size_t end = std::min(chunks.size(), start + pushBatchSize);
        std::vector<OutgoingChunk> batch(chunks.begin() + static_cast<std::ptrdiff_t>(start),
                                         chunks.begin() + static_cast<std::ptrdiff_t>(end));
        // The batch is passed as a copy, because a 409 needs it again for the second call.
        auto result = co_await pushBatch(batch, cancel);
        // A conflict means the service's view of the batch changed under us; the whole batch
        // goes once more with fresh addresses.
        if (!result && result.error().isServerStatus(409)) result = co_await pushBatch(batch, cancel);
        if (!result) co_return std::unexpected(result.error());
        for (const auto& [id, seq] : *result) sequence[id] = seq;
    }
    co_return sequence;
}

// Runs one prepare, upload and commit round and returns the sequence numbers by chunk identifier.
// Since it starts from prepare each time, a repeated call works with newly issued addresses.
QCoro::Task<SyncResult<std::map<Uuid, std::int64_t>>> HTTPSyncAPI::pushBatch(std::vector<OutgoingChunk> batch,
                                                                             CancelToken cancel) const {
    // Kept in batch order, so that index i gives prepare and commit the same digest for the same
    // chunk without hashing twice.
    std::vector<std::string> digests;
    digests.reserve(batch.size());
    for (const auto& chunk : batch) digests.push_back(sha256Hex(chunk.data));

    wire::PrepareBody prepare;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        prepare.chunks.push_back(
            {batch[i].clientChunkID, batch[i].docID, static_cast<std::int64_t>(batch[i].data.size()), digests[i]});
    }
    auto prepared = co_await send("POST", "api/sync/prepare", {}, prepare.encode(), cancel);
    if (!prepared) co_return std::unexpected(prepared.error());
    auto uploads = decodeAnswer<wire::push::PrepareResponse>(*prepared, baseURL_);
    if (!uploads) co_return std::unexpected(uploads.error());

    // The lambda below holds this map by reference, so it must live until concurrentMap has
    // finished. If two chunks had the same identifier, emplace would keep the bytes of the first.
    std::map<Uuid, QByteArray> bytesById;
    for (const auto& chunk : batch) bytesById.emplace(chunk.clientChunkID, chunk.data);
    auto uploaded = co_await concurrentMap(
        std::move(uploads->uploads), parallelTransfers_, cancel,
        [this, &bytesById](const wire::push::Upload& upload, const CancelToken& token) {
            // The service's answer decides what is sent: a chunk it does not name is not uploaded,
            // and an identifier from outside this batch is passed over without an error.
            auto found = bytesById.find(upload.clientChunkId);
            if (found == bytesById.end()) return nothingToUpload();
            return uploadPresigned(found->second, upload.url, upload.headers, token);
        });
    if (!uploaded) co_return std::unexpected(uploaded.error());

    // Lists the whole batch, including chunks for which no upload was requested. uploadAssets
    // differs here and commits only what was requested.
    wire::CommitBody commit;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const OutgoingChunk& chunk = batch[i];
        commit.chunks.push_back({chunk.clientChunkID, chunk.docID, std::string(rawValue(chunk.docType)),
                                 chunk.isSnapshot, static_cast<std::int64_t>(chunk.data.size()), digests[i],
                                 chunk.supersedesUpTo});
    }
    auto committed = co_await send("POST", "api/sync/commit", {}, commit.encode(), cancel);
    if (!committed) co_return std::unexpected(committed.error());
    auto results = decodeAnswer<wire::push::CommitResponse>(*committed);
    if (!results) co_return std::unexpected(results.error());

    // Results are matched by identifier, so the service may return them in another order than the
    // batch.
    std::map<Uuid, std::int64_t> sequence;
    for (const auto& result : results->results) sequence[result.clientChunkId] = result.seq;
    // Success tells the engine that every chunk is stored; a chunk the service did not
    // confirm would silently never reach the other computers.
    for (const auto& chunk : batch) {
        if (!sequence.contains(chunk.clientChunkID)) co_return std::unexpected(SyncError::invalidResponse());
    }
    co_return sequence;
}

// Chunk pull.

QCoro::Task<SyncResult<PullPage>> HTTPSyncAPI::pull(std::int64_t since, CancelToken cancel) {
    // The 403 or 404 may come from the page request or from a single download, as both arrive here
    // as server errors with their status. The second try starts over from the same since value,
    // and its result stands even if it fails again.
    auto page = co_await pullPage(since, cancel);
    // Presigned addresses may have expired or moved; a new page brings new ones.
    if (!page && (page.error().isServerStatus(403) || page.error().isServerStatus(404)))
        page = co_await pullPage(since, cancel);
    co_return page;
}

QCoro::Task<SyncResult<PullPage>> HTTPSyncAPI::pullPage(std::int64_t since, CancelToken cancel) const {
    QueryItems query{{"since", std::to_string(since)}, {"limit", std::string(pullPageLimit)}};
    auto answer = co_await send("GET", "api/sync/pull", std::move(query), std::nullopt, cancel);
    if (!answer) co_return std::unexpected(answer.error());
    auto response = decodeAnswer<wire::pull::Response>(*answer, baseURL_);
    if (!response) co_return std::unexpected(response.error());

    // The results are matched to the chunks by index below, so they must come back in input order.
    // The chunks are not moved in, because their other fields are still needed afterwards.
    auto downloads = co_await concurrentMap(
        response->chunks, parallelTransfers_, cancel,
        [this](const wire::pull::Chunk& chunk, const CancelToken& token) {
            return downloadVerified(chunk.url, chunk.sha256, token);
        });
    if (!downloads) co_return std::unexpected(downloads.error());

    PullPage page;
    page.latestSeq = response->latestSeq;
    page.hasMore = response->hasMore;
    for (std::size_t i = 0; i < response->chunks.size(); ++i) {
        wire::pull::Chunk& chunk = response->chunks[i];
        const std::optional<DocType> type = docTypeFromRawValue(chunk.docType);
        // A kind this program does not know is left out instead of failing the page: of "note",
        // "canvas" and "workspace" two chunks remain, while latestSeq and hasMore still come from
        // the answer. The bytes were fetched before this test, so a failed download of such a
        // chunk does fail the page.
        if (!type) continue;
        page.chunks.push_back({chunk.seq, std::move(chunk.docId), *type, chunk.isSnapshot, std::move((*downloads)[i].data)});
    }
    co_return page;
}

// Assets.

QCoro::Task<SyncResult<void>> HTTPSyncAPI::uploadAssets(std::vector<AssetUpload> assets, CancelToken cancel) {
    // The entries are reused for the commit, so both requests state the same size and content type
    // for an asset.
    wire::assets::Body prepare;
    for (const auto& asset : assets)
        prepare.assets.push_back({asset.sha256, static_cast<std::int64_t>(asset.data.size()), asset.contentType});
    auto answer = co_await send("POST", "api/assets/prepare", {}, prepare.encode(), cancel);
    if (!answer) co_return std::unexpected(answer.error());
    auto uploads = decodeAnswer<wire::assets::PrepareResponse>(*answer, baseURL_);
    if (!uploads) co_return std::unexpected(uploads.error());
    // When the service asks for no bytes there is nothing to commit either, and the call succeeds
    // after this one request.
    if (uploads->uploads.empty()) co_return SyncResult<void>{};

    std::map<std::string, QByteArray> bytesByDigest;
    for (const auto& asset : assets) bytesByDigest.emplace(asset.sha256, asset.data);  // the first wins
    // Gathered now because the upload list is moved into concurrentMap below and cannot be read
    // after that.
    std::set<std::string> requested;
    for (const auto& upload : uploads->uploads) requested.insert(upload.sha256);

    auto uploaded = co_await concurrentMap(
        std::move(uploads->uploads), parallelTransfers_, cancel,
        [this, &bytesByDigest](const wire::assets::Upload& upload, const CancelToken& token) {
            auto found = bytesByDigest.find(upload.sha256);
            if (found == bytesByDigest.end()) return nothingToUpload();
            return uploadPresigned(found->second, upload.url, upload.headers, token);
        });
    if (!uploaded) co_return std::unexpected(uploaded.error());

    wire::assets::Body commit;
    for (const auto& entry : prepare.assets) {
        // With assets A, B and C of which only B was requested, the commit holds B alone. A
        // requested digest that is not among the assets is skipped in the upload and does not
        // appear here.
        if (requested.contains(entry.sha256)) commit.assets.push_back(entry);
    }
    auto committedAnswer = co_await send("POST", "api/assets/commit", {}, commit.encode(), cancel);
    if (!committedAnswer) co_return std::unexpected(committedAnswer.error());
    auto committed = decodeAnswer<wire::assets::CommitResponse>(*committedAnswer);
    if (!committed) co_return std::unexpected(committed.error());
    // Success means the service holds every asset it asked for; one it did not record would
    // be listed in the workspace while no other computer can fetch it.
    const std::set<std::string> recorded(committed->committed.begin(), committed->committed.end());
    // Further digests in the answer do no harm; only a missing one makes the call fail.
    for (const auto& entry : commit.assets) {
        if (!recorded.contains(entry.sha256)) co_return std::unexpected(SyncError::invalidResponse());
    }
    co_return SyncResult<void>{};
}

QCoro::Task<SyncResult<std::map<std::string, QByteArray>>> HTTPSyncAPI::downloadAssets(
    std::vector<std::string> hashes, std::int64_t maxSize, CancelToken cancel) {
    std::map<std::string, QByteArray> result;
    // Addresses for the next group are requested only after the current group has been downloaded,
    // so they do not age while earlier files are fetched. Unlike pull, a 403 or 404 is not tried
    // again here, and an error discards the files already collected.
    for (std::size_t start = 0; start < hashes.size(); start += addressBatchSize) {
        const std::size_t end = std::min(hashes.size(), start + addressBatchSize);
        wire::download::Body body;
        body.hashes.assign(hashes.begin() + static_cast<std::ptrdiff_t>(start),
                           hashes.begin() + static_cast<std::ptrdiff_t>(end));
        auto answer = co_await send("POST", "api/assets/download-urls", {}, body.encode(), cancel);
        if (!answer) co_return std::unexpected(answer.error());
        auto addresses = decodeAnswer<wire::download::Response>(*answer, baseURL_);
        if (!addresses) co_return std::unexpected(addresses.error());

        auto downloads = co_await concurrentMap(
            addresses->urls, parallelTransfers_, cancel,
            [this, maxSize](const std::pair<std::string, QUrl>& entry, const CancelToken& token) {
                // The hash that the answer pairs with an address is also the digest its bytes must
                // have, so data is stored under its own digest. maxSize applies to each file, not
                // to the sum.
                return downloadVerified(entry.second, entry.first, token, maxSize);
            });
        if (!downloads) co_return std::unexpected(downloads.error());
        // Downloads are paired with addresses by index. A hash that the answer leaves out is
        // simply absent from the map, so the caller must check for what it needs.
        for (std::size_t i = 0; i < addresses->urls.size(); ++i)
            result[addresses->urls[i].first] = std::move((*downloads)[i].data);
    }
    co_return result;
}

}  // namespace inkslate
