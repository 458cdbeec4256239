#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/AttributeValue.h"

namespace inkslate {

// One release of the update feed.
struct AppcastItem {
    std::string title;
    std::string version;
    std::optional<std::string> shortVersion;
    std::optional<std::chrono::system_clock::time_point> date;
    std::optional<std::string> notesHTML;  // release notes as HTML
    std::optional<Url> notesLink;

    // The version to show: shortVersion when present (even empty), else version.
    const std::string& displayVersion() const { return shortVersion ? *shortVersion : version; }

    bool operator==(const AppcastItem&) const = default;
};

}  // namespace inkslate
