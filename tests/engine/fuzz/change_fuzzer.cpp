// A change chunk: parse, verify, and translate its ops for applying.
#include <cstddef>
#include <cstdint>

#include "plait/engine/storage/change_ops_for_apply.h"
#include "tests/engine/fuzz/fuzz_seeds.h"
#include "tests/engine/fuzz/seed_inputs.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  plait::fuzz::seed_corpus(*argc, *argv, plait::fuzz::seed_chunks());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plait::storage;
  auto parsed = parse_change_chunk(plait::parse::Input(std::span<const std::uint8_t>(data, size)));
  if (!parsed) return 0;
  auto ops = parsed->value.iter_ops();
  // Exactly 100000 ops still pass, as the end is then found at n = 100000; one more op and the run
  // stops. An op that fails to read only ends the loop, so verify_ops below meets the bad row as
  // well.
  for (std::size_t n = 0;; ++n) {
    if (n > plait::fuzz::kMaxRows) return 0;
    auto op = ops.next();
    if (!op || !*op) break;
  }
  std::uint64_t counter = 0;
  // Moves the change out of parsed, so the counting loop has to come first.
  auto verified = std::move(parsed->value).verify_ops(counter);
  if (!verified) return 0;
  std::vector<plait::ActorIdx> table;
  // One entry more than the other actors, but never over four, with gaps between the indices: two
  // other actors give 0, 3, 6. Five give 0, 3, 6, 9, a table shorter than the actor list.
  for (std::size_t i = 0; i <= verified->other_actors().size() && i < 4; ++i)
    table.push_back(plait::ActorIdx{static_cast<std::uint32_t>(i * 3)});
  (void)decode_change_ops(*verified, table);
  (void)verified->compressed();
  return 0;
}
