/*
 * Checks text against the grammar of a URI reference by cutting parts off it: first the fragment,
 * then the query, then the scheme and authority, until the path is left. Each part has its own set
 * of extra characters. Nothing is decoded or normalized, and a success keeps the whole input as it
 * came.
 */
#include "plait/url.h"

#include <cctype>

namespace inkslate::plait {
namespace {

bool isUnreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Every character is unreserved, a sub-delimiter, one of extra, or a "%" with two hex digits.
bool allOf(std::string_view s, std::string_view extra) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must lie inside this part: "%41" passes, while "%4" at the end fails before
      // s[i + 2] is read.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    } else if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool validScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  }
  return true;
}

bool validHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    // The shortest bracketed host has one character inside, so "[]" fails.
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!isHex(c) && c != ':' && c != '.' && c != 'v' && c != 'V' && !isUnreserved(c) &&
          !isSubDelim(c))
        return false;
    }
    return true;
  }
  return allOf(host, "");
}

bool validAuthority(std::string_view a) {
  if (auto at = a.rfind('@'); at != std::string_view::npos) {
    if (!allOf(a.substr(0, at), ":")) return false;
    a = a.substr(at + 1);
  }
  std::string_view host = a;
  // Colons inside brackets belong to the address. In "[::1]:80" the last colon follows the bracket
  // and starts a port; in "[::1]" it does not. An empty port, as in "host:", passes.
  if (auto colon = a.rfind(':'); colon != std::string_view::npos &&
                                 (a.find(']') == std::string_view::npos || colon > a.find(']'))) {
    for (char c : a.substr(colon + 1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    host = a.substr(0, colon);
  }
  return validHost(host);
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view rest = text;
  // The fragment goes first because it may hold "?": "a#b?c" has the fragment "b?c" and no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    if (!allOf(rest.substr(hash + 1), ":@/?")) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    if (!allOf(rest.substr(q + 1), ":@/?")) return std::nullopt;
    rest = rest.substr(0, q);
  }
  const auto colon = rest.find(':');
  // Only a colon ahead of the first slash ends a scheme, so "a/b:c" is a relative path, while
  // "1a:b" fails as a bad scheme. With no slash, find gives npos, which is above any position.
  if (colon != std::string_view::npos && colon < rest.find('/')) {
    if (!validScheme(rest.substr(0, colon))) return std::nullopt;
    rest = rest.substr(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    const auto slash = rest.find('/');
    if (!validAuthority(rest.substr(0, slash))) return std::nullopt;
    // The path keeps its leading slash; without a slash the authority took everything and the path
    // is empty.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!allOf(rest, ":@/")) return std::nullopt;
  return Url(std::string(text));
}

}  // namespace inkslate::plait
