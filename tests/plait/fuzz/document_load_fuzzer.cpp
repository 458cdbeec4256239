// A Document from arbitrary bytes, directly and through the transfer import: an error (or, for
// the import, an empty document), never a stop. Whatever loads answers its reads, saves and
// loads back with the same heads.
#include <cstddef>
#include <cstdint>

#include "plait/document_transfer.h"
#include "plait/log.h"
#include "tests/engine/fuzz/fuzz_seeds.h"
#include "tests/plait/fuzz/document_seeds.h"

using namespace inkslate::plait;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setLogSink([](const LogRecord&) {});  // the import logs each refusal
  fuzz::Seed seed;
  auto seeds = seed.peerChanges();
  seeds.push_back(seed.doc->save());
  plait::fuzz::seed_corpus(*argc, *argv, seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto loaded = Document::load(bytes);
  auto imported = importTransfer(bytes);
  if (!loaded) {
    if (!imported->heads().empty()) __builtin_trap();
    return 0;
  }
  Document& doc = **loaded;
  if (imported->heads() != doc.heads()) __builtin_trap();
  // Every object the root reaches answers its reads.
  auto entries = doc.mapEntries(ObjId::ROOT());
  if (!entries) __builtin_trap();  // the root is always a map
  for (const auto& [key, value] : *entries) {
    if (!value.isObject()) continue;
    const ObjId& obj = value.objId();
    (void)doc.length(obj);
    (void)doc.values(obj);
    (void)doc.path(obj);
    if (value.objType() == ObjType::Text) {
      (void)doc.text(obj);
      (void)doc.marks(obj);
      (void)doc.marksAt(obj, Position(std::uint64_t{0}));
    }
  }
  fuzz::checkRoundTrip(doc);
  return 0;
}
