#pragma once

#include <optional>
#include <string>

namespace inkslate {

// Deployment values fixed when the application is built. A value that is empty, or still
// starts with "$(" (an unreplaced placeholder), is not configured.
namespace BuildConfiguration {

std::optional<std::string> configured(const char* raw);

std::optional<std::string> updateFeedURL();
std::optional<std::string> updatePublicKey();
std::string bugReportURL();
std::string featureRequestURL();
std::optional<std::string> crashEndpoint();

}  // namespace BuildConfiguration

}  // namespace inkslate
