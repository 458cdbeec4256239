/*
 * Checks how SyncConfig::resolve turns two lookups, the user's defaults and the values set at
 * build time, into a server address, a client ID and a pair of Google endpoints. Each table row
 * becomes one or two in-memory lookups, goes through resolve once and is compared with the
 * expected fields. isEnabled is checked against the same row, so a row that loses its address,
 * client ID or endpoints must also switch sync off. The tests share no state.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/shell/account/SyncConfiguration.h"

using namespace inkslate;
using nlohmann::json;

namespace {

// The map is moved into the closure, so the lookup owns its values and may outlive the argument. A
// missing key gives nullopt, while a key stored with an empty string gives that empty string. The
// precedence rows depend on this difference.
SettingLookup lookupIn(std::map<std::string, json> values) {
    return [values = std::move(values)](std::string_view key) -> std::optional<json> {
        auto found = values.find(std::string(key));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

}  // namespace

TEST(SyncConfigurationTest, ResolvesEachKeyFromDefaultsThenBuild) {
    const std::string url = SyncConfig::serverURLKey;
    const std::string id = SyncConfig::googleClientIDKey;
    // In a row, nullopt means that resolve must leave the field unset, whatever the two maps hold.
    // The bundle map plays the build's values.
    struct Case {
        const char* name;
        std::map<std::string, json> defaults;
        std::map<std::string, json> bundle;
        std::optional<std::string> serverURL;
        std::optional<std::string> clientID;
    };
    const Case cases[] = {
        {"absent everywhere", {}, {}, std::nullopt, std::nullopt},
        {"built values", {}, {{url, "https://sync.example.com/"}, {id, "1-abc.apps.example.com"}},
         "https://sync.example.com/", "1-abc.apps.example.com"},
        {"defaults win over the build",
         {{url, "https://mine.example.com"}, {id, "mine"}},
         {{url, "https://sync.example.com/"}, {id, "built"}},
         "https://mine.example.com", "mine"},
        {"an empty default hides a usable built value", {{url, ""}, {id, ""}},
         {{url, "https://sync.example.com/"}, {id, "built"}}, std::nullopt, std::nullopt},
        {"an unreplaced placeholder is not configured", {{id, "$(CLIENT_ID)"}},
         {{url, "$(SYNC_URL)"}}, std::nullopt, std::nullopt},
        {"a default placeholder wins over the build", {{url, "$(X)"}}, {{url, "https://sync.example.com"}},
         std::nullopt, std::nullopt},
        {"a stored number reads as its text", {{id, 42}, {url, 1.5}}, {}, std::nullopt, "42"},
        {"a non-text default falls through to the build", {{id, json::array()}}, {{id, "built"}},
         std::nullopt, "built"},
        {"a non-text built value is absent", {}, {{id, 7}}, std::nullopt, std::nullopt},
        {"text is kept untrimmed", {{id, " spaced "}}, {}, std::nullopt, " spaced "},
        {"not an address", {{url, "not a url"}, {id, "x"}}, {}, std::nullopt, "x"},
        {"an address without a host", {{url, "sync.example.com"}}, {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookups take copies of the maps, so the row stays intact for the comparisons below.
        auto config = SyncConfig::resolve(lookupIn(c.defaults), lookupIn(c.bundle));
        // Stops the test on a mismatch, because the next step dereferences both optionals.
        ASSERT_EQ(config.serverURL.has_value(), c.serverURL.has_value());
        if (c.serverURL) {
            EXPECT_EQ(config.serverURL->toString().toStdString(), *c.serverURL);
        }
        EXPECT_EQ(config.googleClientID, c.clientID);
        // Both values are needed: the row with the stored number has client ID "42" but no
        // address, so it stays disabled. No row sets an endpoint, which leaves Google's own in
        // place and keeps them from affecting this result.
        EXPECT_EQ(config.isEnabled(), c.serverURL.has_value() && c.clientID.has_value());
    }
}

TEST(SyncConfigurationTest, AnUnconfiguredBuildCannotSync) {
    // The test build is made without deployment values.
    auto config = SyncConfig::resolve(lookupIn({}));
    // Only the defaults are passed here, so the second lookup is the build's real one, unlike in
    // the table above.
    EXPECT_FALSE(config.isEnabled());
    EXPECT_FALSE(SyncConfig::builtValue("Other").has_value());
}

// Google's endpoints come from the user's own settings when set there, else they are Google's.
// The code and the PKCE verifier go to them, so only https, or http that stays on this computer,
// is taken; anything else leaves sign-in unavailable rather than falling back quietly.
TEST(SyncConfigurationTest, ResolvesGooglesEndpoints) {
    const std::string authorization = SyncConfig::googleAuthorizationURLKey;
    const std::string token = SyncConfig::googleTokenURLKey;
    // A default-constructed value holds Google's own addresses, so the rows below need not repeat
    // them.
    const GoogleOAuth::Endpoints google;
    // The pair holds the authorization address first and the token address second. nullopt means
    // that the whole pair is refused.
    struct Case {
        const char* name;
        std::map<std::string, json> defaults;
        std::optional<std::pair<std::string, std::string>> endpoints;
    };
    // One bad address discards both: the rows with a bad token address leave authorization unset,
    // yet expect no endpoints at all. The host has to be compared whole, since
    // "127.0.0.1.example.com" begins like the loopback address but names another machine. An empty
    // setting counts as unset here, whereas an empty server address hides the built one.
    const Case cases[] = {
        {"absent: Google's own", {}, std::pair{google.authorization.toString().toStdString(), google.token.toString().toStdString()}},
        {"empty: Google's own", {{authorization, ""}, {token, ""}},
         std::pair{google.authorization.toString().toStdString(), google.token.toString().toStdString()}},
        {"both https", {{authorization, "https://id.example.com/auth"}, {token, "https://id.example.com/token"}},
         std::pair{std::string("https://id.example.com/auth"), std::string("https://id.example.com/token")}},
        {"one set, the other Google's", {{token, "https://id.example.com/token"}},
         std::pair{google.authorization.toString().toStdString(), std::string("https://id.example.com/token")}},
        {"http on loopback", {{authorization, "http://127.0.0.1:8080/o/oauth2/v2/auth"}, {token, "http://[::1]:9/token"}},
         std::pair{std::string("http://127.0.0.1:8080/o/oauth2/v2/auth"), std::string("http://[::1]:9/token")}},
        {"http to localhost", {{token, "http://localhost:9/token"}},
         std::pair{google.authorization.toString().toStdString(), std::string("http://localhost:9/token")}},
        {"http across a network", {{token, "http://id.example.com/token"}}, std::nullopt},
        {"http to a name that only looks like loopback", {{token, "http://127.0.0.1.example.com/token"}}, std::nullopt},
        {"another scheme", {{authorization, "file:///tmp/auth"}}, std::nullopt},
        {"not an address", {{authorization, "accounts"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto defaults = c.defaults;
        // The address and client ID are valid in each row, so isEnabled can turn false only
        // because of the endpoints.
        defaults[SyncConfig::serverURLKey] = "https://sync.example.com";
        defaults[SyncConfig::googleClientIDKey] = "1-abc.apps.example.com";
        auto config = SyncConfig::resolve(lookupIn(defaults), lookupIn({}));
        ASSERT_EQ(config.googleEndpoints.has_value(), c.endpoints.has_value());
        EXPECT_EQ(config.isEnabled(), c.endpoints.has_value());
        // A refused pair has no addresses to compare.
        if (!c.endpoints) continue;
        EXPECT_EQ(config.googleEndpoints->authorization.toString().toStdString(), c.endpoints->first);
        EXPECT_EQ(config.googleEndpoints->token.toString().toStdString(), c.endpoints->second);
    }
}
