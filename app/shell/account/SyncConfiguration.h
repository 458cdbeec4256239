#pragma once

#include <QUrl>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sync/client/GoogleOAuth.h"
#include "sync/client/SignInProvider.h"

namespace inkslate {

// One key's stored value, or nothing when the key is absent.
using SettingLookup = std::function<std::optional<nlohmann::json>(std::string_view key)>;

// The configured value of one sync key. The user defaults win whenever they hold the key as
// text (a number counts as its text form), even when that value is unusable; otherwise the
// build's value is used. Empty text, or text starting with "$(", is not configured.
std::optional<std::string> resolveSyncSetting(std::string_view key, const SettingLookup& defaults,
                                              const SettingLookup& bundle);

// The deployment values synchronisation needs, resolved once at start-up.
struct SyncConfig {
    static constexpr const char* serverURLKey = "InkslateSyncURL";
    static constexpr const char* googleClientIDKey = "InkslateGoogleClientID";
    // Google's two endpoints, for a deployment that signs in elsewhere (a test's fake, say).
    static constexpr const char* googleAuthorizationURLKey = "InkslateGoogleAuthorizationURL";
    static constexpr const char* googleTokenURLKey = "InkslateGoogleTokenURL";

    std::optional<QUrl> serverURL;
    std::optional<std::string> googleClientID;
    // Google's published endpoints unless configured; absent when a configured one is unusable.
    std::optional<GoogleOAuth::Endpoints> googleEndpoints = GoogleOAuth::Endpoints{};
    // Whose sign-in the configured authorisation endpoint is, usable or not: the sign-in texts
    // name Google only for Google's own.
    SignInProvider signInProvider = SignInProvider::google;

    // Everything sign-in needs is present: this build can sign in.
    bool isEnabled() const { return serverURL.has_value() && googleClientID.has_value() && googleEndpoints.has_value(); }

    // serverURL is absent when its text is not an absolute address with a host. An endpoint
    // must be an https address, or an http one on this computer's loopback: the code and the
    // PKCE verifier travel to it, and must not cross a network in the clear.
    static SyncConfig resolve(const SettingLookup& defaults, const SettingLookup& bundle);
    // resolve() with the values this executable was built with as the bundle.
    static SyncConfig resolve(const SettingLookup& defaults);
    // The values fixed at build time, by key.
    static std::optional<nlohmann::json> builtValue(std::string_view key);
};

}  // namespace inkslate
