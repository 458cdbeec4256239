// The value mapping on a structure of 10,000 records (100 lists of 100 maps, four fields each):
// encode into an empty document and decode it back, each round timed beside the same content
// written or read by hand through Document, so the ratio holds on a busy machine. Also: the
// bytes a saved document grows by when an unchanged list of 1,000 numbers is encoded again,
// and the writes one changed field costs. Counters: ms per round, document writes (ops), and
// the median ratio to the hand-written anchor (1.0 is the anchor's speed).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/core/AnchorRatio.h"
#include "plait/coding/plait_decoder.h"
#include "plait/coding/plait_encoder.h"
#include "plait/document.h"

namespace inkslate::plait {

struct Item {
  std::int64_t id = 0;
  std::string name;
  double score = 0;
  std::optional<bool> flag;
  friend bool operator==(const Item&, const Item&) = default;
};

template <>
struct Coding<Item> {
  static CodingResult<void> encode(const Item& v, Encoder& e) {
    auto c = e.container();
    PLAIT_CODING_TRY(c.encode(v.id, "id"));
    PLAIT_CODING_TRY(c.encode(v.name, "name"));
    PLAIT_CODING_TRY(c.encode(v.score, "score"));
    return c.encodeIfPresent(v.flag, "flag");
  }
  static CodingResult<Item> decode(const Decoder& d) {
    auto c = d.container();
    if (!c) return strata::unexpected(c.error());
    auto id = c->decode<std::int64_t>("id");
    auto name = c->decode<std::string>("name");
    auto score = c->decode<double>("score");
    auto flag = c->decodeIfPresent<bool>("flag");
    if (!id || !name || !score || !flag)
      return strata::unexpected(DecodingError::dataCorrupted({}));
    return Item{*id, *name, *score, *flag};
  }
};

namespace {

using Structure = std::map<std::string, std::vector<Item>>;

Structure structure() {
  Structure s;
  for (int g = 0; g < 100; ++g) {
    auto& items = s["group" + std::to_string(g)];
    for (int i = 0; i < 100; ++i) {
      const int n = g * 100 + i;
      items.push_back({n, "item " + std::to_string(n), n * 0.5,
                       n % 3 == 0 ? std::optional(n % 2 == 0) : std::nullopt});
    }
  }
  return s;
}

// Counts the document's writes while alive.
class WriteCounter {
 public:
  explicit WriteCounter(Document& doc)
      : sub_(doc.objectWillChange().connect([this] { ++writes_; })) {}
  std::size_t writes() const { return writes_; }

