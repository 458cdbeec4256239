// A document chunk: parse and read every change row.
#include <cstddef>
#include <cstdint>

#include "plait/engine/storage/chunk.h"
#include "plait/engine/op_set2/op_columns.h"
#include "plait/engine/storage/reconstruct.h"
#include "tests/engine/fuzz/fuzz_seeds.h"
#include "tests/engine/fuzz/seed_inputs.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // One seed is enough here: a chunk that parses as anything but a StoredDocument is dropped early
  // in the run.
  plait::fuzz::seed_corpus(*argc, *argv, {plait::fuzz::seed_chunks()[2]});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plait::storage;
  auto r = parse_chunk(plait::parse::Input(std::span<const std::uint8_t>(data, size)));
  if (!r) return 0;
  // Points into r, which therefore has to outlive every use of doc below.
  const auto* doc = std::get_if<StoredDocument>(&r->value);
  if (!doc) return 0;
  auto rows = doc->iter_changes();
  // A change row that fails to read ends the loop, not the run, so the op columns are still tried.
  // Only more than kMaxRows rows give up on the input.
  for (std::size_t n = 0;; ++n) {
    if (n > plait::fuzz::kMaxRows) return 0;
    auto row = rows.next();
    if (!row || !*row) break;
  }
  // Reconstruct, skipping op sets whose runs claim more rows than the bound.
  std::vector<plait::op_set2::OpColumnEntry> dir;
  for (const auto& c : doc->op_directory().columns()) dir.push_back({c.spec.word, c.data.start, c.data.end});
  // Built to learn how many op rows the columns claim before the full reconstruction is started.
  // An op set that cannot be built ends the run here, so reconstruct_op_set only gets documents
  // whose columns read and whose length is within the bound.
  auto ops = plait::op_set2::OpSet::from_doc(dir, doc->op_bytes(), doc->actors(),
                                             plait::TextEncoding::UnicodeCodePoint);
  if (!ops || ops->len() > plait::fuzz::kMaxRows) return 0;
  (void)reconstruct_op_set(*doc, HeadsVerification::DontCheck, plait::TextEncoding::UnicodeCodePoint);
  return 0;
}
