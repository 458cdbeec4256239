// A bundle: parse, verify, rebuild its changes.
#include <cstddef>
#include <cstdint>

#include "plait/engine/storage/bundle.h"
#include "plait/engine/storage/bundle/bundle_builder.h"
#include "strata/check.h"
#include "tests/engine/fuzz/fuzz_seeds.h"
#include "tests/engine/fuzz/seed_inputs.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  plait::fuzz::seed_corpus(*argc, *argv, {plait::fuzz::seed_chunks()[3]});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plait::storage;
  auto header = parse_chunk_header(plait::parse::Input(std::span<const std::uint8_t>(data, size)));
  if (!header) return 0;
  auto parsed = BundleStorage::parse(header->rest.take(header->value.data_len), header->value);
  if (!parsed) return 0;
  // Skip inputs whose runs claim more rows than the bound.
  auto changes = parsed->value.iter_changes();
  for (std::size_t n = 0;; ++n) {
    if (n > plait::fuzz::kMaxRows) return 0;
    auto row = changes.next();
    if (!row || !*row) break;
  }
  auto ops = parsed->value.iter_ops();
  for (std::size_t n = 0;; ++n) {
    if (n > plait::fuzz::kMaxRows) return 0;
    auto op = ops.next();
    if (!op || !*op) break;
  }
  auto verified = std::move(parsed->value).verify();
  if (!verified) return 0;
  (void)verified->to_changes();
  // What unbundles is a list of changes that read back with the same hashes.
  auto unbundled = bundle_to_changes(*verified);
  if (!unbundled) return 0;
  for (auto& c : *unbundled) {
    auto again = plait::change::Change::try_from(c.raw_bytes());
    STRATA_CHECK(again.has_value() && again->hash() == c.hash(), "an unbundled change reads back");
  }
  return 0;
}
