#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace inkslate::server {

// A request's head as the routes see it, whatever HTTP layer read it: the method, the path and
// its decoded query, the header fields, what the route's pattern captured, and the client's
// address (the one a trusted proxy named, where the service sits behind one).
struct HttpRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> query;
    std::vector<std::pair<std::string, std::string>> headers;
    // The route pattern's captures; [0] is the whole path.
    std::vector<std::string> matches;
    std::string clientAddress;

    // The first field of that name (compared without case), or "" when there is none.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    std::size_t queryCount(const std::string& name) const;
    // The first value of that query parameter, or "".
    std::string queryValue(const std::string& name) const;

    // `a=1&b=x%20y` (a query, or a form body of type application/x-www-form-urlencoded) as its
    // decoded pairs, `+` read as a space. Malformed escapes stand as written.
    static std::multimap<std::string, std::string> decodeForm(std::string_view text);
    // `text` as one component of a query or form: everything but letters, digits and `-._~`
    // written as %XX.
    static std::string percentEncoded(std::string_view text);
};

}  // namespace inkslate::server
