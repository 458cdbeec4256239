#pragma once

#include <string>
#include <vector>

namespace inkslate::server {

// A PostgreSQL connection URL as it may be logged or shown: the password, in the user part
// or as a "password" query item, replaced by "***".
std::string redactedDatabaseURL(const std::string& url);

// `message` with every appearance of the URL's password (as written and percent-decoded)
// replaced by "***", for errors whose text may quote the URL.
std::string withoutPassword(const std::string& message, const std::string& url);

}  // namespace inkslate::server
