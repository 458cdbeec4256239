/*
 * Exchanges a verified ID token for a session and ends sessions again. Sign-in runs from input
 * checks through the verifier to an account, and then opens a session in the store; sign-out finds
 * that session by the same hash. The store sees just the hash of a session token, so the plain
 * token exists in the sign-in answer and with the client. Both routes work without a signed-in
 * account, so sign-out reads the Authorization header itself.
 */
#include "server/service/AuthRoutes.h"

#include "server/auth/SessionTokens.h"
#include "server/http/JsonBody.h"
#include "server/http/JsonInput.h"
#include "server/provider/IdentityProvider.h"

#include <cstdio>

namespace inkslate::server {

namespace {

constexpr std::size_t maxIdTokenBytes = 16 * 1024;
constexpr std::size_t maxNonceBytes = 512;
constexpr std::size_t maxDeviceNameBytes = 4096;
constexpr std::size_t keptDeviceNameBytes = 256;

// A long computer name is kept shortened rather than refusing the sign-in; the cut falls
// between characters.
std::string shortened(std::string name) {
    if (name.size() <= keptDeviceNameBytes) return name;
    // Steps back while the first byte to be cut is a UTF-8 continuation byte (10xxxxxx). If a
    // three-byte character starts at 255, name[256] is a continuation and name[255] is not, so 255
    // bytes are kept and the character goes as a whole.
    std::size_t end = keptDeviceNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
    return name;
}

HttpAnswer signIn(ServiceContext& context, IncomingRequest& request) {
    auto body = jsonBody(request);
    if (!body) return body.error();
    JsonInput input;
    // Read for its check alone; which issuer applies is taken from the verified token, not from
    // this field.
    input.string(*body, "provider", 64);
    const auto& idToken = input.object(*body, "idToken");
    const std::string token = input.string(idToken, "token", maxIdTokenBytes);
    const std::string nonce = input.string(idToken, "nonce", maxNonceBytes);
    const std::string deviceName =
        shortened(input.string(input.object(*body, "additionalData"), "deviceName", maxDeviceNameBytes));
    if (input.failed()) return badRequest(input.message());

    auto identity = context.verifier->verify(token, nonce, context.now());
    // An unreachable issuer says nothing about the token, so it is answered 503 for a later retry
    // and logged, not 401.
    if (!identity && identity.error().issuerUnreachable) {
        std::fprintf(stderr, "sign-in unavailable: %s\n", identity.error().reason.c_str());
        return HttpAnswer::error(503, "unavailable", "The sign-in provider cannot be reached; try again later.");
    }
    if (!identity)
        return HttpAnswer::error(401, "invalid_token", "The ID token is not valid: " + identity.error().reason + ".");
    // Both branches below must leave either an account or a store error here, since one check
    // after them serves both.
    std::expected<AccountRecord, StoreError> account;
    if (context.provider && identity->issuer == context.provider->issuer()) {
        // The service's own accounts are made by its operator, never by a sign-in: one removed
        // since its token was signed stays removed.
        auto found = context.store->accountOf(localAccountIssuer, identity->subject);
        if (!found) return ServiceContext::answerFor(found.error());
        // The lookup itself worked but found no account, which is a refusal rather than a store
        // failure.
        if (!*found) return HttpAnswer::error(401, "invalid_token", "The ID token is not valid: no such account.");
        account = std::move(**found);
    } else {
        account = context.store->upsertAccount(identity->issuer, identity->subject, identity->email,
                                               identity->emailVerified, identity->name);
    }
    if (!account) return ServiceContext::answerFor(account.error());
    // The plain token goes into the answer's header; openSession gets its hash.
    const std::string session = SessionTokens::newToken();
    if (auto opened = context.store->openSession(SessionTokens::hash(session), account->id, deviceName, context.now());
        !opened)
        return ServiceContext::answerFor(opened.error());

    nlohmann::json user{{"id", account->id}, {"email", account->email}, {"emailVerified", account->emailVerified}};
    // An account without a name has no "name" key, rather than a null one.
    if (account->name) user["name"] = *account->name;
    HttpAnswer answer = HttpAnswer::json(200, nlohmann::json{{"redirect", false}, {"user", user}});
    answer.headers.emplace_back("set-auth-token", session);
    // The answer carries a credential, so no cache may keep it.
    answer.headers.emplace_back("Cache-Control", "no-store");
    return answer;
}

HttpAnswer signOut(ServiceContext& context, IncomingRequest& request) {
    const std::string token = SessionTokens::fromAuthorization(request.raw.header("Authorization"));
    if (token.empty()) return HttpAnswer::error(401, "unauthorized", "Unauthorized");
    auto closed = context.store->closeSession(SessionTokens::hash(token));
    if (!closed) return ServiceContext::answerFor(closed.error());
    // No open session had this hash, so signing out twice with one token gives 401 the second
    // time.
    if (!*closed) return HttpAnswer::error(401, "unauthorized", "Unauthorized");
    return HttpAnswer::json(200, nlohmann::json{{"success", true}});
}

}  // namespace

std::vector<Route> authRoutes(std::shared_ptr<ServiceContext> context) {
    std::vector<Route> routes;
    routes.push_back({"/api/auth/sign-in/social",
                      "POST",
                      "/api/auth/sign-in/social",
                      Route::Body::json,
                      false,
                      {},
                      [context](IncomingRequest& request) { return signIn(*context, request); }});
    routes.push_back({"/api/auth/sign-out",
                      "POST",
                      "/api/auth/sign-out",
                      Route::Body::json,
                      false,
                      {},
                      [context](IncomingRequest& request) { return signOut(*context, request); }});
    return routes;
}

}  // namespace inkslate::server