 private:
  std::size_t writes_ = 0;
  Subscription sub_;
};

PlaitEncoder encoderFor(const std::shared_ptr<Document>& doc) {
  return PlaitEncoder(doc, SchemaStrategy::createWhenNeeded, false, LogVerbosity::errorOnly);
}

// The same content written by hand: the maps, lists and entries the encoder makes.
void writeByHand(Document& doc, const Structure& s) {
  for (const auto& [key, items] : s) {
    const ObjId list = *doc.putObject(ObjId::ROOT(), key, ObjType::List);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      const ObjId map = *doc.insertObject(list, i, ObjType::Map);
      if (!doc.put(map, "id", ScalarValue::Int(item.id)) ||
          !doc.put(map, "name", ScalarValue::String(item.name)) ||
          !doc.put(map, "score", ScalarValue::F64(item.score)) ||
          (item.flag && !doc.put(map, "flag", ScalarValue::Boolean(*item.flag)))) {
        std::abort();
      }
    }
  }
}

std::size_t readByHand(Document& doc) {
  std::size_t fields = 0;
  for (const std::string& key : doc.keys(ObjId::ROOT())) {
    const ObjId list = (*doc.get(ObjId::ROOT(), key))->objId();
    for (std::uint64_t i = 0, n = doc.length(list); i < n; ++i) {
      const ObjId map = (*doc.get(list, i))->objId();
      for (const char* field : {"id", "name", "score", "flag"})
        fields += (*doc.get(map, field)).has_value();
    }
  }
  return fields;
}

void BM_EncodeNested10k(benchmark::State& state) {
  const Structure s = structure();
  bench::AnchorRatio ratio;
  double seconds = 0;
  std::size_t writes = 0;
  for (auto _ : state) {
    auto doc = std::make_shared<Document>();
    auto anchor = std::make_shared<Document>();
    WriteCounter counter(*doc);
    seconds += ratio.round(
        [&] {
          if (!encoderFor(doc).encode(s)) std::abort();
        },
        [&] { writeByHand(*anchor, s); });
    writes = counter.writes();
  }
  state.counters["ms"] = seconds * 1000 / static_cast<double>(state.iterations());
  state.counters["ops"] = static_cast<double>(writes);
  state.counters["ratio_to_hand_written"] = ratio.median();
}
BENCHMARK(BM_EncodeNested10k)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeNested10k(benchmark::State& state) {
  const Structure s = structure();
  auto doc = std::make_shared<Document>();
  if (!encoderFor(doc).encode(s)) std::abort();
  bench::AnchorRatio ratio;
  double seconds = 0;
  std::size_t fields = 0;
  for (auto _ : state) {
    seconds += ratio.round(
        [&] {
          auto back = PlaitDecoder(doc).decode<Structure>();
          if (!back || *back != s) std::abort();
        },
        [&] { fields = readByHand(*doc); });
  }
  state.counters["ms"] = seconds * 1000 / static_cast<double>(state.iterations());
  state.counters["ops"] = static_cast<double>(fields);  // entries read
  state.counters["ratio_to_hand_read"] = ratio.median();
}
BENCHMARK(BM_DecodeNested10k)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A list encode inserts every element anew and trims the old ones: an unchanged list of 1,000
// numbers costs 2,000 writes. Reported: how the saved document's size and the encoded changes
// grow by that encode.
void BM_ReencodeUnchangedList1k(benchmark::State& state) {
  std::vector<std::int64_t> list(1000);
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = static_cast<std::int64_t>(i * 37 % 1000);
  double grownBytes = 0;
  double changeBytes = 0;
  std::size_t writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = std::make_shared<Document>();
    if (!encoderFor(doc).encode(list, std::vector<AnyCodingKey>{"list"})) std::abort();
    const auto before = doc->save().size();
    const Heads heads = doc->heads();
    WriteCounter counter(*doc);
    state.ResumeTiming();
    if (!encoderFor(doc).encode(list, std::vector<AnyCodingKey>{"list"})) std::abort();
    state.PauseTiming();
    writes = counter.writes();
    grownBytes = static_cast<double>(doc->save().size()) - static_cast<double>(before);
    changeBytes = static_cast<double>(doc->encodeChangesSince(heads)->size());
    state.ResumeTiming();
  }
  state.counters["grown_bytes"] = grownBytes;    // the whole saved document, compressed
  state.counters["change_bytes"] = changeBytes;  // the change the encode added, as synced
  state.counters["ops"] = static_cast<double>(writes);
}
BENCHMARK(BM_ReencodeUnchangedList1k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 10,000-record structure encoded again with one field changed.
void BM_OneFieldChange(benchmark::State& state) {
  Structure s = structure();
  auto doc = std::make_shared<Document>();
  if (!encoderFor(doc).encode(s)) std::abort();
  std::size_t writes = 0;
  int round = 0;
  for (auto _ : state) {
    s["group42"][17].score = 1000.0 + ++round;
    WriteCounter counter(*doc);
    if (!encoderFor(doc).encode(s)) std::abort();
    writes = counter.writes();
  }
  state.counters["ops"] = static_cast<double>(writes);
}
BENCHMARK(BM_OneFieldChange)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace inkslate::plait
