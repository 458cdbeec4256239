/*
 * Serves chunk bytes under signed addresses, in two steps that share a grant. The admit step has
 * the signer check the address and leaves the resulting grant in the request; the handler then
 * takes account, digest and size from that grant and calls the store. Admission has to come first,
 * since a handler finds nothing to act on without the grant.
 */
#include "server/service/TransferRoutes.h"

#include "server/crypto/Crypto.h"

#include <map>

namespace inkslate::server {

namespace {

HttpAnswer refused() {
    return HttpAnswer::error(403, "forbidden", "The transfer address is not valid.");
}

std::optional<HttpAnswer> admitTransfer(ServiceContext& context, IncomingRequest& request) {
    const std::string sha256 = request.raw.matches.size() > 1 ? request.raw.matches[1] : std::string();
    auto grant = context.signer->check(request.raw.method, sha256, request.raw.query, context.now());
    if (!grant) return refused();
    // A grant that carries a size sets the limit for this request's body, within the configured
    // maximum.
    if (grant->size) {
        // The body may be no longer than the signed size; a shorter one is refused after reading.
        if (*grant->size > context.config.maxUpload)
            return HttpAnswer::error(413, "payload_too_large", "The upload is too large.");
        request.bodyLimit = *grant->size;
    }
    // The grant is moved away here, so its size has to be read before this line.
    request.admitted = std::move(*grant);
    return std::nullopt;
}

HttpAnswer upload(ServiceContext& context, IncomingRequest& request) {
    // The cast throws std::bad_any_cast unless admitTransfer has put a TransferGrant here.
    const auto& grant = std::any_cast<const TransferGrant&>(request.admitted);
    // The cheap size comparison runs first, so a body of the wrong length is never hashed. A grant
    // without a size compares unequal to every length and is refused too.
    if (static_cast<std::int64_t>(request.body.size()) != grant.size || crypto::sha256Hex(request.body) != grant.sha256)
        return HttpAnswer::error(400, "bad_digest", "The bytes do not match the address's digest and size.");
    if (auto stored = context.store->putBytes(grant.accountId, grant.sha256, request.body, context.now()); !stored)
        return ServiceContext::answerFor(stored.error());
    HttpAnswer answer;
    answer.status = 200;
    answer.contentType = "text/plain";
    return answer;
}

HttpAnswer download(ServiceContext& context, IncomingRequest& request) {
    const auto& grant = std::any_cast<const TransferGrant&>(request.admitted);
    auto bytes = context.store->bytes(grant.accountId, grant.sha256);
    if (!bytes) return ServiceContext::answerFor(bytes.error());
    // Two layers: the outer one is a store failure, the inner one an operation that worked but
    // found no bytes.
    if (!*bytes) return HttpAnswer::error(404, "not_found", "No bytes under that digest.");
    HttpAnswer answer;
    answer.status = 200;
    answer.body = std::move(**bytes);
    answer.contentType = "application/octet-stream";
    answer.headers.emplace_back("Cache-Control", "private, max-age=0");
    return answer;
}

}  // namespace

std::vector<Route> transferRoutes(std::shared_ptr<ServiceContext> context) {
    const std::string pattern = "/transfer/([0-9a-f]{64})";
    // Each lambda holds its own share of the context, which therefore lives as long as the routes
    // do.
    auto admit = [context](IncomingRequest& request) { return admitTransfer(*context, request); };
    std::vector<Route> routes;
    routes.push_back({"/transfer/{sha256}", "PUT", pattern, Route::Body::bytes, false, admit,
                      [context](IncomingRequest& request) { return upload(*context, request); }});
    routes.push_back({"/transfer/{sha256}", "GET", pattern, Route::Body::none, false, admit,
                      [context](IncomingRequest& request) { return download(*context, request); }});
    return routes;
}

}  // namespace inkslate::server
