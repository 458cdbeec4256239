// Arbitrary bytes loaded as a document and decoded into a fixed schema (nested maps and lists of
// optionals, counters, texts, dates, bytes and addresses), at the root and at a path the input
// names: an error or a value, never a stop. Seeds are documents that hold the schema.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plait/coding/retrieve_object_id.h"
#include "plait/log.h"
#include "tests/engine/fuzz/fuzz_seeds.h"
#include "tests/plait/coding_model.h"

using namespace inkslate::plait;

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    auto doc = std::make_shared<Document>();
    PlaitEncoder encoder(doc, SchemaStrategy::createWhenNeeded, false, LogVerbosity::errorOnly);
    (void)encoder.encode(testing::ModelGenerator(seed, seed).node(static_cast<int>(seed % 3)));
    (void)encoder.encode(testing::ModelGenerator(seed, seed + 1).node(1),
                         testing::path({"at", "k1"}));
    out.push_back(doc->save());
  }
  return out;
}

template <class T>
void decodeAll(const std::shared_ptr<Document>& doc, const std::vector<AnyCodingKey>& at) {
  auto v = PlaitDecoder(doc).decode<T>(at);
  if (!v) (void)v.error().description();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Bound values decoded here log when their place is gone; the fuzzer wants no log.
  setLogSink([](const LogRecord&) {});
  plait::fuzz::seed_corpus(*argc, *argv, seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = Document::load(std::span<const std::uint8_t>(data, size));
  if (!doc) return 0;
  decodeAll<testing::Node>(*doc, {});
  decodeAll<testing::Node>(*doc, testing::path({"at", "k1"}));
  decodeAll<std::map<std::string, std::vector<std::optional<std::int8_t>>>>(*doc, {});
  decodeAll<std::vector<Counter>>(*doc, testing::path({"counters"}));
  decodeAll<std::vector<float>>(*doc, testing::path({"maybe"}));
  // The root's text is the one under "value"; at a path, the text object at the path itself.
  if (auto text = PlaitDecoder(*doc).decode<PlaitText>(); !text) (void)text.error().description();
  decodeAll<PlaitText>(*doc, testing::path({"text"}));
  // Every key of the root as a path of its own, read as a single value and as a record.
  for (const std::string& key : (*doc)->keys(ObjId::ROOT())) {
    decodeAll<std::optional<std::uint16_t>>(*doc, {AnyCodingKey(key)});
    decodeAll<testing::Leaf>(*doc, {AnyCodingKey(key)});
    if (auto found = lookupPath(**doc, key); !found) (void)found.error().description();
  }
  return 0;
}
