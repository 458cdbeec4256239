/*
 * Finds where a connection URL holds passwords and masks them, either in the URL itself or in a
 * message that may quote it. Both public functions build on passwordSpans, which returns offsets
 * into the URL in ascending order.
 */
#include "server/storage/DatabaseURL.h"

#include <algorithm>
#include <cctype>

namespace inkslate::server {

namespace {

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Where the passwords lie in the URL: after "user:" in the authority, and the values of
// "password=" query items.
std::vector<Span> passwordSpans(const std::string& url) {
    std::vector<Span> spans;
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return spans;
    const std::size_t authority = scheme + 3;
    const std::size_t authorityEnd = std::min(url.find_first_of("/?", authority), url.size());
    // The last '@' before the path or query ends the user part, so a password containing a raw '@'
    // is covered whole.
    const std::size_t at = url.rfind('@', authorityEnd);
    if (at != std::string::npos && at >= authority) {
        const std::size_t colon = url.find(':', authority);
        if (colon != std::string::npos && colon < at) spans.push_back({colon + 1, at});
    }
    const std::size_t query = url.find('?', authority);
    if (query != std::string::npos) {
        std::size_t item = query + 1;
        while (item < url.size()) {
            std::size_t end = std::min(url.find('&', item), url.size());
            if (url.compare(item, 9, "password=") == 0) spans.push_back({item + 9, end});
            item = end + 1;
        }
    }
    return spans;
}

std::string percentDecoded(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is kept as it stands, and std::stoi never sees
        // text it would throw on.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

void replaceAll(std::string& text, const std::string& secret) {
    // An empty secret would match at every position and the loop would not end.
    if (secret.empty()) return;
    // The search resumes after the three stars just written; otherwise a secret of "*" would match
    // them forever.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
}

}  // namespace

std::string redactedDatabaseURL(const std::string& url) {
    std::string redacted = url;
    auto spans = passwordSpans(url);
    // Back to front, because a replacement can change the length and would shift the offsets of
    // later spans.
    for (auto span = spans.rbegin(); span != spans.rend(); ++span)
        redacted.replace(span->begin, span->end - span->begin, "***");
    return redacted;
}

std::string withoutPassword(const std::string& message, const std::string& url) {
    std::string text = message;
    for (const Span& span : passwordSpans(url)) {
        const std::string written = url.substr(span.begin, span.end - span.begin);
        replaceAll(text, written);
        // A password written "p%40ss" may be quoted as "p@ss", so both forms are masked.
        replaceAll(text, percentDecoded(written));
    }
    return text;
}

}  // namespace inkslate::server
