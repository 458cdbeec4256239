/*
 * Runs a local HTTP server that trades authorisation codes for signed ID tokens, with the user's
 * consent step replaced by direct calls from the test. approve parses an authorisation address and
 * stores a grant; the POST /token handler finds that grant by its code, checks the submitted form
 * against it, marks it used and records the signed token; verifyIdToken later looks the token up
 * in those records. The handler runs on server threads while the test calls the other methods, so
 * mutex_ guards the grants, issued tokens, pending failure and request records.
 */
#include "tests/support/FakeGoogleOAuth.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QUrl>
#include <QUrlQuery>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <map>
#include <random>
#include <stdexcept>

namespace inkslate::test {

using nlohmann::json;

namespace {

// URL-safe alphabet without "=" padding, the form PKCE requires for an S256 challenge: a 32-byte
// SHA-256 digest gives 43 characters.
std::string base64url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

// Takes the low byte of one device draw per byte, so 24 bytes become 32 characters. The shared
// random_device needs its own mutex, since approve draws its code before taking mutex_.
std::string randomToken(std::size_t bytes) {
    static std::mutex mutex;
    static std::random_device device;
    std::lock_guard lock(mutex);
    QByteArray data;
    for (std::size_t i = 0; i < bytes; ++i) data.append(static_cast<char>(device() & 0xFF));
    return base64url(data);
}

// A form body: "+" is a space, then percent escapes.
std::map<std::string, std::string> parseForm(const std::string& body) {
    std::map<std::string, std::string> fields;
    // Splitting comes before decoding, so an escaped "&" stays inside its value. "+" is replaced
    // before the percent escapes for the same reason: "a%2Bb+c" becomes "a+b c". When a name is
    // repeated, emplace keeps the first value.
    for (const QByteArray& part : QByteArray::fromStdString(body).split('&')) {
        QByteArray item = part;
        item.replace('+', ' ');
        qsizetype equals = item.indexOf('=');
        if (equals < 0) continue;
        fields.emplace(QByteArray::fromPercentEncoding(item.left(equals)).toStdString(),
                       QByteArray::fromPercentEncoding(item.mid(equals + 1)).toStdString());
    }
    return fields;
}

// Throws when the item is absent, while an item present with no value passes as an empty string.
// The value comes back decoded, so it can be compared with the decoded fields of the token
// request.
std::string queryValue(const QUrlQuery& query, const char* name) {
    if (!query.hasQueryItem(QString::fromLatin1(name)))
        throw std::invalid_argument(std::string("authorisation address lacks ") + name);
    return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded).toStdString();
}

// Escapes reserved characters too, so a code beginning "4/0A" travels as "4%2F0A".
std::string encode(const std::string& text) { return QByteArray::fromStdString(text).toPercentEncoding().toStdString(); }

}  // namespace

FakeGoogleOAuth::FakeGoogleOAuth(std::string clientID, TestOpenIdProvider* provider)
    : clientID_(std::move(clientID)), server_(std::make_unique<httplib::Server>()) {
    if (!provider) {
        ownProvider_ = std::make_unique<TestOpenIdProvider>();
        provider = ownProvider_.get();
    }
    provider_ = provider;
    server_->Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
        auto answer = [&response](int status, const json& body) {
            response.status = status;
            response.set_content(body.dump(), "application/json; charset=utf-8");
        };
        std::lock_guard lock(mutex_);
        // Recorded ahead of the checks, so refused and deliberately failed requests show up too.
        bodies_.push_back(request.body);
        contentTypes_.push_back(request.get_header_value("Content-Type"));
        // A planned failure is spent by one request and answers before the grant is looked up, so
        // the same code still works on a retry.
        if (nextFailure_) {
            response.status = nextFailure_->first;
            response.set_content(nextFailure_->second, "application/json");
            nextFailure_.reset();
            return;
        }
        auto form = parseForm(request.body);
        auto invalidGrant = [&](const std::string& description) {
            answer(400, json{{"error", "invalid_grant"}, {"error_description", description}});
        };
        // operator[] yields an empty string for a missing field, so absence is compared like a
        // wrong value.
        if (form["grant_type"] != "authorization_code")
            return answer(400, json{{"error", "unsupported_grant_type"}});
        if (form["client_id"] != clientID_)
            return answer(401, json{{"error", "invalid_client"}, {"error_description", "The OAuth client was not found."}});
        auto grant = std::find_if(grants_.begin(), grants_.end(), [&](const Grant& g) { return g.code == form["code"]; });
        if (grant == grants_.end() || grant->used) return invalidGrant("Malformed auth code.");
        if (grant->redirectURI != form["redirect_uri"]) return invalidGrant("Bad Request");
        const std::string challenge = base64url(
            QCryptographicHash::hash(QByteArray::fromStdString(form["code_verifier"]), QCryptographicHash::Sha256));
        if (challenge != grant->challenge) return invalidGrant("Invalid code verifier.");
        // Set only once the checks above have passed: a wrong redirect URI or verifier leaves the
        // code usable, while a second exchange after a success gets invalid_grant.
        grant->used = true;

        IdTokenClaims claims;
        claims.subject = grant->identity.subject;
        claims.email = grant->identity.email;
        claims.name = grant->identity.name;
        claims.audience = clientID_;
        claims.nonce = grant->nonce;
        std::string idToken = provider_->sign(claims);
        issued_.push_back({idToken, grant->nonce, grant->identity});
        answer(200, json{{"access_token", "ya29." + randomToken(24)},
                         {"expires_in", 3599},
                         {"scope", "openid https://www.googleapis.com/auth/userinfo.email"},
                         {"token_type", "Bearer"},
                         {"id_token", idToken}});
    });
    server_->set_tcp_nodelay(true);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only takes effect once the accept loop runs.
    while (!server_->is_running()) std::this_thread::yield();
}

