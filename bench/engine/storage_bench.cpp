// Storage format benchmarks: saving and parsing synthetic documents of 10^4 to 10^6 ops (a
// text typed character by character, with deletions) with and without DEFLATE; encoding,
// parsing and verifying a change; loading 10^4 change chunks. Each reports bytes per op and
// throughput.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plait/engine/columnar/boolean_codec.h"
#include "plait/engine/columnar/delta_codec.h"
#include "plait/engine/columnar/rle_encoder.h"
#include "plait/engine/columnar/value_column.h"
#include "plait/engine/op_set2/op_columns.h"
#include "plait/engine/storage/document.h"
#include "plait/engine/storage/load.h"
#include "plait/engine/storage/reconstruct.h"

namespace plait::storage {
namespace {

// The op columns of one text object holding n typed characters, every tenth deleted later.
struct SyntheticOps {
  // Columns lie back to back in the order they are added; each range in the directory holds byte
  // offsets into this one buffer.
  std::vector<std::uint8_t> data;
  std::vector<RawColumn> dir;

  explicit SyntheticOps(std::size_t n) {
    using U = std::optional<std::uint64_t>;
    using I = std::optional<std::int64_t>;
    // Takes the column's range from how far the buffer grows while write runs, so write may only
    // append, and has to finish its encoder before it returns. A column that wrote nothing gets no
    // directory entry.
    auto add = [&](std::uint32_t spec, auto write) {
      const std::size_t start = data.size();
      write();
      if (data.size() > start) dir.push_back({ColumnSpec{spec}, {start, data.size()}});
    };
    auto rle = [&](std::uint32_t spec, auto value) {
      add(spec, [&] {
        encoding::RleEncoder<std::uint64_t> e(data);
        for (std::size_t i = 0; i < n; ++i) e.append(value(i));
        e.finish();
      });
    };
    auto delta = [&](std::uint32_t spec, auto value) {
      add(spec, [&] {
        encoding::DeltaEncoder e(data);
        for (std::size_t i = 0; i < n; ++i) e.append(value(i));
        e.finish();
      });
    };
    // Blocks of 1,000 rows take actor indexes 0, 1, 2 in turn: row 2,500 gets 2 and row 3,000 gets
    // 0 again. The index has to stay below the three actors listed in parts_for.
    const auto actor = [](std::size_t i) { return U((i / 1000) % 3); };
    rle(0x01, [](std::size_t) { return U(0); });
    rle(0x02, [](std::size_t) { return U(1); });
    // With the delta column after it, this names the row before as each row's predecessor, so the
    // rows form one chain. Row 5 holds counter 6, which is row 4's own counter (4 + 2), and takes
    // row 4's actor; across a block edge, row 1,000 still names actor 0. Row 0 has nothing before
    // it and holds a null actor with counter 0.
    rle(0x11, [&](std::size_t i) { return i == 0 ? U() : actor(i - 1); });
    delta(0x13, [](std::size_t i) { return I(i == 0 ? 0 : static_cast<std::int64_t>(i + 1)); });
    rle(0x21, actor);
    // Row counters start at 2, because counter 1 is the object every row belongs to, as the first
    // two columns say.
    delta(0x23, [](std::size_t i) { return I(static_cast<std::int64_t>(i + 2)); });
    add(0x34, [&] {
      encoding::BooleanEncoder e(data);
      for (std::size_t i = 0; i < n; ++i) e.append(true);
      e.finish();
    });
    rle(0x42, [](std::size_t) { return U(1); });
    {
      ValueEncoder e;
      for (std::size_t i = 0; i < n; ++i)
        e.append_value(ScalarValue::str(std::string(1, static_cast<char>('a' + i % 26))));
      std::vector<std::uint8_t> pair;
      // The encoder puts both of its parts into one scratch buffer and returns their ranges; they
      // are copied out separately so that each gets a directory entry of its own.
      const auto r = e.finish(pair);
      add(0x56, [&] { data.insert(data.end(), pair.begin() + r.meta.start, pair.begin() + r.meta.end); });
      add(0x57, [&] { data.insert(data.end(), pair.begin() + r.raw.start, pair.begin() + r.raw.end); });
    }
    // The number of entries each row owns in the next two columns: 1 for rows 0, 10, 20 and so on,
    // otherwise 0. The loops below step by 10 to match; if the two disagreed, entries would be
    // read against the wrong rows.
    rle(0x80, [](std::size_t i) { return U(i % 10 == 0 ? 1 : 0); });
    add(0x81, [&] {
      encoding::RleEncoder<std::uint64_t> e(data);
      for (std::size_t i = 0; i < n; i += 10) e.append_value(0);
      e.finish();
    });
    add(0x83, [&] {
      encoding::DeltaEncoder e(data);
      // Deletions are numbered on from the last row's counter, n + 1. With n = 10,000, row 0 is
      // deleted by 10,002 and row 10 by 10,003.
      for (std::size_t i = 0; i < n; i += 10) e.append_value(static_cast<std::int64_t>(n + 2 + i / 10));
      e.finish();
    });
  }
};

// Adds one change per 100 rows to the op columns. n must be at least 100: with no changes, the
// head's index, the count less one, would wrap round.
DocumentParts parts_for(const SyntheticOps& ops, std::size_t n) {
  DocumentParts parts;
  parts.actors = {ActorId(std::vector<std::uint8_t>(16, 1)), ActorId(std::vector<std::uint8_t>(16, 2)),
                  ActorId(std::vector<std::uint8_t>(16, 3))};
  parts.op_directory = RawColumns(ops.dir);
  parts.op_data = ops.data;
  for (std::size_t i = 0; i < n / 100; ++i) {
    // The three actors take turns, each with its own sequence from 1: i = 7 gives actor 1, its
    // third change, ending at op 800.
    ChangeMetadata row{i % 3, i / 3 + 1, (i + 1) * 100, static_cast<std::int64_t>(1700000000 + i), std::nullopt,
                       {}, {}};
    // Dependencies are indexes into the change list, so this makes a single line of history whose
    // only head is the last change.
    if (i > 0) row.deps = {i - 1};
    parts.changes.push_back(row);
  }
  ChangeHash head;
  head.bytes.fill(9);
  parts.heads = {{head, parts.changes.size() - 1}};
  return parts;
}

void BM_SaveDocument(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool deflate = state.range(1) != 0;
  // The columns and parts are built before the loop, so only writing the chunk is timed.
  const SyntheticOps ops(n);
  const auto parts = parts_for(ops, n);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto doc = write_document_chunk(parts, deflate);
    bytes = doc.into_bytes().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes_per_op"] = static_cast<double>(bytes) / static_cast<double>(n);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SaveDocument)->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_ParseDocument(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool deflate = state.range(1) != 0;
  const SyntheticOps ops(n);
  const auto bytes = write_document_chunk(parts_for(ops, n), deflate).into_bytes();
  for (auto _ : state) {
    auto r = parse_chunk(parse::Input(bytes));
    auto& doc = std::get<StoredDocument>(r->value);
    auto rows = doc.iter_changes();
    // The walk brings the change rows into the measured time. The outer value is empty after the
    // last row; the inner one is false for a row that failed, which ends the walk.
    while (auto row = rows.next()) {
      if (!*row) break;
    }
    benchmark::DoNotOptimize(doc);
  }
  state.counters["bytes_per_op"] = static_cast<double>(bytes.size()) / static_cast<double>(n);
  // Counts the chunk as stored, so with DEFLATE on, the throughput is in compressed bytes and does
  // not compare directly with the uncompressed runs.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseDocument)->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})->Unit(benchmark::kMillisecond);

// Parsing and rebuilding the op set with its indexes (the changes are not rebuilt here).
void BM_LoadDocument(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool deflate = state.range(1) != 0;
  const SyntheticOps ops(n);
  const auto bytes = write_document_chunk(parts_for(ops, n), deflate).into_bytes();
  for (auto _ : state) {
    auto r = parse_chunk(parse::Input(bytes));
    const auto& doc = std::get<StoredDocument>(r->value);
    std::vector<op_set2::OpColumnEntry> dir;
    for (const auto& c : doc.op_directory().columns()) dir.push_back({c.spec.word, c.data.start, c.data.end});
    auto ops = op_set2::OpSet::from_doc(dir, doc.op_bytes(), doc.actors(), TextEncoding::UnicodeCodePoint);
    // build_indexes returns something truthy on failure, the reverse of the test on ops beside it.
    if (!ops || ops->build_indexes()) {
      state.SkipWithError("the synthetic document does not load");
      break;
    }
    benchmark::DoNotOptimize(ops);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LoadDocument)->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})->Unit(benchmark::kMillisecond);

// One actor typing n characters in a row into object 1. Op i will have counter i + 2, so its key i
// + 1 names the character before it: op 1 follows counter 2, which is op 0. This holds only if the
// change starts at op 2, as both callers set it.
std::vector<AuthoredOp> typing(std::size_t n) {
  std::vector<AuthoredOp> ops;
  const ActorId me(std::vector<std::uint8_t>(16, 1));
  for (std::size_t i = 0; i < n; ++i) {
    AuthoredOp op;
    op.obj = AuthoredId{1, me};
    // The variant is spelled out in both branches because the conditional needs them to have one
    // type.
    op.key = i == 0 ? std::variant<std::string, ListHead, AuthoredId>(ListHead{})
                    : std::variant<std::string, ListHead, AuthoredId>(AuthoredId{i + 1, me});
    op.insert = true;
    op.action = 1;
    op.val = ScalarValue::str("x");
    ops.push_back(op);
  }
  return ops;
}

void BM_EncodeChange(benchmark::State& state) {
  const auto ops = typing(static_cast<std::size_t>(state.range(0)));
  const ChangeMeta meta{ActorId(std::vector<std::uint8_t>(16, 1)), 1, 2, 0, {}, {}, {}};
  for (auto _ : state) benchmark::DoNotOptimize(encode_change_chunk(meta, ops));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeChange)->Arg(100)->Arg(10'000);

void BM_ParseAndVerifyChange(benchmark::State& state) {
  const auto ops = typing(static_cast<std::size_t>(state.range(0)));
  const auto change = *encode_change_chunk(ChangeMeta{ActorId(std::vector<std::uint8_t>(16, 1)), 1, 2, 0, {}, {}, {}}, ops);
  for (auto _ : state) {
    auto parsed = parse_change_chunk(parse::Input(change.bytes()));
    std::uint64_t counter = 0;
    // verify_ops is called on an rvalue and may use up the parsed change, so each pass parses
    // afresh and starts its counter at 0.
    benchmark::DoNotOptimize(std::move(parsed->value).verify_ops(counter));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * change.bytes().size()));
}
BENCHMARK(BM_ParseAndVerifyChange)->Arg(100)->Arg(10'000);

// Builds the chunks once, joined in dependency order, and times only loading them.
void BM_LoadChanges(benchmark::State& state) {
  std::vector<std::uint8_t> bytes;
  const ActorId me(std::vector<std::uint8_t>(16, 1));
  std::optional<ChangeHash> previous;
  for (std::uint64_t i = 0; i < 10'000; ++i) {
    AuthoredOp op;
    op.key = std::string("title");
    op.action = 1;
    op.val = ScalarValue::str("note " + std::to_string(i));
    std::vector<ChangeHash> deps;
    if (previous) deps.push_back(*previous);
    const std::vector<AuthoredOp> ops{op};
    // Each change holds a single op, so sequence number and first op both advance by one: change 0
    // has 1 and 1, change 1 has 2 and 2.
    auto c = *encode_change_chunk(ChangeMeta{me, i + 1, i + 1, 0, {}, deps, {}}, ops);
    // The next change depends on this hash, so the chunks have to be encoded one after another.
    previous = c.hash();
    bytes.insert(bytes.end(), c.bytes().begin(), c.bytes().end());
  }
  // The graph is empty and const, so every pass loads against the same state, with none of the
  // changes known beforehand.
  const ChangeGraph graph;
  for (auto _ : state) {
    auto r = load_changes(parse::Input(bytes), TextEncoding::UnicodeCodePoint, graph);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LoadChanges)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plait::storage
