/*
 * Serves the upload, commit and paging of sync chunks. A client asks prepare for addresses,
 * uploads the bytes, commits the same chunks to receive their sequence numbers, and reads chunks
 * back through pull. The POST handlers check the whole batch before they call the store, so one
 * bad entry refuses the request. Chunks are matched to answers by clientChunkId, their bytes by
 * SHA-256 digest. The handlers dereference request.account unchecked, so it must be set before
 * they run.
 */
#include "server/service/ChunkRoutes.h"

#include "server/http/JsonBody.h"
#include "server/http/JsonInput.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace inkslate::server {

namespace {

constexpr std::size_t maxBatch = 100;
constexpr std::size_t maxDocIdBytes = 256;
constexpr std::int64_t maxSeq = std::numeric_limits<std::int64_t>::max();

// Answers with an address for each entry whose bytes the store lacks; entries whose bytes are
// there are left out, so an empty "uploads" means that the client can go straight to commit.
HttpAnswer chunkPrepare(ServiceContext& context, IncomingRequest& request) {
    auto body = jsonBody(request);
    if (!body) return body.error();
    JsonInput input;
    struct Entry {
        std::string clientChunkId;
        std::string sha256;
        std::int64_t size = 0;
    };
    std::vector<Entry> entries;
    std::vector<std::string> digests;
    for (const auto& chunk : input.array(*body, "chunks", maxBatch)) {
        Entry entry;
        entry.clientChunkId = input.uuid(chunk, "clientChunkId");
        // Checked but not kept: the address depends on the account, the digest and the size.
        input.string(chunk, "docId", maxDocIdBytes);
        entry.size = input.integer(chunk, "size", 0, context.config.maxUpload);
        entry.sha256 = input.digest(chunk, "sha256");
        digests.push_back(entry.sha256);
        entries.push_back(std::move(entry));
    }
    if (input.failed()) return badRequest(input.message());

    auto missing = context.store->missingBytes(request.account->id, digests);
    if (!missing) return ServiceContext::answerFor(missing.error());
    const std::int64_t now = context.now();
    nlohmann::json uploads = nlohmann::json::array();
    for (const Entry& entry : entries) {
        // Unlike assetPrepare, repeated digests are not merged, since answers are keyed by
        // clientChunkId: two chunks with the same missing digest get an upload entry each. The
        // linear search stays small, as a batch has at most 100 entries.
        if (std::ranges::find(*missing, entry.sha256) == missing->end()) continue;
        uploads.push_back({{"clientChunkId", entry.clientChunkId},
                           {"url", context.signer->uploadAddress(request.account->id, entry.sha256, entry.size, now)},
                           {"headers", {{"Content-Type", "application/octet-stream"}}}});
    }
    return HttpAnswer::json(200, nlohmann::json{{"uploads", std::move(uploads)}});
}

// Builds the full list and passes it to the store in a single call, which the all-or-nothing
// commit depends on; splitting the batch would break that.
HttpAnswer chunkCommit(ServiceContext& context, IncomingRequest& request) {
    auto body = jsonBody(request);
    if (!body) return body.error();
    JsonInput input;
    std::vector<ChunkCommit> chunks;
    for (const auto& entry : input.array(*body, "chunks", maxBatch)) {
        ChunkCommit chunk;
        chunk.clientChunkId = input.uuid(entry, "clientChunkId");
        chunk.docId = input.string(entry, "docId", maxDocIdBytes);
        chunk.docType = input.string(entry, "docType", 16);
        chunk.isSnapshot = input.boolean(entry, "isSnapshot");
        chunk.size = input.integer(entry, "size", 0, context.config.maxUpload);
        chunk.sha256 = input.digest(entry, "sha256");
        chunk.supersedesUpTo = input.optionalInteger(entry, "supersedesUpTo", 0, maxSeq);
        // Tested only while nothing has failed, so an entry whose docType could not be read is not
        // reported as having an unknown one.
        if (!input.failed() && chunk.docType != "note" && chunk.docType != "workspace") input.fail("unknown docType");
        chunks.push_back(std::move(chunk));
    }
    if (input.failed()) return badRequest(input.message());

    auto committed = context.store->commitChunks(request.account->id, chunks, context.now());
    if (!committed) {
        // Given its own 409 because the client can mend this case by uploading the bytes again and
        // repeating the commit; other store errors take the common mapping.
        if (committed.error().kind == StoreError::Kind::bytesMissing)
            return HttpAnswer::error(409, "conflict", "A chunk was not uploaded or its bytes do not match it.");
        return ServiceContext::answerFor(committed.error());
    }
    nlohmann::json results = nlohmann::json::array();
    for (const CommittedChunk& chunk : *committed)
        results.push_back({{"clientChunkId", chunk.clientChunkId}, {"seq", chunk.seq}});
    return HttpAnswer::json(200, nlohmann::json{{"results", std::move(results)}});
}

// A query count: decimal digits only, so "-1", "1e3" and "+5" are refused, not guessed at.
std::expected<std::optional<std::int64_t>, HttpAnswer> countParam(const HttpRequest& raw, const char* name) {
    // There are three outcomes: absent gives an empty optional and leaves the default to the
    // caller, a valid count gives its value, and anything else, including a parameter given twice,
    // gives an error answer.
    const std::size_t count = raw.queryCount(name);
    if (count == 0) return std::nullopt;
    const std::string text = raw.queryValue(name);
    std::int64_t value = 0;
    // from_chars accepts a minus sign and stops quietly at the first odd character, "1e3" giving
    // 1, so the digit and end checks below are needed too. Eighteen digits reach at most
    // 999999999999999999, which fits in 64 bits.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (count > 1 || text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos ||
        error != std::errc{} || end != text.data() + text.size())
        return std::unexpected(badRequest(std::string(name) + " must be a count"));
    return value;
}

