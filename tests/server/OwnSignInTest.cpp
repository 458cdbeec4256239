/*
 * Takes the service's own sign-in from the authorization page to a sync session by calling the
 * route handlers directly, with no server or network between. The fixture builds a context over a
 * fresh SQLite store, and its helpers follow the path of an application: page shows the form,
 * signIn posts it, codeOf takes the code from the redirect, redeem changes it for an ID token and
 * serviceSignIn trades that for a session. The tests then bend single steps of this path and check
 * the refusal. Time moves only when a test adds to now_.
 */
#include "server/auth/JwksCache.h"
#include "server/auth/OpenIdVerifier.h"
#include "server/crypto/Crypto.h"
#include "server/provider/IdentityProvider.h"
#include "server/provider/PasswordHasher.h"
#include "server/provider/ProviderKeys.h"
#include "server/service/AuthRoutes.h"
#include "server/service/ProviderRoutes.h"
#include "server/service/ServiceContext.h"
#include "server/storage/SyncStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <map>
#include <regex>

namespace inkslate::test {
namespace {

using server::HttpAnswer;
using server::HttpRequest;

// Ends in a slash where origin does not: the tests expect the issuer without it and the endpoints
// without a doubled one.
constexpr const char* publicAddress = "https://sync.example.org/";
constexpr const char* origin = "https://sync.example.org";
constexpr const char* redirectUri = "sync.inkslate.org:/oauth2redirect";

std::string header(const HttpAnswer& answer, const std::string& name) {
    for (const auto& [field, value] : answer.headers)
        if (field == name) return value;
    return {};
}

// Only the values are escaped, so the names must be plain ones such as client_id. A space becomes
// %20 and never '+'.
std::string encoded(const std::multimap<std::string, std::string>& fields) {
    std::string text;
    for (const auto& [name, value] : fields) {
        if (!text.empty()) text += '&';
        text += name + '=';
        // The bytes are read as unsigned, since std::isalnum is undefined for most negative values
        // and %02X would print a negative one with more than two digits.
        for (unsigned char c : value) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                text += static_cast<char>(c);
            } else {
                char escape[4];
                std::snprintf(escape, sizeof escape, "%%%02X", c);
                text += escape;
            }
        }
    }
    return text;
}

// The claims of a signed token, unchecked.
nlohmann::json claimsOf(const std::string& token) {
    const std::size_t first = token.find('.');
    // A token is header.payload.signature, so the payload lies between the first and the last dot:
    // in "aa.bbb.cc" these are at 2 and 6, which gives a length of 6 - 2 - 1 = 3.
    return nlohmann::json::parse(*server::crypto::base64UrlDecode(token.substr(first + 1, token.rfind('.') - first - 1)));
}
nlohmann::json headerOf(const std::string& token) {
    return nlohmann::json::parse(*server::crypto::base64UrlDecode(token.substr(0, token.find('.'))));
}

// How a test posts the sign-in form.
struct Post {
    std::string origin = ::inkslate::test::origin;
    // Unset and empty differ: unset sends the cookie the page gave, while an empty string sends
    // the cookie's name with no value.
    std::optional<std::string> cookie;           // the page's cookie unless set
    std::map<std::string, std::string> changed;  // form fields replaced

    static Post from(std::string origin) {
        Post post;
        post.origin = std::move(origin);
        return post;
    }
    static Post withCookie(std::string cookie) {
        Post post;
        post.cookie = std::move(cookie);
        return post;
    }
    static Post changing(std::string field, std::string value) {
        Post post;
        post.changed[std::move(field)] = std::move(value);
        return post;
    }
};

// One application's sign-in attempt: its PKCE verifier, state and nonce.
struct Attempt {
    std::string verifier = server::crypto::randomHex(32);
    std::string state = server::crypto::randomHex(11);
    std::string nonce = server::crypto::randomHex(11);
    std::string challenge() const {
        // The S256 challenge is made from the 32 raw bytes of the hash, not from their hex text.
        // Only the challenge goes out with the page request; the verifier stays here until redeem
        // sends it.
        return server::crypto::base64UrlEncode(server::crypto::sha256Bytes(verifier));
    }
};

