/*
 * Builds the requests of a PKCE sign-in and checks the answers to them, without sending anything
 * itself. The steps depend on each other: makeAttempt creates the secrets and the address, code
 * accepts the callback, tokenRequest exchanges the code, and idToken reads the answer. The caller
 * must keep the same Attempt until the token request, because code compares its state and
 * tokenRequest reveals the verifier whose hash went out in the address.
 */
#include "sync/client/GoogleOAuth.h"

#include <QCryptographicHash>

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "platform/Check.h"
#include "sync/client/JsonFields.h"
#include "sync/client/JsonReader.h"
#include "sync/client/UrlQuery.h"

namespace inkslate {

namespace {

// The URL alphabet uses "-" and "_" in place of "+" and "/", and the padding is dropped, so the
// text needs no escaping in a query. Three bytes become four characters: 16 bytes give 22 and 32
// bytes give 43.
QByteArray base64url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// n bytes from the operating system's secure generator, as base64url without padding.
std::string randomValue(std::size_t n) {
    QByteArray bytes(static_cast<qsizetype>(n), '\0');
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for, so each round continues behind those
    // already filled.
    while (filled < n) {
        ssize_t got = getrandom(bytes.data() + filled, n - filled, 0);
        // An interrupted call also returns a negative count, so it has to be retried before the
        // check below treats that as fatal.
        if (got < 0 && errno == EINTR) continue;
        // No secure randomness: never fall back to a guessable value.
        INKSLATE_CHECK(got >= 0, "the system's random source failed");
        filled += static_cast<std::size_t>(got);
    }
    return base64url(bytes).toStdString();
}

// Splits at dots and drops empty parts: "a..b." yields "a" and "b".
std::vector<std::string> clientIDComponents(const std::string& clientID) {
    std::vector<std::string> components;
    std::string current;
    for (char c : clientID) {
        if (c == '.') {
            if (!current.empty()) components.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it must be cleared before the next
            // component is collected.
            current.clear();
        } else {
            current += c;
        }
    }
    // The last component has no dot after it to trigger the push in the loop.
    if (!current.empty()) components.push_back(std::move(current));
    return components;
}

}  // namespace

GoogleOAuth::GoogleOAuth(std::string clientID) : GoogleOAuth(std::move(clientID), Endpoints{}) {}

GoogleOAuth::GoogleOAuth(std::string clientID, Endpoints endpoints)
    : clientID_(std::move(clientID)), endpoints_(std::move(endpoints)) {}

std::string GoogleOAuth::callbackScheme() const {
    auto components = clientIDComponents(clientID_);
    std::string scheme;
    // Walking backwards turns "123.apps.example" into "example.apps.123". Components are never
    // empty, so an empty scheme reliably marks the first one, which gets no dot before it.
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
        if (!scheme.empty()) scheme += '.';
        scheme += *it;
    }
    return scheme;
}

SignInProvider GoogleOAuth::providerOf(const QUrl& authorizationEndpoint) {
    // The default endpoints serve as the reference, so a changed default address is followed here
    // too. The path is not compared.
    const QUrl google = Endpoints{}.authorization;
    // An address without a port counts as 443, so leaving it out and writing ":443" are equal,
    // while ":8443" is not Google.
    const bool isGoogle = authorizationEndpoint.scheme().compare(google.scheme(), Qt::CaseInsensitive) == 0 &&
                          authorizationEndpoint.host().compare(google.host(), Qt::CaseInsensitive) == 0 &&
                          authorizationEndpoint.port(443) == 443;
    return isGoogle ? SignInProvider::google : SignInProvider::other;
}

// Both the authorisation address and the token request take the value from here, since OAuth
// requires the two to be identical.
std::string GoogleOAuth::redirectURI() const { return callbackScheme() + ":/oauth2redirect"; }

std::string GoogleOAuth::codeChallenge(std::string_view verifier) {
    // The hash covers the verifier's characters as sent, not the random bytes they encode; the
    // server repeats the same calculation on the verifier in the token request.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(verifier.data(), static_cast<qsizetype>(verifier.size())), QCryptographicHash::Sha256);
    return base64url(digest).toStdString();
}

GoogleOAuth::Attempt GoogleOAuth::makeAttempt() const {
    Attempt attempt;
    attempt.codeVerifier = randomValue(32);
    attempt.state = randomValue(16);
    attempt.nonce = randomValue(16);
    // Built last because it embeds the values above. It carries the challenge in place of the
    // verifier, which stays in the attempt for tokenRequest.
    attempt.url = withQuery(endpoints_.authorization, {
                                                          {"client_id", clientID_},
                                                          {"redirect_uri", redirectURI()},
                                                          {"response_type", "code"},
                                                          {"scope", "openid email profile"},
                                                          {"code_challenge", codeChallenge(attempt.codeVerifier)},
                                                          {"code_challenge_method", "S256"},
                                                          {"state", attempt.state},
                                                          {"nonce", attempt.nonce},
                                                          {"prompt", "select_account"},
                                                      });
    return attempt;
}

std::expected<std::string, GoogleOAuthError> GoogleOAuth::code(const QUrl& callback, const Attempt& attempt) const {
    const QueryItems items = queryItems(callback);
    // Only the first item of a name counts, even when it has no value.
    auto parameter = [&items](std::string_view name) -> std::optional<std::string> {
        for (const auto& [itemName, value] : items) {
            if (itemName == name) return value;
        }
        return std::nullopt;
    };
    // The state comes first so that an error is only believed from our own attempt.
    const auto state = parameter("state");
    if (!state || *state != attempt.state) return std::unexpected(GoogleOAuthError::stateMismatch());
    if (const auto error = parameter("error")) return std::unexpected(GoogleOAuthError::denied(*error));
    const auto code = parameter("code");
    // An empty code counts as missing. As the first item of a name decides, a callback with
    // "code=" followed by "code=x" gives missingCode.
    if (code && !code->empty()) return *code;
    return std::unexpected(GoogleOAuthError::missingCode());
}

HttpRequest GoogleOAuth::tokenRequest(const std::string& code, const Attempt& attempt) const {
    HttpRequest request;
    request.method = "POST";
    request.url = endpoints_.token;
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    QByteArray form = encodeQuery({
        {"grant_type", "authorization_code"},
        {"code", code},
        {"client_id", clientID_},
        {"redirect_uri", redirectURI()},
        {"code_verifier", attempt.codeVerifier},
    });
    // A form decoder reads "+" as a space.
    form.replace("+", "%2B");
    request.body = form;
    return request;
}

std::expected<std::string, GoogleOAuthError> GoogleOAuth::idToken(const QByteArray& body) {
    const std::optional<nlohmann::json> value = json_fields::parseBody(body);
    if (!value) return std::unexpected(GoogleOAuthError::missingIDToken());
    // One reader serves both fields, so a single check of failed() afterwards covers them. The
    // error is tested before the token, so an answer holding both is a denial.
    JsonReader reader;
    const std::optional<std::string> token = reader.optionalString(*value, "id_token");
    const std::optional<std::string> error = reader.optionalString(*value, "error");
    if (reader.failed()) return std::unexpected(GoogleOAuthError::missingIDToken());
    if (error) return std::unexpected(GoogleOAuthError::denied(*error));
    if (token) return *token;
    return std::unexpected(GoogleOAuthError::missingIDToken());
}

}  // namespace inkslate