// The join must finish before the members go, because the handler uses mutex_, grants_ and
// provider_, and destroying a joinable std::thread terminates the process.
FakeGoogleOAuth::~FakeGoogleOAuth() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeGoogleOAuth::authorizationEndpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/o/oauth2/v2/auth";
}

std::string FakeGoogleOAuth::tokenEndpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/token"; }

// The address is read in full before grants_ is touched, so one that throws leaves no grant
// behind.
std::string FakeGoogleOAuth::approve(const std::string& authorizationURL, const FakeIdentity& identity,
                                     std::optional<std::string> code) {
    const QUrlQuery query(QUrl(QString::fromStdString(authorizationURL)));
    if (queryValue(query, "client_id") != clientID_) throw std::invalid_argument("unknown client");
    if (queryValue(query, "response_type") != "code") throw std::invalid_argument("not a code request");
    if (queryValue(query, "code_challenge_method") != "S256") throw std::invalid_argument("PKCE must use S256");
    if (queryValue(query, "scope").find("openid") == std::string::npos) throw std::invalid_argument("no openid scope");
    Grant grant;
    grant.code = code.value_or("4/0A" + randomToken(30));
    grant.redirectURI = queryValue(query, "redirect_uri");
    grant.challenge = queryValue(query, "code_challenge");
    grant.nonce = queryValue(query, "nonce");
    grant.identity = identity;
    const std::string state = queryValue(query, "state");
    std::lock_guard lock(mutex_);
    grants_.push_back(grant);
    return grant.redirectURI + "?state=" + encode(state) + "&code=" + encode(grant.code) +
           "&scope=email%20openid&authuser=0&prompt=consent";
}

// Stores no grant; only redirect_uri and state have to be present.
std::string FakeGoogleOAuth::deny(const std::string& authorizationURL, const std::string& error) {
    const QUrlQuery query(QUrl(QString::fromStdString(authorizationURL)));
    return queryValue(query, "redirect_uri") + "?error=" + encode(error) + "&state=" + encode(queryValue(query, "state"));
}

// Compares the exact token text and nonce with issued_, without parsing the token or checking its
// signature. A token signed elsewhere, even by the same provider, gives nullopt.
std::optional<FakeIdentity> FakeGoogleOAuth::verifyIdToken(const std::string& idToken, const std::string& nonce) const {
    std::lock_guard lock(mutex_);
    for (const Issued& issued : issued_) {
        if (issued.idToken == idToken && issued.nonce == nonce) return issued.identity;
    }
    return std::nullopt;
}

void FakeGoogleOAuth::failNextTokenRequest(int status, std::string body) {
    std::lock_guard lock(mutex_);
    nextFailure_ = {status, std::move(body)};
}

std::vector<std::string> FakeGoogleOAuth::tokenRequestBodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
}

std::vector<std::string> FakeGoogleOAuth::tokenRequestContentTypes() const {
    std::lock_guard lock(mutex_);
    return contentTypes_;
}

}  // namespace inkslate::test