// The own sign-in's routes over a SQLite store, called directly with a clock the test turns.
// The verifier may fetch no issuer's keys: the service's own are read from its database.
class OwnSignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so folder_ holds the real path
        // afterwards and every test has a store of its own.
        folder_ = "/tmp/inkslate-own-sign-in-XXXXXX";
        ASSERT_TRUE(mkdtemp(folder_.data()));
        auto store = server::openSyncStore("sqlite", folder_);
        ASSERT_TRUE(store) << store.error().message;
        context_ = std::make_shared<server::ServiceContext>();
        context_->config.publicBaseURL = publicAddress;
        context_->store = std::move(*store);
        // The clock reads now_ at each call, so adding to now_ lets codes, keys and waits lapse
        // without sleeping.
        context_->now = [this] { return now_; };
        // The verifier starts with no issuer at all and a fetch that counts and fails, so a token
        // can be accepted only if attachIdentityProvider makes the service's own issuer and keys
        // known to it.
        context_->verifier = std::make_shared<server::OpenIdVerifier>(
            std::vector<server::IssuerConfig>{},
            std::make_shared<server::JwksCache>(std::chrono::seconds(60), [this](const std::string& url) {
                ++fetches_;
                return std::expected<std::string, std::string>(std::unexpected("no network: " + url));
            }));
        // The store, the clock and the verifier are in the context by now, and the routes are made
        // from it only afterwards.
        ASSERT_TRUE(server::attachIdentityProvider(*context_, publicAddress));
        for (auto* family : {&server::providerRoutes, &server::authRoutes})
            for (auto& route : (*family)(context_)) routes_.push_back(std::move(route));
        alice_ = addAccount("alice", "correct horse battery");
    }

    void TearDown() override {
        EXPECT_EQ(fetches_.load(), 0) << "the service fetched keys over the network";
        // The routes were made from context_ and may share it, so both are let go before the
        // folder; the database could otherwise still be open while its files are deleted.
        routes_.clear();
        context_.reset();
        std::filesystem::remove_all(folder_);
    }

    server::LocalAccount addAccount(const std::string& name, const std::string& password) {
        auto added = context_->store->addLocalAccount(name, *server::PasswordHasher::hash(password), now_);
        // The result has two levels, and both must hold a value for the account to exist. On
        // failure an empty account is returned, so that the test can go on to report more.
        EXPECT_TRUE(added && *added);
        return added && *added ? **added : server::LocalAccount{};
    }

    HttpAnswer call(const std::string& method, const std::string& path, std::multimap<std::string, std::string> query,
                    std::string body, std::vector<std::pair<std::string, std::string>> headers,
                    const std::string& address = "192.0.2.1") {
        // A route matches on its method and on its name being the exact path. The arguments can be
        // moved inside the loop because the first match returns.
        for (auto& route : routes_) {
            if (route.method != method || route.name != path) continue;
            HttpRequest raw{method, path, std::move(query), std::move(headers), {path}, address};
            server::IncomingRequest incoming{raw, std::nullopt, 1 << 16, std::move(body), {}};
            return route.handle(incoming);
        }
        ADD_FAILURE() << "no route " << method << " " << path;
        return {};
    }

    // A complete request that the endpoint accepts; tests erase or replace single parameters to
    // see each one refused.
    std::multimap<std::string, std::string> authorization(const Attempt& attempt) const {
        return {{"client_id", "org.inkslate.sync"}, {"redirect_uri", redirectUri},
                {"response_type", "code"},         {"scope", "openid email profile"},
                {"code_challenge", attempt.challenge()}, {"code_challenge_method", "S256"},
                {"state", attempt.state},          {"nonce", attempt.nonce},
                {"prompt", "select_account"}};
    }

    // The sign-in page for the request, and the cookie it set (its value).
    std::pair<HttpAnswer, std::string> page(const std::multimap<std::string, std::string>& query) {
        HttpAnswer answer = call("GET", "/oauth2/authorize", query, {}, {});
        std::smatch cookie;
        // The match keeps iterators into the searched text, so the header has to live in a named
        // string until the value is copied out. No cookie gives an empty value.
        const std::string setCookie = header(answer, "Set-Cookie");
        std::regex_search(setCookie, cookie, std::regex("inkslate-sign-in=([0-9a-f]+)"));
        return {answer, cookie.empty() ? std::string() : cookie[1].str()};
    }

    static std::multimap<std::string, std::string> formOf(const std::string& html) {
        std::multimap<std::string, std::string> fields;
        // Finds only inputs written with exactly this order of attributes, and takes the values as
        // they stand in the page, without decoding HTML entities.
        const std::regex hidden("<input type=\"hidden\" name=\"([^\"]+)\" value=\"([^\"]*)\">");
        for (std::sregex_iterator it(html.begin(), html.end(), hidden), end; it != end; ++it)
            fields.emplace((*it)[1].str(), (*it)[2].str());
        return fields;
    }

    // Shows the page for the attempt and posts its form with the name and password.
    HttpAnswer signIn(const Attempt& attempt, const std::string& name, const std::string& password, Post post = Post()) {
        // Each call loads a page of its own, so the cookie and the form's hidden fields belong
        // together unless post changes one of them.
        auto [shown, cookie] = page(authorization(attempt));
        EXPECT_EQ(shown.status, 200);
        auto fields = formOf(shown.body);
        fields.emplace("username", name);
        fields.emplace("password", password);
        for (const auto& [field, value] : post.changed) {
            // In a multimap emplace adds a second value, so the old one has to go first; a field
            // the form lacks is simply added.
            fields.erase(field);
            fields.emplace(field, value);
        }
        // A cookie of another name comes first, so the service has to pick its own out of several.
        std::vector<std::pair<std::string, std::string>> headers{
            {"Content-Type", "application/x-www-form-urlencoded"},
            {"Cookie", "theme=dark; inkslate-sign-in=" + post.cookie.value_or(cookie)}};
        if (!post.origin.empty()) headers.emplace_back("Origin", post.origin);
        return call("POST", "/oauth2/authorize", {}, encoded(fields), headers);
    }

    // The code of a sign-in's redirect to the application, checking the state came back.
    static std::string codeOf(const HttpAnswer& answer, const Attempt& attempt) {
        EXPECT_EQ(answer.status, 303) << answer.body;
        const std::string location = header(answer, "Location");
        EXPECT_TRUE(location.starts_with(std::string(redirectUri) + "?code=")) << location;
        EXPECT_TRUE(location.ends_with("&state=" + attempt.state)) << location;
        // The code starts 5 characters past the start of "code=" and ends before the '&' that
        // opens the state: "?code=abc&state=s" gives abc.
        const std::size_t start = location.find("code=") + 5;
        return location.substr(start, location.find('&', start) - start);
    }

    std::string signedInCode(const Attempt& attempt) {
        return codeOf(signIn(attempt, "alice", "correct horse battery"), attempt);
    }

    HttpAnswer redeem(const std::string& code, const Attempt& attempt, std::map<std::string, std::string> changed = {}) {
        std::map<std::string, std::string> fields{{"grant_type", "authorization_code"},
                                                  {"code", code},
                                                  {"client_id", "org.inkslate.sync"},
                                                  {"redirect_uri", redirectUri},
                                                  {"code_verifier", attempt.verifier}};
        for (const auto& [field, value] : changed) fields[field] = value;
        return call("POST", "/oauth2/token", {}, encoded({fields.begin(), fields.end()}),
                    {{"Content-Type", "application/x-www-form-urlencoded"}});
    }

    std::string idToken(const Attempt& attempt) {
        HttpAnswer answer = redeem(signedInCode(attempt), attempt);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return nlohmann::json::parse(answer.body).value("id_token", "");
    }

    // The sync service's own sign-in route with the token.
    HttpAnswer serviceSignIn(const std::string& token, const std::string& nonce) {
        // The provider is named google although the token is this service's own; the token is
        // still accepted.
        const nlohmann::json body{{"provider", "google"},
                                  {"idToken", {{"token", token}, {"nonce", nonce}}},
                                  {"additionalData", {{"deviceName", "Laptop"}}}};
        return call("POST", "/api/auth/sign-in/social", {}, body.dump(), {{"Content-Type", "application/json"}});
    }

    std::string folder_;
    std::shared_ptr<server::ServiceContext> context_;
    std::vector<server::Route> routes_;
    std::int64_t now_ = 1'800'000'000;
    std::atomic<int> fetches_ = 0;
    server::LocalAccount alice_;
};

