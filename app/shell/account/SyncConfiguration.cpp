/*
 * Works out the sync settings by asking the user defaults first and the build's values second,
 * then checks the addresses. Every key goes through resolveSyncSetting, which yields text or
 * nothing. The server address then needs a scheme and a host, while the two sign-in endpoints must
 * also pass endpointAddress. One unusable endpoint clears the pair, which turns sign-in off
 * through isEnabled().
 */
#include "app/shell/account/SyncConfiguration.h"

#include <QHostAddress>

#ifndef INKSLATE_SYNC_URL
#define INKSLATE_SYNC_URL ""
#endif
#ifndef INKSLATE_GOOGLE_CLIENT_ID
#define INKSLATE_GOOGLE_CLIENT_ID ""
#endif

namespace inkslate {

namespace {

// The user defaults' value read as text: text itself, a number in its text form.
std::optional<std::string> defaultsText(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) {
        double number = value.get<double>();
        // 2.0 reads "2", as a stored number's text form does.
        if (number == static_cast<double>(static_cast<long long>(number))) {
            return std::to_string(static_cast<long long>(number));
        }
        return value.dump();
    }
    return std::nullopt;
}

std::optional<QUrl> absoluteAddress(const std::string& text) {
    // Strict parsing rejects malformed text instead of repairing it; the scheme and host checks
    // turn away relative text such as "sync/api".
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
    return url;
}

// A loopback address, or "localhost": requests to it never leave this computer. A name such as
// "127.example.com" is not one.
bool isLoopback(const QUrl& url) {
    const QString host = url.host();
    const QHostAddress address(host);
    // A host that parses as an IP address is decided here, by number; only real names reach the
    // comparison with "localhost".
    if (!address.isNull()) return address.isLoopback();
    return host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0;
}

std::optional<QUrl> endpointAddress(const std::string& text) {
    auto url = absoluteAddress(text);
    if (!url) return std::nullopt;
    const QString scheme = url->scheme().toLower();
    if (scheme == QStringLiteral("https") || (scheme == QStringLiteral("http") && isLoopback(*url))) return url;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> resolveSyncSetting(std::string_view key, const SettingLookup& defaults,
                                              const SettingLookup& bundle) {
    std::optional<std::string> candidate;
    // A stored value that is neither text nor a number, such as true, leaves the candidate empty,
    // so the build's value is tried next.
    if (auto stored = defaults ? defaults(key) : std::nullopt) candidate = defaultsText(*stored);
    if (!candidate) {
        auto built = bundle ? bundle(key) : std::nullopt;
        if (built && built->is_string()) candidate = built->get<std::string>();
    }
    // Checked after the source is chosen, so empty text in the defaults switches a setting off
    // instead of uncovering the build's value.
    if (!candidate || candidate->empty() || candidate->starts_with("$(")) return std::nullopt;
    return candidate;
}

SyncConfig SyncConfig::resolve(const SettingLookup& defaults, const SettingLookup& bundle) {
    SyncConfig config;
    if (auto text = resolveSyncSetting(serverURLKey, defaults, bundle)) config.serverURL = absoluteAddress(*text);
    config.googleClientID = resolveSyncSetting(googleClientIDKey, defaults, bundle);
    for (auto [key, endpoint] : {std::pair{googleAuthorizationURLKey, &GoogleOAuth::Endpoints::authorization},
                                 std::pair{googleTokenURLKey, &GoogleOAuth::Endpoints::token}}) {
        auto text = resolveSyncSetting(key, defaults, bundle);
        if (text && endpoint == &GoogleOAuth::Endpoints::authorization)
            config.signInProvider = GoogleOAuth::providerOf(QUrl(QString::fromStdString(*text)));
        // Once one endpoint has cleared the pair, a later good one must not be written into the
        // empty optional.
        if (!text || !config.googleEndpoints) continue;
        if (auto url = endpointAddress(*text))
            (*config.googleEndpoints).*endpoint = *url;
        else
            config.googleEndpoints.reset();
    }
    return config;
}

SyncConfig SyncConfig::resolve(const SettingLookup& defaults) { return resolve(defaults, &SyncConfig::builtValue); }

std::optional<nlohmann::json> SyncConfig::builtValue(std::string_view key) {
    if (key == serverURLKey) return nlohmann::json(INKSLATE_SYNC_URL);
    if (key == googleClientIDKey) return nlohmann::json(INKSLATE_GOOGLE_CLIENT_ID);
    // The endpoint keys end here: without a user default they keep the values SyncConfig starts
    // with.
    return std::nullopt;
}

}  // namespace inkslate
