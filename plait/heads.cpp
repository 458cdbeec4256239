/*
 * Turns a set of change hashes into one repeatable byte string and back. An unordered_set iterates
 * in no fixed order, so raw sorts by a text key before joining; fromRaw needs no order and lets
 * the set drop repeats.
 */
#include "plait/heads.h"

#include <algorithm>
#include <string>
#include <utility>

namespace inkslate::plait {
namespace {

// Numbers compare as text here: a hash starting with byte 9 sorts above one starting with 255,
// since '9' > '2'.
std::string decimalArrayText(const ChangeHash& h) {
  std::string text = "[";
  for (std::size_t i = 0; i < h.bytes().size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(h.bytes()[i]);
  }
  return text + "]";
}

}  // namespace

std::vector<std::uint8_t> raw(const Heads& heads) {
  std::vector<std::pair<std::string, const ChangeHash*>> keyed;
  keyed.reserve(heads.size());
  for (const ChangeHash& h : heads) keyed.emplace_back(decimalArrayText(h), &h);
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::uint8_t> out;
  out.reserve(heads.size() * 32);
  for (const auto& [text, h] : keyed) out.insert(out.end(), h->bytes().begin(), h->bytes().end());
  return out;
}

std::optional<Heads> fromRaw(std::span<const std::uint8_t> bytes) {
  // Empty input passes this test and gives an empty set.
  if (bytes.size() % 32 != 0) return std::nullopt;
  Heads heads;
  for (std::size_t at = 0; at < bytes.size(); at += 32) {
    std::array<std::uint8_t, 32> piece;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 32, piece.begin());
    heads.insert(ChangeHash(piece));
  }
  return heads;
}

}  // namespace inkslate::plait