TEST_F(OwnSignInTest, SignsInAndTheServiceAcceptsItsOwnTokenFromItsDatabase) {
    Attempt attempt;
    auto [shown, cookie] = page(authorization(attempt));
    EXPECT_EQ(shown.status, 200);
    EXPECT_EQ(shown.contentType, "text/html; charset=utf-8");
    EXPECT_NE(header(shown, "Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_NE(header(shown, "Content-Security-Policy").find("default-src 'none'"), std::string::npos);
    EXPECT_EQ(header(shown, "X-Frame-Options"), "DENY");
    EXPECT_EQ(header(shown, "Cache-Control"), "no-store");
    EXPECT_NE(header(shown, "Set-Cookie").find("; HttpOnly; SameSite=Strict; Secure"), std::string::npos);
    EXPECT_EQ(cookie.size(), 64u);
    EXPECT_EQ(shown.body.find("<script"), std::string::npos);

    const std::string code = signedInCode(attempt);
    HttpAnswer answer = redeem(code, attempt);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(header(answer, "Cache-Control"), "no-store");
    const std::string token = nlohmann::json::parse(answer.body).value("id_token", "");
    const auto claims = claimsOf(token);
    EXPECT_EQ(claims["iss"], "https://sync.example.org");
    EXPECT_EQ(claims["aud"], "org.inkslate.sync");
    EXPECT_EQ(claims["sub"], alice_.subject);
    EXPECT_EQ(claims["nonce"], attempt.nonce);
    // Exact equality holds because the clock has not moved since the token was made.
    EXPECT_EQ(claims["exp"].get<std::int64_t>(), now_ + server::IdentityProvider::idTokenLifetimeSeconds);

    // Checks the token directly first, so a failure of the session below can be told from a
    // failure of the signature or the claims. TearDown then confirms that no key was fetched for
    // it.
    auto identity = context_->verifier->verify(token, attempt.nonce, now_);
    ASSERT_TRUE(identity) << identity.error().reason;
    EXPECT_EQ(identity->subject, alice_.subject);
    EXPECT_FALSE(context_->verifier->verify(token, "another nonce", now_));

    // The sync service opens a session of the operator's account, named as it was made.
    HttpAnswer session = serviceSignIn(token, attempt.nonce);
    ASSERT_EQ(session.status, 200) << session.body;
    // The session carries the account's id in the store, while the token names the account by its
    // subject.
    EXPECT_EQ(nlohmann::json::parse(session.body)["user"]["id"], alice_.accountId);
    EXPECT_EQ(nlohmann::json::parse(session.body)["user"]["email"], "alice");
    EXPECT_FALSE(header(session, "set-auth-token").empty());

    // The discovery document names the endpoints under the public address.
    const auto discovery = nlohmann::json::parse(call("GET", "/.well-known/openid-configuration", {}, {}, {}).body);
    EXPECT_EQ(discovery["issuer"], "https://sync.example.org");
    EXPECT_EQ(discovery["token_endpoint"], "https://sync.example.org/oauth2/token");
    EXPECT_EQ(discovery["code_challenge_methods_supported"], nlohmann::json::array({"S256"}));
}

TEST_F(OwnSignInTest, TheTokenEndpointRefusesACodeOnceUsedLapsedOrNotForThisRequest) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> changed;
        std::int64_t later = 0;
        const char* error = "invalid_grant";
    };
    // Each case starts from a fresh code that would be good and spoils one thing. The wrong
    // verifier has 43 characters, the least PKCE allows, so it is refused for its value and not
    // for its length.
    const std::vector<Case> cases{
        {"a wrong verifier", {{"code_verifier", std::string(43, 'A')}}},
        {"another redirect", {{"redirect_uri", "org.example.other:/oauth2redirect"}}},
        {"a lapsed code", {}, server::IdentityProvider::codeLifetimeSeconds + 1},
        {"an unknown code", {{"code", std::string(64, 'a')}}},
        {"another client", {{"client_id", "org.example.other"}}, 0, "invalid_client"},
        {"another grant type", {{"grant_type", "refresh_token"}}, 0, "unsupported_grant_type"},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        Attempt attempt;
        const std::string code = signedInCode(attempt);
        now_ += refused.later;
        HttpAnswer answer = redeem(code, attempt, refused.changed);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(nlohmann::json::parse(answer.body).value("error", ""), refused.error);
        EXPECT_EQ(nlohmann::json::parse(answer.body).count("id_token"), 0u);
    }

    // A code redeemed once, even by a request refused after it was taken, never gives a token again.
    Attempt attempt;
    const std::string code = signedInCode(attempt);
    EXPECT_EQ(redeem(code, attempt).status, 200);
    EXPECT_EQ(redeem(code, attempt).status, 400);
    Attempt wrong;
    const std::string spent = signedInCode(wrong);
    // The failed attempt uses up the code, so a holder of it gets a single guess at the verifier;
    // the right one comes too late on the next line.
    EXPECT_EQ(redeem(spent, wrong, {{"code_verifier", std::string(43, 'B')}}).status, 400);
    EXPECT_EQ(redeem(spent, wrong).status, 400);
}

