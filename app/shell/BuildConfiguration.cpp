/*
 * Turns deployment macros into values the program can ask for at run time, passing each through
 * one filter so that an unreplaced placeholder does not reach a caller as if it were real.
 */
#include "app/shell/BuildConfiguration.h"

#ifndef INKSLATE_UPDATE_FEED_URL
#define INKSLATE_UPDATE_FEED_URL ""
#endif
#ifndef INKSLATE_UPDATE_PUBLIC_KEY
#define INKSLATE_UPDATE_PUBLIC_KEY ""
#endif
#ifndef INKSLATE_BUG_REPORT_URL
#define INKSLATE_BUG_REPORT_URL ""
#endif
#ifndef INKSLATE_FEATURE_REQUEST_URL
#define INKSLATE_FEATURE_REQUEST_URL ""
#endif
#ifndef INKSLATE_CRASH_ENDPOINT
#define INKSLATE_CRASH_ENDPOINT ""
#endif

namespace inkslate::BuildConfiguration {

// Null is read as empty first, since building a std::string from a null pointer is undefined;
// "$(FEED)" gives nullopt.
std::optional<std::string> configured(const char* raw) {
    std::string value = raw ? raw : "";
    if (value.empty() || value.starts_with("$(")) return std::nullopt;
    return value;
}

std::optional<std::string> updateFeedURL() { return configured(INKSLATE_UPDATE_FEED_URL); }
std::optional<std::string> updatePublicKey() { return configured(INKSLATE_UPDATE_PUBLIC_KEY); }
// Not configured arrives here as an empty string rather than nullopt.
std::string bugReportURL() { return configured(INKSLATE_BUG_REPORT_URL).value_or(""); }
std::string featureRequestURL() { return configured(INKSLATE_FEATURE_REQUEST_URL).value_or(""); }
std::optional<std::string> crashEndpoint() { return configured(INKSLATE_CRASH_ENDPOINT); }

}  // namespace inkslate::BuildConfiguration
