#pragma once
// The Bloom filter a sync message carries to summarise the changes its sender has. Probes are
// read straight from the hash bytes. A received filter without bits, or with more probes than
// any sender uses, holds nothing: its changes are simply sent again.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/change_hash.h"
#include "plait/engine/storage/parse.h"
#include "plait/engine/storage/leb128.h"

namespace plait::sync {

class BloomFilter {
 public:
  static constexpr std::uint32_t kBitsPerEntry = 10;
  static constexpr std::uint32_t kProbes = 7;
  // Filters asking for more probes than this are treated as empty.
  static constexpr std::uint32_t kMaxProbes = 64;

  BloomFilter() = default;  // the empty filter

  void add_hash(const ChangeHash& h);
  bool contains_hash(const ChangeHash& h) const;
  // Nothing for the empty filter; else the three header numbers and the bits.
  std::vector<std::uint8_t> to_bytes() const;
  // "not enough data" or the LEB128 error's text.
  static strata::expected<BloomFilter, std::string> try_from(std::span<const std::uint8_t> bytes);
  // The filter at the start of the input; bytes after its bits stay in the input.
  static parse::ParseResult<BloomFilter, leb128::Error> parse(parse::Input in);

  std::uint32_t num_entries() const { return num_entries_; }
  std::uint32_t num_bits_per_entry() const { return num_bits_per_entry_; }
  std::uint32_t num_probes() const { return num_probes_; }
  const std::vector<std::uint8_t>& bits() const { return bits_; }
  friend bool operator==(const BloomFilter&, const BloomFilter&) = default;

 private:
  friend BloomFilter build_bloom_filter(std::span<const ChangeHash> hashes);
  std::vector<std::uint64_t> probes(const ChangeHash& h) const;

  std::uint32_t num_entries_ = 0;
  std::uint32_t num_bits_per_entry_ = kBitsPerEntry;
  std::uint32_t num_probes_ = kProbes;
  std::vector<std::uint8_t> bits_;
};

BloomFilter build_bloom_filter(std::span<const ChangeHash> hashes);

}  // namespace plait::sync