TEST_F(OwnSignInTest, TheAuthorizationEndpointRefusesPlainPkceAndOtherClientsOrRedirects) {
    Attempt attempt;
    struct Case {
        const char* name;
        const char* parameter;
        const char* value;
        const char* error;  // sent to the application; nullptr: a page that sends nothing anywhere
    };
    // An error goes back to the application only when the client and the redirect are the known
    // ones. In the last three cases a redirect could lead the browser to an address the service
    // does not know for this client, so it answers 400 on the spot.
    const std::vector<Case> cases{
        {"plain PKCE", "code_challenge_method", "plain", "invalid_request"},
        {"no PKCE method", "code_challenge_method", nullptr, "invalid_request"},
        {"no challenge", "code_challenge", nullptr, "invalid_request"},
        {"a token response", "response_type", "token", "unsupported_response_type"},
        {"no openid scope", "scope", "email profile", "invalid_scope"},
        {"no nonce", "nonce", nullptr, "invalid_request"},
        {"another redirect", "redirect_uri", "com.example.evil:/oauth2redirect", nullptr},
        {"a web redirect", "redirect_uri", "https://evil.example/", nullptr},
        {"another client", "client_id", "com.example.other", nullptr},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        auto query = authorization(attempt);
        // A null value leaves the parameter out; otherwise the erased one is replaced, as adding
        // alone would send both.
        query.erase(refused.parameter);
        if (refused.value) query.emplace(refused.parameter, refused.value);
        auto [answer, cookie] = page(query);
        if (refused.error) {
            EXPECT_EQ(answer.status, 303);
            const std::string location = header(answer, "Location");
            EXPECT_TRUE(location.starts_with(std::string(redirectUri) + "?error=" + refused.error + "&")) << location;
            EXPECT_TRUE(location.ends_with("&state=" + attempt.state)) << location;
        } else {
            EXPECT_EQ(answer.status, 400);
            EXPECT_TRUE(header(answer, "Location").empty());
        }
        EXPECT_TRUE(cookie.empty());
    }

    // The form's carried fields are checked again when posted: changed to plain, no code.
    HttpAnswer posted = signIn(attempt, "alice", "correct horse battery", Post::changing("code_challenge_method", "plain"));
    EXPECT_EQ(posted.status, 303);
    EXPECT_NE(header(posted, "Location").find("error=invalid_request"), std::string::npos);
    EXPECT_EQ(header(posted, "Location").find("code="), std::string::npos);
}

