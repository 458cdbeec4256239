// Loading a document from arbitrary bytes: an error or a document, never a stop; whatever
// loads saves and loads back with the same heads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plait/engine/op_set2/op_columns.h"
#include "plait/engine/plait.h"
#include "plait/engine/storage/chunk.h"
#include "tests/engine/fuzz/fuzz_seeds.h"
#include "tests/engine/fuzz/seed_inputs.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  plait::fuzz::seed_corpus(*argc, *argv, plait::fuzz::seed_chunks());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // Skip document chunks whose runs claim more rows than the bound, as the chunk fuzzers do.
  auto first = plait::storage::parse_chunk(plait::parse::Input(bytes));
  if (first) {
    if (const auto* doc = std::get_if<plait::storage::StoredDocument>(&first->value)) {
      std::vector<plait::op_set2::OpColumnEntry> dir;
      for (const auto& c : doc->op_directory().columns()) dir.push_back({c.spec.word, c.data.start, c.data.end});
      auto ops = plait::op_set2::OpSet::from_doc(dir, doc->op_bytes(), doc->actors(),
                                                 plait::TextEncoding::UnicodeCodePoint);
      if (!ops || ops->len() > plait::fuzz::kMaxRows) return 0;
    }
  }
  auto loaded = plait::Plait::load(bytes);
  if (!loaded) return 0;
  auto back = plait::Plait::load(loaded->save());
  if (!back || back->get_heads() != loaded->get_heads()) std::abort();
  return 0;
}
