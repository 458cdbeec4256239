/*
 * Acts as a small OpenID provider for the service's own accounts, using the authorization code
 * flow with PKCE. The sign-in page carries the checked request through its form; a right password
 * stores a grant under the code's hash and redirects to the application with the code. The token
 * endpoint takes that grant out, checks it against the request and answers with a signed ID token,
 * which the service's verifier accepts because attachIdentityProvider registers this issuer with
 * it. Discovery and the key set tell clients where and how to do this. attachIdentityProvider must
 * run before providerRoutes.
 */
#include "server/service/ProviderRoutes.h"

#include "server/http/HttpRequest.h"

#include "server/crypto/Crypto.h"
#include "server/provider/AccountName.h"
#include "server/provider/IdentityProvider.h"
#include "server/provider/PasswordHasher.h"
#include "server/provider/SignInPage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>

namespace inkslate::server {

namespace {

// Bounds the nonce as well as the state.
constexpr std::size_t maxStateBytes = 512;
constexpr std::size_t maxPasswordBytes = 1024;
constexpr const char* formCookie = "inkslate-sign-in";
constexpr const char* wrongCredentials = "The account name or the password is not right.";

using Form = std::multimap<std::string, std::string>;

// The parameters of an authorization request, in the order the page carries them.
constexpr const char* carriedNames[] = {"client_id", "redirect_uri", "response_type", "scope",
                                        "code_challenge", "code_challenge_method", "state", "nonce"};

// Holds the parameters that were present. Reading an absent one gives a shared empty string and
// inserts nothing, so the checks treat missing and empty alike.
struct AuthorizationRequest {
    std::map<std::string, std::string> values;
    const std::string& operator[](const std::string& name) const {
        static const std::string none;
        auto found = values.find(name);
        return found == values.end() ? none : found->second;
    }
};

// Why an authorization request is refused: told on a page when its client or redirect is not
// ours (never sent anywhere), otherwise sent back to the application's redirect.
struct Refusal {
    bool toApplication = false;
    std::string error;
    std::string description;
    // Stays empty until the state has passed its own check, so a malformed one is not echoed.
    std::string state;
};

// Accepts 0x21 to 0x7E, so spaces and control characters are refused. Bytes from 0x80 up fail
// whether char is signed (negative) or unsigned (too large).
bool isVisibleAscii(const std::string& text, std::size_t maxBytes) {
    return !text.empty() && text.size() <= maxBytes &&
           std::ranges::all_of(text, [](char c) { return c > 0x20 && c < 0x7F; });
}

// An empty text passes and padding with "=" does not; the caller checks the length.
bool isBase64Url(const std::string& text) {
    return std::ranges::all_of(text, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

// Checks the page's query and the posted form by the same rules, so hidden fields changed in the
// browser gain nothing. Client and redirect are compared before the other values, and the first
// failing check decides the refusal.
std::expected<AuthorizationRequest, Refusal> authorizationRequest(const Form& form, const IdentityProvider& provider) {
    AuthorizationRequest request;
    for (const char* name : carriedNames) {
        if (form.count(name) > 1) {
            // A repeated client_id or redirect_uri leaves it unclear whom the request is for, so
            // that is told on a page; for the other names the refusal goes to the application.
            const bool ours = std::string_view(name) != "client_id" && std::string_view(name) != "redirect_uri";
            return std::unexpected(Refusal{ours, "invalid_request", std::string(name) + " is given twice", {}});
        }
        if (auto found = form.find(name); found != form.end()) request.values[name] = found->second;
    }
    if (request["client_id"] != provider.clientId() || request["redirect_uri"] != provider.redirectUri())
        return std::unexpected(Refusal{false, "invalid_client", "This sign-in link is not for this service.", {}});
    Refusal refusal{true, "invalid_request", {}, {}};
    if (!isVisibleAscii(request["state"], maxStateBytes)) {
        refusal.description = "state is missing or malformed";
        return std::unexpected(refusal);
    }
    refusal.state = request["state"];
    // Completes the shared refusal, which from here on carries the state, so the application can
    // match the error to its request.
    auto refused = [&refusal](const char* error, const char* description) {
        refusal.error = error;
        refusal.description = description;
        return std::unexpected(refusal);
    };
    if (request["response_type"] != "code")
        return refused("unsupported_response_type", "only the authorization code flow is offered");
    bool openid = false;
    // Compares whole words, so "openidx" does not count. In "profile openid" the first word ends
    // at 7, the next starts at 8 and ends at the size, 14; then `at` is 15 and the loop stops. The
    // min turns npos into the size, which keeps end + 1 from wrapping to 0.
    for (std::size_t at = 0; at <= request["scope"].size();) {
        const std::size_t end = std::min(request["scope"].find(' ', at), request["scope"].size());
        openid = openid || request["scope"].substr(at, end - at) == "openid";
        at = end + 1;
    }
    if (!openid) return refused("invalid_scope", "the scope must include openid");
    if (request["code_challenge_method"] != "S256")
        return refused("invalid_request", "PKCE with code_challenge_method S256 is required");
    // A SHA-256 digest is 32 bytes, or 256 bits; at 6 bits a character, unpadded base64url needs
    // 43 characters.
    if (request["code_challenge"].size() != 43 || !isBase64Url(request["code_challenge"]))
        return refused("invalid_request", "code_challenge is not an S256 challenge");
    if (!isVisibleAscii(request["nonce"], maxStateBytes)) return refused("invalid_request", "nonce is missing or malformed");
    return request;
}

HttpAnswer htmlAnswer(const IdentityProvider& provider, int status, std::string body) {
    HttpAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.contentType = "text/html; charset=utf-8";
    // The pages may not be framed or cached. Referrer-Policy also matters to postedFromHere: under
    // "no-referrer" browsers send "Origin: null" with a form post, which would be refused there,
    // while "same-origin" keeps the real origin for the service's own pages.
    answer.headers = {{"Content-Security-Policy", SignInPage::contentSecurityPolicy(provider.callbackScheme())},
                      {"X-Frame-Options", "DENY"},
                      {"Cache-Control", "no-store"},
                      {"Referrer-Policy", "same-origin"},
                      {"X-Content-Type-Options", "nosniff"}};
    return answer;
}

// Status 303 makes the browser follow with a GET, even after the form's POST, so the typed
// password is not sent on to the new location.
HttpAnswer redirectTo(const std::string& location) {
    HttpAnswer answer;
    answer.status = 303;
    answer.contentType = "text/plain; charset=utf-8";
    answer.headers = {{"Location", location}, {"Cache-Control", "no-store"}, {"Referrer-Policy", "same-origin"}};
    return answer;
}

HttpAnswer refusalAnswer(const IdentityProvider& provider, const Refusal& refusal) {
    if (!refusal.toApplication)
        return htmlAnswer(provider, 400, SignInPage::notice("This sign-in link is not valid", refusal.description));
    // Built from the provider's own redirect address, not from the request's text. The "?" is
    // added outright, so that address must not have a query already.
    std::string location = provider.redirectUri() + "?error=" + HttpRequest::percentEncoded(refusal.error) +
                           "&error_description=" + HttpRequest::percentEncoded(refusal.description);
    if (!refusal.state.empty()) location += "&state=" + HttpRequest::percentEncoded(refusal.state);
    return redirectTo(location);
}

// The value of the form cookie the browser sent, when it is one this service could have set.
std::string formCookieOf(const HttpRequest& request) {
    const std::string header = request.header("Cookie");
    std::string_view cookies = header;
    const std::string prefix = std::string(formCookie) + "=";
    // Walks the pairs between semicolons. For "a=1; inkslate-sign-in=..." the first pair does not
    // match, the text up to and including the semicolon is dropped, and the leading space is
    // stripped before the next comparison.
    while (!cookies.empty()) {
        const std::size_t end = cookies.find(';');
        std::string_view pair = cookies.substr(0, end);
        while (pair.starts_with(' ')) pair.remove_prefix(1);
        if (pair.starts_with(prefix)) {
            const std::string value(pair.substr(prefix.size()));
            // Cookies come from randomHex(32), so 64 hex digits are expected. A value of another
            // form is passed over and the search goes on, since a later pair may have the same
            // name.
            if (value.size() == 64 && crypto::isSha256Hex(value)) return value;
        }
        if (end == std::string_view::npos) break;
        cookies.remove_prefix(end + 1);
    }
    return {};
}

// Builds the page for a first visit and for a failed attempt alike. The typed name is filled in
// again, but the password is never part of the form.
HttpAnswer signInForm(const IdentityProvider& provider, int status, const AuthorizationRequest& request,
                      const std::string& cookie, const std::string& name, const std::string& failure) {
    SignInPage::Form form;
    form.action = provider.basePath() + "oauth2/authorize";
    // The eight parameters travel as form fields, because the service keeps nothing about a
    // request before the password is right; trySignIn validates them again.
    for (const char* carried : carriedNames) form.carried.emplace_back(carried, request[carried]);
    // The token is derived from the cookie, so a post is accepted only when the two belong
    // together.
    form.formToken = provider.formToken(cookie);
    form.name = name;
    form.failure = failure;
    HttpAnswer answer = htmlAnswer(provider, status, SignInPage::form(form));
    // Strict: a page of another site cannot post with it.
    answer.headers.emplace_back("Set-Cookie", std::string(formCookie) + "=" + cookie + "; Path=" + provider.basePath() +
                                                  "oauth2/; HttpOnly; SameSite=Strict" +
                                                  (provider.secure() ? "; Secure" : ""));
    return answer;
}

HttpAnswer showSignIn(ServiceContext& context, IncomingRequest& incoming) {
    IdentityProvider& provider = *context.provider;
    auto request = authorizationRequest(incoming.raw.query, provider);
    if (!request) return refusalAnswer(provider, request.error());
    std::string cookie = formCookieOf(incoming.raw);
    // An existing cookie is kept: a new one would invalidate the form token of a sign-in page
    // already open in another tab.
    if (cookie.empty()) cookie = crypto::randomHex(32);
    return signInForm(provider, 200, *request, cookie, {}, {});
}

// Whether the browser says the form was posted by a page of the service itself.
bool postedFromHere(const IdentityProvider& provider, const HttpRequest& request) {
    // Origin decides when it is present, even if Sec-Fetch-Site would say otherwise; the second
    // header is consulted only without the first.
    if (request.hasHeader("Origin")) return request.header("Origin") == provider.origin();
    if (request.hasHeader("Sec-Fetch-Site")) return request.header("Sec-Fetch-Site") == "same-origin";
    return true;  // an older browser: the form token alone decides
}

// Gives an empty text for a missing and for a repeated field, so a caller never picks one of two
// conflicting values.
std::string single(const Form& form, const std::string& name) {
    if (form.count(name) != 1) return {};
    return form.find(name)->second;
}

// Checks run in a fixed order: where the post came from, the request, the form token, the
// throttle, and then the password. The password check comes late so that refused posts do not cost
// a hash, and a code is made only after it succeeds.
HttpAnswer trySignIn(ServiceContext& context, IncomingRequest& incoming) {
    IdentityProvider& provider = *context.provider;
    const std::string cookie = formCookieOf(incoming.raw);
    const Form form = HttpRequest::decodeForm(incoming.body);
    const std::string expired =
        "This sign-in form was sent from another site, or has expired. Go back to Inkslate and sign in again.";
    if (!postedFromHere(provider, incoming.raw))
        return htmlAnswer(provider, 403, SignInPage::notice("Sign-in refused", expired));
    auto request = authorizationRequest(form, provider);
    if (!request) return refusalAnswer(provider, request.error());
    // The cookie is tested first, because without one there is nothing for the form token to be
    // bound to. The comparison takes constant time so that its duration does not show how much of
    // a guess was right.
    if (cookie.empty() || !crypto::constantTimeEqual(single(form, "form_token"), provider.formToken(cookie)))
        return htmlAnswer(provider, 403, SignInPage::notice("Sign-in refused", expired));

    const std::string typed = single(form, "username");
    const std::string password = single(form, "password");
    auto name = AccountName::normalised(typed);
    // A name no account can have is throttled and checked like an unknown one.
    const std::string throttled = name ? *name : typed.substr(0, AccountName::maxLength);
    const std::int64_t now = context.now();
    // An attempt made too early returns before the password is looked at and is not counted as
    // another failure, so it does not lengthen the delay.
    if (const std::int64_t wait = provider.throttle().wait(throttled, incoming.raw.clientAddress, now); wait > 0) {
        return signInForm(provider, 429, *request, cookie, typed,
                          "Too many failed attempts. Wait " + std::to_string(wait) +
                              (wait == 1 ? " second" : " seconds") + ", then try again.");
    }

    // Stays empty for a malformed name as well as an unknown one; both then go through the dummy
    // hash.
    std::optional<LocalAccount> account;
    if (name) {
        auto found = context.store->localAccount(*name);
        if (!found) {
            std::fprintf(stderr, "sign-in page: store failed: %s\n", found.error().message.c_str());
            return htmlAnswer(provider, 503,
                              SignInPage::notice("Sign-in unavailable", "The service cannot sign you in now; try again later."));
        }
        account = std::move(*found);
    }
    // An unknown account costs the same check as a known one.
    const bool matches = PasswordHasher::verify(account ? account->passwordHash : PasswordHasher::dummyHash(),
                                                password.substr(0, maxPasswordBytes)) &&
                         password.size() <= maxPasswordBytes && account.has_value();
    // verify stands first in the chain above so that it runs in every case. The password is cut to
    // 1024 bytes for hashing, which bounds the work, and the length test then refuses anything
    // longer: 1025 bytes whose first 1024 are right still do not match.
    if (!matches) {
        provider.throttle().failed(throttled, incoming.raw.clientAddress, now);
        // Unknown names and wrong passwords get the same status and text, so the answer does not
        // tell which it was.
        return signInForm(provider, 401, *request, cookie, typed, wrongCredentials);
    }
    provider.throttle().succeeded(throttled);

    // The plain code goes to the browser alone; the store keeps its SHA-256, by which redeemCode
    // finds the grant again.
    const std::string code = crypto::randomHex(32);
    // Ties the code to the account, client, redirect, challenge and nonce of this request, so that
    // redeemCode can compare them without trusting the later caller.
    AuthorizationGrant grant{crypto::sha256Hex(code),
                             account->accountId,
                             account->subject,
                             (*request)["client_id"],
                             (*request)["redirect_uri"],
                             (*request)["code_challenge"],
                             (*request)["nonce"],
                             now + IdentityProvider::codeLifetimeSeconds};
    // Stored before the redirect, as the application may redeem the code at once.
    if (auto kept = context.store->addAuthorizationGrant(grant, now); !kept) {
        std::fprintf(stderr, "sign-in page: store failed: %s\n", kept.error().message.c_str());
        return htmlAnswer(provider, 503,
                          SignInPage::notice("Sign-in unavailable", "The service cannot sign you in now; try again later."));
    }
    // The code is made of hex digits and needs no escaping; the state is the client's text and
    // does.
    return redirectTo(provider.redirectUri() + "?code=" + code + "&state=" + HttpRequest::percentEncoded((*request)["state"]));
}

// Uses the "error" and "error_description" fields that OAuth clients expect from a token endpoint,
// and forbids caching.
HttpAnswer tokenError(int status, const std::string& error, const std::string& description) {
    HttpAnswer answer = HttpAnswer::json(status, nlohmann::json{{"error", error}, {"error_description", description}});
    answer.headers = {{"Cache-Control", "no-store"}, {"Pragma", "no-cache"}};
    return answer;
}

// Malformed requests are refused before the store is asked and so do not use up a code. Once the
// grant has been taken out, any later failure costs the code, and the user has to sign in again.
HttpAnswer redeemCode(ServiceContext& context, IncomingRequest& incoming) {
    IdentityProvider& provider = *context.provider;
    const Form form = HttpRequest::decodeForm(incoming.body);
    for (const char* name : {"grant_type", "code", "client_id", "redirect_uri", "code_verifier"}) {
        if (form.count(name) != 1)
            return tokenError(400, "invalid_request", std::string(name) + " must be given once");
    }
    if (single(form, "grant_type") != "authorization_code")
        return tokenError(400, "unsupported_grant_type", "only authorization_code is offered");
    if (single(form, "client_id") != provider.clientId()) return tokenError(400, "invalid_client", "unknown client");
    const std::string verifier = single(form, "code_verifier");
    // PKCE allows 43 to 128 characters from letters, digits and "-", "_", ".", "~".
    if (verifier.size() < 43 || verifier.size() > 128 ||
        !std::ranges::all_of(verifier, [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '~';
        }))
        return tokenError(400, "invalid_request", "code_verifier is malformed");

    // Taken out before any check: a code is redeemed at most once, whatever follows.
    auto grant = context.store->redeemAuthorizationGrant(crypto::sha256Hex(single(form, "code")));
    if (!grant) {
        std::fprintf(stderr, "token endpoint: store failed: %s\n", grant.error().message.c_str());
        return tokenError(503, "temporarily_unavailable", "the service's database is not reachable");
    }
    const std::int64_t now = context.now();
    // One text covers all of these cases, so a caller cannot learn which check a code failed.
    const std::string invalid = "the code is unknown, used, lapsed or not for this request";
    // The null test must come first, as the second half dereferences the grant. A code is still
    // good in the second equal to expiresAt.
    if (!*grant || now > (*grant)->expiresAt) return tokenError(400, "invalid_grant", invalid);
    // Hashes the verifier to raw bytes before encoding: 32 bytes give the 43 characters that the
    // challenge had to have. Encoding hex digits instead would never match.
    const std::string challenge = crypto::base64UrlEncode(crypto::sha256Bytes(verifier));
    if ((*grant)->clientId != single(form, "client_id") || (*grant)->redirectUri != single(form, "redirect_uri") ||
        !crypto::constantTimeEqual(challenge, (*grant)->codeChallenge))
        return tokenError(400, "invalid_grant", invalid);

    // Looked up again, since the account may have been removed after the code was issued.
    auto account = context.store->accountOf(localAccountIssuer, (*grant)->subject);
    if (!account) return tokenError(503, "temporarily_unavailable", "the service's database is not reachable");
    if (!*account) return tokenError(400, "invalid_grant", invalid);
    // The nonce comes from the grant, not from this request, so the application can check that the
    // token answers its own sign-in. An account without a name passes an empty text.
    auto token = provider.idToken((*grant)->subject, (*account)->name.value_or(""), (*grant)->nonce, now);
    if (!token) {
        std::fprintf(stderr, "token endpoint: %s\n", token.error().c_str());
        return tokenError(500, "server_error", "the service cannot sign a token");
    }
    HttpAnswer answer = HttpAnswer::json(
        200, nlohmann::json{{"id_token", *token}, {"token_type", "Bearer"},
                            {"expires_in", IdentityProvider::idTokenLifetimeSeconds}, {"scope", "openid"}});
    answer.headers = {{"Cache-Control", "no-store"}, {"Pragma", "no-cache"}};
    return answer;
}

// Endpoints are the base address plus a path, so they must agree with the paths in providerRoutes.
HttpAnswer discovery(const IdentityProvider& provider) {
    const std::string& base = provider.baseURL();
    HttpAnswer answer = HttpAnswer::json(
        200, nlohmann::json{{"issuer", provider.issuer()},
                            {"authorization_endpoint", base + "oauth2/authorize"},
                            {"token_endpoint", base + "oauth2/token"},
                            {"jwks_uri", base + "oauth2/jwks"},
                            {"response_types_supported", {"code"}},
                            {"grant_types_supported", {"authorization_code"}},
                            {"subject_types_supported", {"public"}},
                            {"id_token_signing_alg_values_supported", {"RS256"}},
                            {"code_challenge_methods_supported", {"S256"}},
                            {"token_endpoint_auth_methods_supported", {"none"}},
                            {"scopes_supported", {"openid"}},
                            {"claims_supported", {"iss", "sub", "aud", "exp", "iat", "auth_time", "nonce", "name",
                                                  "preferred_username"}}});
    // Clients may keep this for an hour, so a changed endpoint can take that long to be noticed.
    answer.headers = {{"Cache-Control", "public, max-age=3600"}};
    return answer;
}

HttpAnswer publishedKeys(ServiceContext& context) {
    auto keys = context.provider->keys().jwks(context.now());
    if (!keys) {
        std::fprintf(stderr, "key set: %s\n", keys.error().c_str());
        return HttpAnswer::error(503, "unavailable", "The service's database is not reachable.");
    }
    HttpAnswer answer = HttpAnswer::json(200, *keys);
    // Short, so that a rotated key reaches those who fetch the set soon.
    answer.headers = {{"Cache-Control", "public, max-age=300"}};
    return answer;
}

}  // namespace

// Without the service's own sign-in this succeeds and leaves context.provider null, which
// providerRoutes and signIn take as "not offered".
std::expected<void, std::string> attachIdentityProvider(ServiceContext& context, const std::string& baseURL) {
    if (!context.config.ownSignIn) return {};
    auto provider = IdentityProvider::open(context.config, baseURL, context.store, context.now());
    if (!provider) return std::unexpected(provider.error());
    context.provider = *provider;
    // A copy, so the configured list stays as it was; the new verifier gets it with the own issuer
    // added, along with a key source for that issuer.
    std::vector<IssuerConfig> issuers = context.config.issuers;
    issuers.push_back(context.provider->issuerConfig());
    context.verifier = std::make_shared<OpenIdVerifier>(
        std::move(issuers), std::make_shared<JwksCache>(),
        std::map<std::string, OpenIdVerifier::KeySource>{{context.provider->issuer(), context.provider->keySource()}});
    return {};
}

std::vector<Route> providerRoutes(std::shared_ptr<ServiceContext> context) {
    // Handlers below dereference the provider without a check, so no route may exist without one.
    if (!context->provider) return {};
    std::vector<Route> routes;
    // The third field is a pattern, hence the escaped dot, which would otherwise match any
    // character.
    routes.push_back({"/.well-known/openid-configuration", "GET", "/\\.well-known/openid-configuration",
                      Route::Body::none, false, {},
                      [context](IncomingRequest&) { return discovery(*context->provider); }});
    routes.push_back({"/oauth2/jwks", "GET", "/oauth2/jwks", Route::Body::none, false, {},
                      [context](IncomingRequest&) { return publishedKeys(*context); }});
    routes.push_back({"/oauth2/authorize", "GET", "/oauth2/authorize", Route::Body::none, false, {},
                      [context](IncomingRequest& request) { return showSignIn(*context, request); }});
    // Shares its path with the page's GET; the method decides between showing the form and trying
    // the password.
    routes.push_back({"/oauth2/authorize", "POST", "/oauth2/authorize", Route::Body::form, false, {},
                      [context](IncomingRequest& request) { return trySignIn(*context, request); }});
    routes.push_back({"/oauth2/token", "POST", "/oauth2/token", Route::Body::form, false, {},
                      [context](IncomingRequest& request) { return redeemCode(*context, request); }});
    return routes;
}

}  // namespace inkslate::server