TEST_F(OwnSignInTest, FailuresReadAlikeForAnyCauseAndSlowDownPerAccount) {
    Attempt attempt;
    HttpAnswer wrongPassword = signIn(attempt, "alice", "wrong horse battery");
    HttpAnswer unknownAccount = signIn(attempt, "mallory", "correct horse battery");
    HttpAnswer invalidName = signIn(attempt, "<b>x</b>", "correct horse battery");
    // The same status and text for all three keep the page from telling which account names exist.
    for (const HttpAnswer* answer : {&wrongPassword, &unknownAccount, &invalidName}) {
        EXPECT_EQ(answer->status, 401);
        EXPECT_NE(answer->body.find("The account name or the password is not right."), std::string::npos);
        EXPECT_TRUE(header(*answer, "Location").empty());
    }
    EXPECT_EQ(invalidName.body.find("<b>x</b>"), std::string::npos) << "the typed name is not escaped";
    EXPECT_NE(invalidName.body.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
    // Names are read without case.
    codeOf(signIn(attempt, "Alice", "correct horse battery"), attempt);

    // Five failures of one name; the sixth attempt waits even with the right password.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(signIn(attempt, "alice", "wrong").status, 401);
    HttpAnswer waiting = signIn(attempt, "alice", "correct horse battery");
    EXPECT_EQ(waiting.status, 429);
    EXPECT_NE(waiting.body.find("Wait 2 seconds"), std::string::npos);
    // Exactly the announced two seconds are enough; the right password then works at once.
    now_ += 2;
    codeOf(signIn(attempt, "alice", "correct horse battery"), attempt);
    // A name no account has slows down alike.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(signIn(attempt, "nobody", "wrong").status, 401);
    EXPECT_EQ(signIn(attempt, "nobody", "wrong").status, 429);
}

TEST_F(OwnSignInTest, FormsPostedFromElsewhereOrWithoutTheirCookieAreRefused) {
    Attempt attempt;
    // The name and password are right in every case, so the 403 comes from the check on where the
    // form came from. "null" is what browsers send for an origin they do not disclose.
    const std::vector<std::pair<const char*, Post>> cases{
        {"another origin", Post::from("https://evil.example")},
        {"an opaque origin", Post::from("null")},
        {"no cookie", Post::withCookie("")},
        {"another cookie", Post::withCookie(std::string(64, 'a'))},
        {"a changed token", Post::changing("form_token", std::string(64, '0'))},
    };
    for (const auto& [name, post] : cases) {
        SCOPED_TRACE(name);
        HttpAnswer answer = signIn(attempt, "alice", "correct horse battery", post);
        EXPECT_EQ(answer.status, 403);
        EXPECT_TRUE(header(answer, "Location").empty());
        EXPECT_EQ(header(answer, "X-Frame-Options"), "DENY");
    }
    // A browser that names no origin but says the post came from another site.
    auto [shown, cookie] = page(authorization(attempt));
    // Posted by hand because signIn cannot send Sec-Fetch-Site. The cookie and the form belong
    // together here, and the credentials are right.
    auto fields = formOf(shown.body);
    fields.emplace("username", "alice");
    fields.emplace("password", "correct horse battery");
    HttpAnswer crossSite = call("POST", "/oauth2/authorize", {}, encoded(fields),
                                {{"Cookie", "inkslate-sign-in=" + cookie}, {"Sec-Fetch-Site", "cross-site"}});
    EXPECT_EQ(crossSite.status, 403);
}

TEST_F(OwnSignInTest, ARotatedKeyStaysPublishedUntilItsTokensLapse) {
    Attempt before;
    const std::string oldToken = idToken(before);
    ASSERT_TRUE(server::ProviderKeys::rotate(*context_->store, now_));
    Attempt after;
    const std::string newToken = idToken(after);
    EXPECT_NE(headerOf(oldToken)["kid"], headerOf(newToken)["kid"]);

    auto keyIds = [this] {
        std::set<std::string> ids;
        const auto published = nlohmann::json::parse(call("GET", "/oauth2/jwks", {}, {}, {}).body);
        for (const auto& key : published["keys"]) {
            EXPECT_EQ(key["alg"], "RS256");
            EXPECT_GE(server::crypto::base64UrlDecode(key["n"].get<std::string>())->size(), 256u);
            ids.insert(key["kid"].get<std::string>());
        }
        return ids;
    };
    EXPECT_EQ(keyIds(), (std::set<std::string>{headerOf(oldToken)["kid"], headerOf(newToken)["kid"]}));
    EXPECT_TRUE(context_->verifier->verify(oldToken, before.nonce, now_));
    EXPECT_TRUE(context_->verifier->verify(newToken, after.nonce, now_));

    // The clock stops exactly at the limit, and the old key is already gone: the last second it is
    // published is the one before.
    now_ += server::ProviderKeys::retiredKeyPublishedSeconds;
    EXPECT_EQ(keyIds(), (std::set<std::string>{headerOf(newToken)["kid"]}));
}

TEST_F(OwnSignInTest, ARemovedAccountCannotSignInWithATokenSignedBefore) {
    Attempt attempt;
    const std::string token = idToken(attempt);
    Attempt pending;
    const std::string code = signedInCode(pending);
    // The token stays well signed and unexpired, as the clock does not move, so the refusal must
    // come from looking the account up again. The second code was issued but not redeemed before
    // the removal, and it gives no token either.
    ASSERT_TRUE(*context_->store->removeLocalAccount("alice"));
    EXPECT_EQ(serviceSignIn(token, attempt.nonce).status, 401);
    EXPECT_EQ(redeem(code, pending).status, 400);
}

}  // namespace
}  // namespace inkslate::test
