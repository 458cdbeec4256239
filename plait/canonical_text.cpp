/*
 * Compares and hashes text through ICU's NFD form. Equality tries identical bytes, then plain
 * ASCII, and decomposes only when neither settles it. Hashing takes the same ASCII shortcut, which
 * NFD leaves unchanged, so equal texts still feed equal bytes.
 */
#include "plait/canonical_text.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <optional>

namespace inkslate::plait {
namespace {

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isUtf8(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // Measures without a buffer: valid non-empty text reports overflow because nothing can be
  // written, while malformed text reports a different error.
  u_strFromUTF8(nullptr, 0, &length, s.data(), static_cast<int32_t>(s.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

// NFD as UTF-8, or nothing when s is not UTF-8 (or ICU fails).
std::optional<std::string> decomposed(std::string_view s) {
  // ICU lengths are 32-bit, so the size is tested before any cast. Validity matters too: fromUTF8
  // would replace malformed bytes with U+FFFD and make different broken texts look equal.
  if (s.size() > static_cast<std::size_t>(INT32_MAX) || !isUtf8(s)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::UnicodeString out = nfd->normalize(text, status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isAscii(a) && isAscii(b)) return false;
  auto da = decomposed(a);
  auto db = decomposed(b);
  // If either side has no decomposition the texts are unequal, as identical bytes were accepted at
  // the top.
  return da && db && *da == *db;
}

void combineCanonical(Hasher& h, std::string_view text) {
  const auto feed = [&](std::string_view s) {
    h.combineBytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  if (isAscii(text)) return feed(text);
  if (auto d = decomposed(text)) return feed(*d);
  feed(text);
}

}  // namespace inkslate::plait
