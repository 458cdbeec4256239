#include "plait/engine/text_encoding.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>

#include "strata/check.h"

namespace plait {

namespace {

// One character from the front of s; an invalid sequence consumes one byte and gives U+FFFD.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]) & 0x3F; };
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
    char32_t c = ((b0 & 0x1F) << 6) | at(1);
    i += 2;
    return c;
  }
  if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
    char32_t c = ((b0 & 0x0F) << 12) | (at(1) << 6) | at(2);
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
      i += 3;
      return c;
    }
  }
  if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
    char32_t c = ((b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      i += 4;
      return c;
    }
  }
  i += 1;
  return 0xFFFD;
}

}  // namespace

bool starts_with_regional_indicator(std::string_view s) {
  return s.size() >= 4 && s.substr(0, 3) == "\xF0\x9F\x87" && static_cast<unsigned char>(s[3]) >= 0xA6 &&
         static_cast<unsigned char>(s[3]) <= 0xBF;
}

bool holds_regional_indicator(std::string_view s) {
  for (auto at = s.find("\xF0\x9F\x87"); at != std::string_view::npos; at = s.find("\xF0\x9F\x87", at + 1))
    if (starts_with_regional_indicator(s.substr(at))) return true;
  return false;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(next_char(s, i));
  return out;
}

namespace {

bool ascii_byte(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Whether a cluster boundary lies before s[at] whatever comes around: between two ASCII
// characters there always is one, except inside CR LF.
bool sure_boundary(std::string_view s, std::size_t at) {
  return ascii_byte(s[at - 1]) && ascii_byte(s[at]) && !(s[at - 1] == '\r' && s[at] == '\n');
}

}  // namespace

std::vector<std::string_view> grapheme_cluster_slices(std::string_view s) {
  std::vector<std::string_view> out;
  if (s.empty()) return out;
  // At most one cluster per byte: a megabyte's clusters grown by doubling were copied and
  // faulted in about twice over.
  out.reserve(s.size());
  // Making a break iterator loads its rules; each thread keeps one and clones nothing.
  thread_local std::unique_ptr<icu::BreakIterator> it;
  UText* text = nullptr;
  // ASCII characters are clusters of their own (CR LF one), so the break iterator reads only
  // the stretches around other characters, each from a boundary to a boundary: clusters never
  // reach across one, and a stretch read from a boundary breaks as the whole text does.
  std::size_t at = 0;
  while (at < s.size()) {
    if (at + 1 == s.size() || sure_boundary(s, at + 1)) {
      out.push_back(s.substr(at, 1));
      ++at;
      continue;
    }
    // A line feed always ends its cluster.
    if (s[at] == '\r' && s[at + 1] == '\n') {
      out.push_back(s.substr(at, 2));
      at += 2;
      continue;
    }
    std::size_t end = at + 1;
    while (end < s.size() && !sure_boundary(s, end)) ++end;
    UErrorCode status = U_ZERO_ERROR;
    if (!it) {
      it.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
      STRATA_CHECK(U_SUCCESS(status) && it, "grapheme segmentation is unavailable");
    }
    const std::string_view stretch = s.substr(at, end - at);
    text = utext_openUTF8(text, stretch.data(), static_cast<int64_t>(stretch.size()), &status);
    STRATA_CHECK(U_SUCCESS(status), "grapheme segmentation could not open the text");
    it->setText(text, status);
    STRATA_CHECK(U_SUCCESS(status), "grapheme segmentation could not take the text");
    // Break positions are UTF-8 byte offsets of the UText.
    std::int32_t start = it->first();
    for (std::int32_t next = it->next(); next != icu::BreakIterator::DONE; next = it->next()) {
      out.push_back(stretch.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(next - start)));
      start = next;
    }
    at = end;
  }
  // The iterator keeps a clone of the UText over s, but reads it only after the next setText.
  if (text) utext_close(text);
  return out;
}

std::vector<std::string> grapheme_clusters(std::string_view s) {
  std::vector<std::string> out;
  for (std::string_view c : grapheme_cluster_slices(s)) out.emplace_back(c);
  return out;
}

std::size_t width(TextEncoding enc, std::string_view s) {
  switch (enc) {
    case TextEncoding::Utf8CodeUnit:
      return s.size();
    case TextEncoding::UnicodeCodePoint: {
      std::size_t n = 0;
      for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
      return n;
    }
    case TextEncoding::Utf16CodeUnit: {
      std::size_t n = 0;
      for (std::size_t i = 0; i < s.size();) n += next_char(s, i) > 0xFFFF ? 2 : 1;
      return n;
    }
    case TextEncoding::GraphemeCluster:
      return grapheme_cluster_slices(s).size();
  }
  return 0;
}

}  // namespace plait
