/*
 * Runs account and key commands in-process through AdminCommands and checks their status, the
 * listing and the effect on a running service. run() adds the harness's database flags to the
 * arguments, so commands and service work on the same data. signIn() walks the whole way over
 * HTTP, from the authorization page through the form, the code and the ID token to a session
 * token, which the tests then use on the sync API. The suite is repeated for each engine that
 * storeBackends() names.
 */
#include "server/admin/AdminCommands.h"
#include "tests/server/ServiceHarness.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <deque>
#include <regex>

namespace inkslate::test {
namespace {

using json = nlohmann::json;

// Encodes bytes as base64url without padding, the form a PKCE challenge takes: plain base64 first,
// then + and / become - and _, and the = signs at the end are dropped. A SHA-256 digest of 32
// bytes gives 44 characters, of which 43 remain.
std::string base64Url(const unsigned char* bytes, unsigned int size) {
    // Four characters for every three bytes begun: for 32 bytes, 4 * (34 / 3) = 44.
    // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
    std::string text(4 * ((size + 2) / 3), '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(size));
    text.resize(static_cast<std::size_t>(length));
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// The operator's account commands run beside the service on its database, and what they do
// shows at the running service at once: on both engines.
class AccountCommandsTest : public ::testing::TestWithParam<std::string> {
protected:
    AccountCommandsTest() : harness_(GetParam()) {}

    // Runs a command as from a terminal (`typed` answers its prompts in order) or, when not
    // `interactive`, with `typed` on standard input.
    int run(std::vector<std::string> arguments, std::deque<std::string> typed, bool interactive = false) {
        auto flags = harness_.databaseFlags();
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        server::AdminCommands commands(
            [&typed](const std::string&, bool) -> std::optional<std::string> {
                // An empty queue acts as the end of input, which is how a test leaves a password
                // or a confirmation out.
                if (typed.empty()) return std::nullopt;
                std::string line = typed.front();
                typed.pop_front();
                return line;
            },
            interactive);
        return commands.run(arguments);
    }

    std::string list() {
        ::testing::internal::CaptureStdout();
        // An EXPECT, since ASSERT cannot be used in a function that returns a value; the captured
        // output is taken back in either case.
        EXPECT_EQ(run({"account", "list"}, {}), 0);
        return ::testing::internal::GetCapturedStdout();
    }

    // Signs in at the service's page over HTTP as the application and a browser would; answers
    // the session token, or the status of the step that refused.
    std::variant<std::string, int> signIn(const std::string& name, const std::string& password) {
        // PKCE asks for at least 43 characters. Only the digest goes out with the authorization
        // request; the verifier itself follows when the code is redeemed.
        const std::string verifier(43, 'v');
        unsigned char digest[32];
        unsigned int size = 0;
        EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
        httplib::Params query{{"client_id", "org.inkslate.sync"},
                              {"redirect_uri", "sync.inkslate.org:/oauth2redirect"},
                              {"response_type", "code"},
                              {"scope", "openid"},
                              {"code_challenge", base64Url(digest, size)},
                              {"code_challenge_method", "S256"},
                              {"state", "s1"},
                              {"nonce", "n1"}};
        auto client = harness_.client();
        auto page = client.Get("/oauth2/authorize", query, httplib::Headers{});
        // -1 stands for no HTTP answer at all and cannot be mistaken for a status.
        if (!page || page->status != 200) return page ? page->status : -1;
        std::smatch cookie;
        // Kept in a local because std::smatch holds iterators into the searched string, which
        // therefore has to outlive the match. The same goes for the Location below.
        const std::string setCookie = page->get_header_value("Set-Cookie");
        // Keeps the name=value pair and drops the attributes after the first semicolon, as a
        // browser does when it sends a cookie back.
        std::regex_search(setCookie, cookie, std::regex("^([^;]+)"));
        std::smatch token;
        std::regex_search(page->body, token, std::regex("name=\"form_token\" value=\"([0-9a-f]+)\""));
        // The form repeats the whole authorization request beside its own three fields.
        httplib::Params form = query;
        form.emplace("form_token", token[1].str());
        form.emplace("username", name);
        form.emplace("password", password);
        auto posted = client.Post(
            "/oauth2/authorize",
            httplib::Headers{{"Cookie", cookie[1].str()},
                             {"Origin", "http://127.0.0.1:" + std::to_string(harness_.service->port())}},
            form);
        // Success is a redirect to the application's own scheme, which no HTTP client could
        // follow, so the code is read out of Location instead.
        if (!posted || posted->status != 303) return posted ? posted->status : -1;
        std::smatch code;
        const std::string location = posted->get_header_value("Location");
        std::regex_search(location, code, std::regex("code=([0-9a-f]+)"));
        auto redeemed = client.Post("/oauth2/token", httplib::Params{{"grant_type", "authorization_code"},
                                                                     {"code", code[1].str()},
                                                                     {"client_id", "org.inkslate.sync"},
                                                                     {"redirect_uri", "sync.inkslate.org:/oauth2redirect"},
                                                                     {"code_verifier", verifier}});
        if (!redeemed || redeemed->status != 200) return redeemed ? redeemed->status : -1;
        // The nonce has to be the one sent with the authorization request, since the ID token
        // carries it.
        auto session = harness_.signInWith(json::parse(redeemed->body)["id_token"], "n1");
        if (!session || session->status != 200) return session ? session->status : -1;
        return session->get_header_value("set-auth-token");
    }

    ServiceHarness harness_;
};

TEST_P(AccountCommandsTest, AddChangeAndRemoveAccountsWhileTheServiceRuns) {
    // The name is folded to lower case: the listing shows alice, and adding alice again on the
    // next line meets an existing account.
    EXPECT_EQ(run({"account", "add", "Alice"}, {"correct horse battery"}), 0);
    EXPECT_EQ(run({"account", "add", "alice"}, {"another password"}), 1);
    EXPECT_EQ(run({"account", "add", "bob"}, {"short"}), 1);
    EXPECT_EQ(run({"account", "add", "bob"}, {}), 1);
    // Status 2 marks a command line refused as it is written, here for its name. Status 1 marks
    // one that was understood but not carried out, as with the short password and the ended input
    // above.
    EXPECT_EQ(run({"account", "add", "bob smith"}, {"correct horse battery"}), 2);
    EXPECT_EQ(run({"account", "add", "-bob"}, {"correct horse battery"}), 2);
    // On a terminal the password is asked twice; two that differ change nothing.
    EXPECT_EQ(run({"account", "add", "carol"}, {"correct horse battery", "correct horse batterz"}, true), 1);
    EXPECT_EQ(run({"account", "add", "carol"}, {"carol's password", "carol's password"}, true), 0);
    EXPECT_EQ(list(), "alice\ncarol\n");

    auto session = signIn("alice", "correct horse battery");
    // The message is evaluated only when the assertion fails, and then the variant does hold the
    // int.
    ASSERT_TRUE(std::holds_alternative<std::string>(session)) << std::get<int>(session);
    const std::string token = std::get<std::string>(session);
    EXPECT_EQ(harness_.get("/api/sync/pull", token)->status, 200);

    EXPECT_EQ(run({"account", "password", "alice"}, {"a new password"}), 0);
    EXPECT_EQ(run({"account", "password", "dave"}, {"a new password"}), 1);
    // The running service refuses the old password without a restart.
    EXPECT_EQ(std::get<int>(signIn("alice", "correct horse battery")), 401);
    EXPECT_TRUE(std::holds_alternative<std::string>(signIn("alice", "a new password")));

    // Removing asks for the name on a terminal and for --yes without one.
    EXPECT_EQ(run({"account", "remove", "alice"}, {}), 2);
    EXPECT_EQ(run({"account", "remove", "alice"}, {"alicia"}, true), 1);
    EXPECT_EQ(list(), "alice\ncarol\n");
    // The session began under the old password and still works: neither the change of password nor
    // the removal called off has ended it.
    EXPECT_EQ(harness_.get("/api/sync/pull", token)->status, 200);
    EXPECT_EQ(run({"account", "remove", "alice", "--yes"}, {}), 0);
    // Removing the account ends its sessions too, so the same token is now refused.
    EXPECT_EQ(harness_.get("/api/sync/pull", token)->status, 401);
    // A removed account gets the same status as a wrong password does above.
    EXPECT_EQ(std::get<int>(signIn("alice", "a new password")), 401);
    // Typing the account's name at the prompt takes the place of --yes.
    EXPECT_EQ(run({"account", "remove", "carol"}, {"carol"}, true), 0);
    EXPECT_EQ(list(), "");
    EXPECT_EQ(run({"account", "remove", "carol", "--yes"}, {}), 1);
}

TEST_P(AccountCommandsTest, ARotatedKeySignsFromNowAndTheOldOneStillChecks) {
    ASSERT_EQ(run({"account", "add", "alice"}, {"correct horse battery"}), 0);
    auto before = harness_.client().Get("/oauth2/jwks");
    ASSERT_EQ(before->status, 200);
    EXPECT_EQ(json::parse(before->body)["keys"].size(), 1u);
    EXPECT_EQ(run({"keys", "rotate"}, {}), 0);
    const auto after = json::parse(harness_.client().Get("/oauth2/jwks")->body)["keys"];
    // The former key stays published beside the new one, so tokens signed with it can still be
    // checked.
    ASSERT_EQ(after.size(), 2u);
    // A full sign-in issues and redeems an ID token after the rotation, so it covers signing and
    // checking together.
    EXPECT_TRUE(std::holds_alternative<std::string>(signIn("alice", "correct horse battery")));
}

INSTANTIATE_TEST_SUITE_P(Engines, AccountCommandsTest, ::testing::ValuesIn(storeBackends()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Test names may hold only letters, digits and underscores, hence
                             // fixed words. Every parameter other than sqlite is shown as
                             // PostgreSQL.
                             return info.param == "sqlite" ? "SQLite" : "PostgreSQL";
                         });

}  // namespace
}  // namespace inkslate::test
