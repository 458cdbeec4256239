// Opening a transaction, writing 100 ops into it (typing into the middle of a text, setting
// map keys) and rolling it back, in documents of 10^3 to 10^5 ops: the undo touches only the
// transaction's own rows, so the time should not grow with the document.

#include <benchmark/benchmark.h>

#include <map>

#include "tests/engine/tx_writer.h"

namespace plait {
namespace {

using test::TxWriter;

const ObjId kRoot{};

// A text of n characters typed in one committed transaction; built once per size.
const Plait& typed(std::size_t n) {
  static std::map<std::size_t, Plait> made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  Plait doc = Plait().with_actor(ActorId(std::vector<std::uint8_t>{0x5a}));
  {
    auto tx = doc.transaction();
    TxWriter w(tx);
    const ObjId text = w.make(kRoot, "text", ObjType::Text);
    for (std::size_t i = 1; i < n; ++i)
      w.insert(text, i - 1, plait::ScalarValue::str(std::string(1, static_cast<char>('a' + i % 26))));
    (void)std::move(tx).commit();
  }
  return made.emplace(n, std::move(doc)).first->second;
}

void BM_WriteAndRollBack(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Plait doc = typed(n);
  for (auto _ : state) {
    auto tx = doc.transaction();
    TxWriter w(tx);
    const ObjId text = w.obj_at(kRoot, "text");
    for (std::size_t i = 0; i < 90; ++i) w.insert(text, n / 2 + i, plait::ScalarValue::str("x"));
    for (std::size_t i = 0; i < 10; ++i) w.put(kRoot, "k" + std::to_string(i), plait::ScalarValue::int_(1));
    benchmark::DoNotOptimize(std::move(tx).rollback());
  }
  state.counters["ops"] = static_cast<double>(doc.op_set().len());
}
BENCHMARK(BM_WriteAndRollBack)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plait