HttpAnswer pull(ServiceContext& context, IncomingRequest& request) {
    auto since = countParam(request.raw, "since");
    if (!since) return since.error();
    auto limit = countParam(request.raw, "limit");
    if (!limit) return limit.error();
    // Out-of-range limits are moved to the nearest bound, not refused: none gives 100, 0 gives 1
    // and 5000 gives 200. The clamp comes before the cast, so the value fits an int.
    const int pageSize = static_cast<int>(std::clamp<std::int64_t>(limit->value_or(100), 1, 200));

    // Without "since" the pull starts from 0. latestSeq and hasMore are passed on as the store
    // reports them.
    auto page = context.store->pullChunks(request.account->id, since->value_or(0), pageSize);
    if (!page) return ServiceContext::answerFor(page.error());
    // One reading of the clock serves the whole page, so its addresses are signed for the same
    // moment.
    const std::int64_t now = context.now();
    nlohmann::json chunks = nlohmann::json::array();
    for (const ListedChunk& chunk : page->chunks) {
        chunks.push_back({{"seq", chunk.seq},
                          {"docId", chunk.docId},
                          {"docType", chunk.docType},
                          {"isSnapshot", chunk.isSnapshot},
                          {"sha256", chunk.sha256},
                          {"url", context.signer->downloadAddress(request.account->id, chunk.sha256, now)}});
    }
    return HttpAnswer::json(
        200, nlohmann::json{{"chunks", std::move(chunks)}, {"latestSeq", page->latestSeq}, {"hasMore", page->hasMore}});
}

}  // namespace

std::vector<Route> chunkRoutes(std::shared_ptr<ServiceContext> context) {
    std::vector<Route> routes;
    routes.push_back({"/api/sync/prepare",
                      "POST",
                      "/api/sync/prepare",
                      Route::Body::json,
                      true,
                      {},
                      [context](IncomingRequest& request) { return chunkPrepare(*context, request); }});
    routes.push_back({"/api/sync/commit",
                      "POST",
                      "/api/sync/commit",
                      Route::Body::json,
                      true,
                      {},
                      [context](IncomingRequest& request) { return chunkCommit(*context, request); }});
    // A GET without a body: its input comes from the query, through countParam.
    routes.push_back(
        {"/api/sync/pull", "GET", "/api/sync/pull", Route::Body::none, true, {}, [context](IncomingRequest& request) {
             return pull(*context, request);
         }});
    return routes;
}

}  // namespace inkslate::server
