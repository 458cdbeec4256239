// libFuzzer target: stored bytes of any column kind (the first input byte picks the kind) go
// through ColumnData::load; a column that loads is walked by runs, read at scattered
// positions, spliced, saved and loaded again, and must agree with itself throughout. Bad bytes
// must come back as an error: no crash, no hang, no allocation in proportion to a forged count.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "strata/column_data.h"

namespace strata {
namespace {

// Prints the failed condition as text and aborts, so libFuzzer records the input. Unlike assert it
// still checks when NDEBUG is defined, and the do-while wrapper makes it one statement after an
// if.
#define require(ok)                                                          \
  do {                                                                       \
    if (!(ok)) {                                                             \
      std::fprintf(stderr, "column fuzzer: %s (line %d)\n", #ok, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (false)

// Turns the different load signatures into one optional, so that exercise can treat all column
// kinds alike. The range reaches only unsigned 64-bit and delta columns.
template <class C>
auto load(Bytes in, LoadRange range = LoadRange::Counter) {
  if constexpr (C::kKind == CursorKind::Raw) {
    // Raw bytes are taken as they are, so this branch has no failure to report and the optional is
    // always filled.
    return std::optional<ColumnData<C>>(ColumnData<C>::from_bytes(in));
  } else {
    std::optional<ColumnData<C>> out;
    auto loaded = [&] {
      if constexpr (std::is_same_v<typename C::Value, ActorIdx>) {
        return ColumnData<C>::load(in, 1000);
      } else if constexpr (std::is_same_v<typename C::Value, std::uint64_t> ||
                           C::kKind == CursorKind::Delta) {
        return ColumnData<C>::load(in, range);
      } else {
        (void)range;
        return ColumnData<C>::load(in);
      }
    }();
    // The error value is dropped here: callers only learn whether the load succeeded.
    if (loaded) out.emplace(std::move(*loaded));
    return out;
  }
}

// Gives one fixed non-null item of the column's value type for the splices. The text and byte
// samples view string literals, which outlive the column, and the two bytes of "ab" explain the
// raw length arithmetic in exercise.
template <class C>
auto sample_value() {
  using V = typename C::Value;
  if constexpr (std::is_same_v<V, std::uint64_t>) return std::optional<V>(7);
  else if constexpr (std::is_same_v<V, std::string_view>) return std::optional<V>("x");
  else if constexpr (std::is_same_v<V, ActorIdx>) return std::optional<V>(ActorIdx{3});
  else if constexpr (std::is_same_v<V, Action>) return std::optional<V>(Action::Set);
  else if constexpr (std::is_same_v<V, ValueMeta>) return std::optional<V>(ValueMeta{0x26});
  else if constexpr (std::is_same_v<V, std::int64_t>) return std::optional<V>(-5);
  else if constexpr (std::is_same_v<V, bool>) return std::optional<V>(true);
  else return std::optional<V>(Bytes(reinterpret_cast<const std::uint8_t*>("ab"), 2));
}

// Two positions past the end count as equal, and so do two nulls. For raw columns only the first
// byte at the position is compared.
template <class C>
bool same_item(const ColumnData<C>& a, const ColumnData<C>& b, std::uint64_t at) {
  auto x = a.get(at);
  auto y = b.get(at);
  if (x.has_value() != y.has_value()) return false;
  if (!x) return true;
  if constexpr (C::kKind == CursorKind::Raw) {
    return x->has_value() == y->has_value() && (!x->has_value() || (**x)[0] == (**y)[0]);
  } else {
    return *x == *y;
  }
}

// A delta column's searches give the positions a scan of its items gives.
template <class C>
void check_searches(const ColumnData<C>& column) {
  std::vector<std::optional<std::int64_t>> items;
  auto it = column.iter();
  while (auto item = it.next()) items.push_back(*item);
  auto positions = [](auto search) {
    std::vector<std::uint64_t> out;
    while (auto at = search.next()) out.push_back(*at);
    return out;
  };
  // The middle item guarantees at least one probe that hits when the column is not empty. It may
  // repeat an earlier probe or be null, which does no harm.
  std::vector<std::optional<std::int64_t>> probes{std::nullopt, 0, 1, -1};
  if (!items.empty()) probes.push_back(items[items.size() / 2]);
  for (const auto& p : probes) {
    std::vector<std::uint64_t> want;
    for (std::uint64_t i = 0; i < items.size(); ++i) if (items[i] == p) want.push_back(i);
    require(positions(column.find_by_value(p)) == want);
    // A null has no range, and the end *p + 5 must not overflow a signed 64-bit integer. INT64_MAX
    // - 5 is the largest start that passes.
    if (!p || *p > INT64_MAX - 5) continue;
    want.clear();
    for (std::uint64_t i = 0; i < items.size(); ++i) {
      // The range is half open: the probe -1 expects items from -1 to 3 and not 4.
      if (items[i] && *items[i] >= *p && *items[i] < *p + 5) want.push_back(i);
    }
    require(positions(column.find_by_range(*p, *p + 5)) == want);
  }
}

template <class C>
void exercise(Bytes in, LoadRange range = LoadRange::Counter) {
  auto column = load<C>(in, range);
  if (!column) return;
  const std::uint64_t len = column->len();
  if constexpr (C::kKind == CursorKind::Delta) {
    // The search check expands the column into a vector and rescans it for each probe, so long
    // columns skip it.
    if (len <= 4096) check_searches(*column);
  }

  std::uint64_t total = 0;
  // Adds whole run counts, so a run that claims billions of items costs a single step.
  auto runs = column->iter();
  while (auto run = runs.next_run()) total += run->count;
  require(total == len);

  auto copy = load<C>(column->to_bytes(), range);
  require(copy.has_value() && copy->len() == len);
  std::uint64_t probe = len / 2;
  for (int k = 0; k < 12 && len > 0; ++k) {
    // A linear congruential step scatters the positions, yet depends on nothing but the length, so
    // a failing input fails again. Reducing by len keeps the position in range, and the loop
    // condition keeps len from being zero.
    probe = (probe * 6364136223846793005ull + 1442695040888963407ull) % len;
    require(same_item(*column, *copy, probe));
    require(same_item(*column, *copy, len - 1));
  }

  // Edit the loaded column: an insertion in the middle and at both ends, and a replacement.
  // (A stored column may claim up to 2^64 - 1 items; edits that would pass that are left out.)
  if (len > (std::uint64_t{1} << 62)) return;
  std::vector<decltype(sample_value<C>())> one{sample_value<C>()};
  // Raw columns count bytes, so the sample adds two. In the other kinds it is one item.
  const std::uint64_t inserted = C::kKind == CursorKind::Raw ? 2 : 1;
  column->splice(len / 2, 0, one);
  column->splice(0, 0, one);
  // The length is read again because the two splices before have already moved the end.
  column->splice(column->len(), 0, one);
  if (column->len() > 0) column->splice(0, 1, one);
  // The replacement removes one and adds the sample, so it grows only raw columns. A raw column
  // ends at len + 3 * 2 + 1 = len + 7, the others at len + 3.
  require(column->len() == len + 3 * inserted + (inserted - 1));
  auto edited = load<C>(column->to_bytes(), range);
  if constexpr (std::is_same_v<typename C::Value, std::uint64_t>) {
    require(edited.has_value());
  }
  if (range == LoadRange::Any64) require(edited.has_value());
  // Other kinds may refuse the edited bytes under the default range, but if they load, the length
  // must match.
  if (edited) require(edited->len() == column->len());
}

}  // namespace
}  // namespace strata

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace strata;
  if (size == 0) return 0;
  const Bytes in(data + 1, size - 1);
  // Selector 7 falls to the raw default, while 8 and 9 repeat the delta and unsigned kinds with
  // the wider range. A first byte of 28 gives 8, a delta column under Any64. An input of one byte
  // tests an empty column.
  switch (data[0] % 10) {
    case 0: exercise<RleCursor<64, std::uint64_t>>(in); break;
    case 1: exercise<RleCursor<128, std::string_view>>(in); break;
    case 2: exercise<RleCursor<64, ActorIdx>>(in); break;
    case 3: exercise<RleCursor<64, Action>>(in); break;
    case 4: exercise<RleCursor<64, ValueMeta>>(in); break;
    case 5: exercise<DeltaCursorInternal<64>>(in); break;
    case 6: exercise<BooleanCursorInternal<64>>(in); break;
    case 8: exercise<DeltaCursorInternal<64>>(in, LoadRange::Any64); break;
    case 9: exercise<RleCursor<64, std::uint64_t>>(in, LoadRange::Any64); break;
    default: exercise<RawCursorInternal<4096>>(in); break;
  }
  return 0;
}
