/*
 * Looks up header fields and query parameters in a request head, and turns form text into decoded
 * pairs and back. Header lookups scan the vector front to back without regard to case, while query
 * lookups match the decoded name exactly. A component written by percentEncoded comes back
 * unchanged through decodeForm.
 */
#include "server/http/HttpRequest.h"

#include <strings.h>

namespace inkslate::server {

namespace {

// Equal sizes are required first: the views need not end in a null, and a mere prefix must not
// match.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decodeComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            // With the loop's own step this passes the whole escape, so decoded output is not
            // decoded again: "%2541" gives "%41".
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [field, value] : headers)
        if (sameName(field, name)) return value;
    return {};
}

// Tells a field sent with an empty value from an absent one, which header() cannot.
bool HttpRequest::hasHeader(std::string_view name) const {
    for (const auto& field : headers)
        if (sameName(field.first, name)) return true;
    return false;
}

std::size_t HttpRequest::queryCount(const std::string& name) const { return query.count(name); }

std::string HttpRequest::queryValue(const std::string& name) const {
    auto found = query.find(name);
    return found == query.end() ? std::string() : found->second;
}

std::multimap<std::string, std::string> HttpRequest::decodeForm(std::string_view text) {
    std::multimap<std::string, std::string> pairs;
    while (!text.empty()) {
        const std::size_t end = text.find('&');
        // Splitting comes before decoding, so an escaped separator stays data: "a=1%262" gives a =
        // "1&2".
        const std::string_view pair = text.substr(0, end);
        if (!pair.empty()) {
            const std::size_t equals = pair.find('=');
            if (equals == std::string_view::npos)
                pairs.emplace(decodeComponent(pair), std::string());
            else
                pairs.emplace(decodeComponent(pair.substr(0, equals)), decodeComponent(pair.substr(equals + 1)));
        }
        // Needed to end the loop: npos + 1 wraps to 0 and would remove nothing.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return pairs;
}

std::string HttpRequest::percentEncoded(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that bytes from 0x80 up give a digit index of 0 to 15, not a negative one.
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

}  // namespace inkslate::server
