#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "core/feed/AppcastItem.h"

namespace inkslate {

// Reads the update feed, an RSS document with one item per release. Pure and thread-safe; it
// never fails, never touches the network and never loads external entities: what cannot be
// read is left out or left empty.
namespace Appcast {

// The update framework's names carry this prefix as written in the feed (namespace
// processing is off, so a feed binding the namespace to another prefix is not recognised).
inline constexpr std::string_view frameworkPrefix = "updater:";

// The items in the order in which they end in the document. After a syntax error (a
// truncated feed, say) the items that ended before it.
std::vector<AppcastItem> parse(std::string_view bytes);

// An RSS date ("Tue, 03 Jun 2025 10:00:00 +0000": pattern "EEE, dd MMM yyyy HH:mm:ss Z" in
// the en_US_POSIX locale, the zone from the text); none unless the whole text matches.
std::optional<std::chrono::system_clock::time_point> parseDate(std::string_view text);

}  // namespace Appcast

}  // namespace inkslate
