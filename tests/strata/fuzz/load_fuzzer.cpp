// Loads arbitrary bytes as a column of one kind. A load either fails with a PackError or gives
// slabs that decode to exactly the column's items, splice, and save and load again unchanged.
// Nothing here may expand a run item by item unless the column is small, so that a forged
// count cannot make the harness itself allocate.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "strata/action.h"
#include "strata/cursor.h"
#include "strata/value_meta.h"

using namespace strata;

namespace {

// This is 65536 items, and a column of exactly that length is still expanded.
constexpr std::uint64_t kExpandLimit = 1 << 16;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

// Expands a slab into its items. Outside delta columns a run repeats one value, so it is inserted
// count times at once.
template <class C>
std::vector<std::optional<typename C::Value>> decode(const Slab& s) {
  std::vector<std::optional<typename C::Value>> out;
  if constexpr (C::kKind == CursorKind::Delta) {
    // Delta items build on what came before them, so the cursor starts from the slab's own state
    // and not from a default one.
    C c = C::at_start(s);
    while (auto r = ColumnCursor<C>::next_run(c, s.bytes())) {
      // Items within a delta run can differ from each other, so they are taken one by one until
      // the run yields nothing.
      Run<std::int64_t> run = *r;
      while (auto v = c.take_n(run, 1)) out.push_back(*v);
    }
  } else {
    C c;
    while (auto r = ColumnCursor<C>::next_run(c, s.bytes())) out.insert(out.end(), r->count, r->value);
  }
  return out;
}

// The load step is passed in as a callable because the actor column needs an extra argument. The
// cheap sum over slab lengths comes first, then the size limit, and only then the checks that
// expand items.
template <class C, class Load>
void check_column(Bytes data, Load load) {
  auto col = load(data);
  if (!col) return;
  std::uint64_t total = 0;
  for (auto& s : col->slabs) total += s.len();
  require(total == col->len);
  if (col->len > kExpandLimit) return;

  std::vector<std::optional<typename C::Value>> items;
  for (auto& s : col->slabs) {
    auto part = decode<C>(s);
    require(part.size() == s.len());
    items.insert(items.end(), part.begin(), part.end());
  }

  // Saving what was loaded and loading it again gives the same items.
  Encoder<C> e(true);
  // Appending item by item makes the encoder form the runs anew, so the saved bytes may differ
  // from the input. That is why items are compared and not bytes.
  for (auto& v : items) e.append(v);
  ByteVec saved;
  std::move(e).save_to(saved);
  auto again = load(Bytes(saved));
  require(again.has_value());
  std::vector<std::optional<typename C::Value>> reloaded;
  for (auto& s : again->slabs) {
    auto part = decode<C>(s);
    reloaded.insert(reloaded.end(), part.begin(), part.end());
  }
  require(reloaded == items);

  // A splice into the first slab keeps every other item.
  const Slab& first = col->slabs[0];
  const std::size_t index = first.len() / 2;
  // An empty slab has nothing to delete. With 5 items, index is 2 and the third item goes; with 1
  // item, index is 0 and that item goes.
  const std::size_t del = first.len() - index > 0 ? 1 : 0;
  std::vector<std::optional<typename C::Value>> values;
  // The inserted values come from the column itself, plus a null. An empty column inserts nothing,
  // since front and back need an item.
  if (!items.empty()) values = {items.front(), items.back(), std::nullopt};
  auto out = ColumnCursor<C>::splice(first, index, del, values);
  std::vector<std::optional<typename C::Value>> got;
  for (auto& s : out.slabs) {
    auto part = decode<C>(s);
    got.insert(got.end(), part.begin(), part.end());
  }
  auto want = decode<C>(first);
  want.erase(want.begin() + index, want.begin() + index + del);
  // Boolean columns store a null as false. The expected values are changed only after the splice,
  // so that the splice itself still receives the null.
  if constexpr (C::kKind == CursorKind::Boolean) {
    for (auto& v : values) v = v.value_or(false);
  }
  want.insert(want.begin() + index, values.begin(), values.end());
  require(got == want);
}

// Only the raw build calls this, hence the attribute. There is no failed load to handle.
[[maybe_unused]] void check_raw(Bytes data) {
  auto col = ColumnCursor<RawCursor>::load(data);
  // Hands out the slabs in order and then null, as the source the reader pulls from.
  struct Slabs {
    const std::vector<Slab>* slabs;
    std::size_t i = 0;
    const Slab* next() { return i < slabs->size() ? &(*slabs)[i++] : nullptr; }
  };
  RawReader reader(Slabs{&col.slabs});
  std::size_t read = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // The input chooses its own read sizes, from 0 to 7 bytes. The first refused read ends the
    // loop, and read advances by what was really returned, so the comparison stays aligned with
    // the input.
    auto r = reader.read_next(data[i] % 8);
    if (!r) break;
    for (std::size_t k = 0; k < r->size(); ++k) require((*r)[k] == data[read + k]);
    read += r->size();
  }
  ByteVec value(data.begin(), data.begin() + data.size() / 2);
  // Inserts the first half of the input a third of the way in. The result is not compared with a
  // model; this exercises the splice and the recomputation of bounds.
  auto out = ColumnCursor<RawCursor>::splice(col.slabs[0], data.size() / 3, data.empty() ? 0 : 1,
                                             std::vector<std::optional<Bytes>>{Bytes(value)});
  ColumnCursor<RawCursor>::recompute_min_max(out.slabs);
}

}  // namespace

// The column kind is fixed at compile time by a FUZZ_KIND_ macro, so the whole input, first byte
// included, is column data.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
#if defined(FUZZ_KIND_unsigned)
  using C = RleCursor<64, std::uint64_t>;
  check_column<C>(in, [](Bytes b) { return ColumnCursor<C>::load(b); });
#elif defined(FUZZ_KIND_text)
  using C = RleCursor<128, std::string_view>;
  check_column<C>(in, [](Bytes b) { return ColumnCursor<C>::load(b); });
#elif defined(FUZZ_KIND_actor)
  using C = RleCursor<64, ActorIdx>;
  check_column<C>(in, [](Bytes b) { return ColumnCursor<C>::load(b, 5); });
#elif defined(FUZZ_KIND_action)
  using C = RleCursor<64, Action>;
  check_column<C>(in, [](Bytes b) { return ColumnCursor<C>::load(b); });
#elif defined(FUZZ_KIND_meta)
  using C = RleCursor<64, ValueMeta>;
  check_column<C>(in, [](Bytes b) { return ColumnCursor<C>::load(b); });
#elif defined(FUZZ_KIND_delta)
  using C = DeltaCursor;
  check_column<C>(in, [](Bytes b) { return ColumnCursor<C>::load(b); });
#elif defined(FUZZ_KIND_boolean)
  using C = BooleanCursor;
  check_column<C>(in, [](Bytes b) { return ColumnCursor<C>::load(b); });
#elif defined(FUZZ_KIND_raw)
  check_raw(in);
#endif
  return 0;
}
