/*
 * Turns JSON requests about images into store lookups and signed addresses. The handlers follow
 * one path: parse the body, gather input failures in a JsonInput, refuse the request if there was
 * one, ask the store under the account's id, then answer with JSON. Images are identified by
 * SHA-256 digest throughout, and their bytes do not pass through here: a client uploads to the
 * addresses from prepare before it commits. The handlers dereference request.account unchecked, so
 * it must be set before they run.
 */
#include "server/service/AssetRoutes.h"

#include "server/crypto/Crypto.h"
#include "server/http/JsonBody.h"
#include "server/http/JsonInput.h"

#include <set>

namespace inkslate::server {

namespace {

constexpr std::size_t maxAssets = 1000;
constexpr std::size_t maxAddresses = 200;
constexpr std::size_t maxContentTypeBytes = 255;
// Bodies at their bounds, texts escaped at worst: the asset lists reach the service's JSON bound
// first; a list of addresses is a list of digests.
constexpr std::int64_t maxAssetsBody = maxAssets * (6 * maxContentTypeBytes + 256) + 1024;
constexpr std::int64_t maxAddressesBody = maxAddresses * 6 * 64 + 1024;

// Shared by prepare and commit so that both apply the same bounds. A bad field is recorded in
// `input` and the loop goes on, so the list may hold unusable entries: callers must test
// input.failed() before they touch it.
std::vector<AssetInfo> readAssets(ServiceContext& context, const nlohmann::json& body, JsonInput& input) {
    std::vector<AssetInfo> assets;
    for (const auto& entry : input.array(body, "assets", maxAssets)) {
        AssetInfo asset;
        asset.sha256 = input.digest(entry, "sha256");
        asset.size = input.integer(entry, "size", 0, context.config.maxUpload);
        asset.contentType = input.string(entry, "contentType", maxContentTypeBytes);
        assets.push_back(std::move(asset));
    }
    return assets;
}

HttpAnswer assetPrepare(ServiceContext& context, IncomingRequest& request) {
    auto body = jsonBody(request);
    if (!body) return body.error();
    JsonInput input;
    const std::vector<AssetInfo> assets = readAssets(context, *body, input);
    if (input.failed()) return badRequest(input.message());

    std::vector<std::string> digests;
    for (const AssetInfo& asset : assets) digests.push_back(asset.sha256);
    auto missing = context.store->missingAssets(request.account->id, digests);
    if (!missing) return ServiceContext::answerFor(missing.error());
    const std::set<std::string> wanted(missing->begin(), missing->end());
    std::set<std::string> listed;
    const std::int64_t now = context.now();
    nlohmann::json uploads = nlohmann::json::array();
    for (const AssetInfo& asset : assets) {
        // A digest listed twice gets one address, because insert reports false the second time.
        // With A, B, A in the request and A missing from the store, the answer holds one upload
        // for A, signed for the size given in its first entry.
        if (!wanted.contains(asset.sha256) || !listed.insert(asset.sha256).second) continue;
        uploads.push_back({{"sha256", asset.sha256},
                           {"url", context.signer->uploadAddress(request.account->id, asset.sha256, asset.size, now)},
                           {"headers", {{"Content-Type", "application/octet-stream"}}}});
    }
    return HttpAnswer::json(200, nlohmann::json{{"uploads", std::move(uploads)}});
}

// Passes the whole records to the store, content type included; prepare reads that field merely to
// check it.
HttpAnswer assetCommit(ServiceContext& context, IncomingRequest& request) {
    auto body = jsonBody(request);
    if (!body) return body.error();
    JsonInput input;
    const std::vector<AssetInfo> assets = readAssets(context, *body, input);
    if (input.failed()) return badRequest(input.message());
    auto committed = context.store->commitAssets(request.account->id, assets, context.now());
    if (!committed) return ServiceContext::answerFor(committed.error());
    return HttpAnswer::json(200, nlohmann::json{{"committed", *committed}});
}

HttpAnswer downloadURLs(ServiceContext& context, IncomingRequest& request) {
    auto body = jsonBody(request);
    if (!body) return body.error();
    JsonInput input;
    const auto& hashes = input.array(*body, "hashes", maxAddresses);
    std::vector<std::string> digests;
    for (const auto& hash : hashes) {
        // The type is tested first because get_ref throws on a JSON value that is not a string.
        if (!hash.is_string()) {
            input.fail("hashes must be strings");
            break;
        }
        // A text that is no digest names no committed asset; it is left out, not refused, so
        // one damaged entry in a workspace does not block every image of the batch.
        if (crypto::isSha256Hex(hash.get_ref<const std::string&>())) digests.push_back(hash.get<std::string>());
    }
    if (input.failed()) return badRequest(input.message());
    auto committed = context.store->committedAssets(request.account->id, digests);
    if (!committed) return ServiceContext::answerFor(committed.error());
    const std::int64_t now = context.now();
    // Keyed by digest rather than by position: a repeated hash yields one key, and an uncommitted
    // one has no key, so the client must look each hash up.
    nlohmann::json urls = nlohmann::json::object();
    for (const std::string& digest : *committed)
        urls[digest] = context.signer->downloadAddress(request.account->id, digest, now);
    return HttpAnswer::json(200, nlohmann::json{{"urls", std::move(urls)}});
}

}  // namespace

std::vector<Route> assetRoutes(std::shared_ptr<ServiceContext> context) {
    std::vector<Route> routes;
    // The lambdas capture the shared_ptr by value, which keeps the context alive for as long as
    // the routes exist.
    routes.push_back({"/api/assets/prepare",
                      "POST",
                      "/api/assets/prepare",
                      Route::Body::json,
                      true,
                      {},
                      [context](IncomingRequest& request) { return assetPrepare(*context, request); },
                      maxAssetsBody});
    routes.push_back({"/api/assets/commit",
                      "POST",
                      "/api/assets/commit",
                      Route::Body::json,
                      true,
                      {},
                      [context](IncomingRequest& request) { return assetCommit(*context, request); },
                      maxAssetsBody});
    routes.push_back({"/api/assets/download-urls",
                      "POST",
                      "/api/assets/download-urls",
                      Route::Body::json,
                      true,
                      {},
                      [context](IncomingRequest& request) { return downloadURLs(*context, request); },
                      maxAddressesBody});
    return routes;
}

}  // namespace inkslate::server
