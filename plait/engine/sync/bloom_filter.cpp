/*
 * Builds, queries and serialises a Bloom filter over change hashes. build_bloom_filter sizes the
 * bit array before adding anything, because every probe is taken modulo its bit count and a later
 * resize would move them all. add_hash and contains_hash get their probes from the same sequence,
 * so an added hash is found again, while one never added may be found by chance.
 */
#include "plait/engine/sync/bloom_filter.h"

#include <cmath>

namespace plait::sync {

namespace {
std::uint32_t le32(const ChangeHash& h, std::size_t at) {
  return static_cast<std::uint32_t>(h.bytes[at]) | static_cast<std::uint32_t>(h.bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(h.bytes[at + 2]) << 16 | static_cast<std::uint32_t>(h.bytes[at + 3]) << 24;
}
std::size_t byte_count(std::uint64_t entries, std::uint64_t bits_per_entry) {
  // Rounds up to whole bytes: 3 entries of 10 bits are 30 bits, so 4 bytes.
  return static_cast<std::size_t>(std::ceil(static_cast<double>(entries) * static_cast<double>(bits_per_entry) / 8.0));
}
}  // namespace

namespace {
// Calls probe with each bit index a hash sets in a filter of m bits with n probes; stops early
// when probe returns false.
template <class Probe>
void for_each_probe(const ChangeHash& h, std::uint64_t m, std::uint32_t n, Probe&& probe) {
  // Needs m above 0. The hash's first three 32-bit words give the start, the step and the step's
  // own growth: with m = 16 and x, y, z = 3, 5, 2, four probes are 3, 8, 15, 8. The first is made
  // even when n is 0.
  std::uint64_t x = le32(h, 0) % m, y = le32(h, 4) % m;
  const std::uint64_t z = le32(h, 8) % m;
  if (!probe(x)) return;
  for (std::uint32_t i = 1; i < n; ++i) {
    x = (x + y) % m;
    y = (y + z) % m;
    if (!probe(x)) return;
  }
}
}  // namespace

std::vector<std::uint64_t> BloomFilter::probes(const ChangeHash& h) const {
  // 64-bit, so that a bit array of 2^29 bytes or more cannot make the modulus 0.
  const std::uint64_t m = 8 * static_cast<std::uint64_t>(bits_.size());
  std::vector<std::uint64_t> out;
  for_each_probe(h, m, num_probes_, [&](std::uint64_t p) {
    out.push_back(p);
    return true;
  });
  return out;
}

void BloomFilter::add_hash(const ChangeHash& h) {
  // Without bits the modulus would be 0, so such a filter is left unchanged.
  if (bits_.empty() || num_probes_ > kMaxProbes) return;
  // The low three bits of an index pick the bit and the rest the byte: index 13 is bit 5 of byte
  // 1.
  for (auto p : probes(h)) bits_[p >> 3] |= static_cast<std::uint8_t>(1u << (p & 7));
}

bool BloomFilter::contains_hash(const ChangeHash& h) const {
  if (num_entries_ == 0 || bits_.empty() || num_probes_ > kMaxProbes) return false;
  // Probed in place: a peer's message may ask for millions of probes.
  bool all = true;
  for_each_probe(h, 8 * static_cast<std::uint64_t>(bits_.size()), num_probes_, [&](std::uint64_t p) {
    // One clear bit proves the hash was not added, so the walk ends there.
    all = (bits_[p >> 3] & (1u << (p & 7))) != 0;
    return all;
  });
  return all;
}

std::vector<std::uint8_t> BloomFilter::to_bytes() const {
  std::vector<std::uint8_t> out;
  if (num_entries_ == 0) return out;
  write_uleb128(out, num_entries_);
  write_uleb128(out, num_bits_per_entry_);
  write_uleb128(out, num_probes_);
  out.insert(out.end(), bits_.begin(), bits_.end());
  return out;
}

parse::ParseResult<BloomFilter, leb128::Error> BloomFilter::parse(parse::Input in) {
  // to_bytes writes the empty filter as no bytes at all, so no bytes read back as that filter.
  if (in.empty()) return parse::Parsed<BloomFilter>{in, BloomFilter()};
  BloomFilter f;
  auto entries = leb128_u32(in);
  if (!entries) return strata::unexpected(entries.error());
  auto bits = leb128_u32(entries->rest);
  if (!bits) return strata::unexpected(bits.error());
  auto probes = leb128_u32(bits->rest);
  if (!probes) return strata::unexpected(probes.error());
  in = probes->rest;
  const std::size_t n = byte_count(entries->value, bits->value);
  // Compared before the bits are copied, so a header claiming a large array allocates nothing for
  // it.
  if (in.remaining() < n) return parse::incomplete<leb128::Error>(n - in.remaining());
  f.num_entries_ = entries->value;
  f.num_bits_per_entry_ = bits->value;
  f.num_probes_ = probes->value;
  f.bits_.assign(in.bytes().begin(), in.bytes().begin() + static_cast<std::ptrdiff_t>(n));
  return parse::Parsed<BloomFilter>{in.skip(n), std::move(f)};
}

// Bytes left over after the filter are dropped without an error.
strata::expected<BloomFilter, std::string> BloomFilter::try_from(std::span<const std::uint8_t> bytes) {
  auto r = parse(parse::Input(bytes));
  if (!r) {
    if (r.error().is_incomplete()) return strata::unexpected(std::string("not enough data"));
    return strata::unexpected(std::string(leb128::to_string(r.error().err())));
  }
  return std::move(r->value);
}

BloomFilter build_bloom_filter(std::span<const ChangeHash> hashes) {
  BloomFilter f;
  f.num_entries_ = static_cast<std::uint32_t>(hashes.size());
  f.bits_.assign(byte_count(hashes.size(), BloomFilter::kBitsPerEntry), 0);
  for (const auto& h : hashes) f.add_hash(h);
  return f;
}

}  // namespace plait::sync
