/*
 * Each reader takes one item per column and combines the values and nulls into a key, an object id
 * or a list of op ids. The key and object id readers take from every column before judging the
 * combination, which keeps the columns on the same row. The ahead methods only inspect the runs
 * the decoders already hold and answer a count; the matching pass method then takes at most that
 * many rows, and next() continues behind them. A decoding failure, a forbidden null or a value out
 * of range ends the call with an error naming the column.
 */
#include "plait/engine/columnar/column_ranges.h"

#include "plait/engine/storage/row_budget.h"

#include <algorithm>

namespace plait {

namespace {

std::span<const std::uint8_t> slice(std::span<const std::uint8_t> data, storage::ByteRange r) {
  // A range that starts beyond the data gives an empty span, which then reads as an ended column;
  // one that only reaches too far is cut at the end of the data.
  if (r.start >= data.size() || r.empty()) return {};
  return data.subspan(r.start, std::min(r.len(), data.size() - r.start));
}

// One item of a column, ended columns reading as null.
template <class Dec>
auto item(Dec& d, const char* column)
    -> strata::expected<std::optional<typename decltype(d.next())::value_type::value_type::value_type>,
                        DecodeColumnError> {
  auto r = d.next();
  if (!r) return strata::unexpected(DecodeColumnError::decode_raw(column, r.error()));
  // The end of the column and a stored null both come out as nullopt here. A caller that must tell
  // them apart has to ask the decoder itself, as OpIdListIter::next does for num.
  if (!*r) return std::nullopt;
  return **r;
}

constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;

strata::expected<std::uint32_t, DecodeColumnError> actor_index(std::uint64_t v) {
  // Checked before narrowing: 4294967296 would otherwise become actor 0.
  if (v > kMax32)
    return strata::unexpected(DecodeColumnError::invalid_value("actor", "actor index out of range"));
  return static_cast<std::uint32_t>(v);
}

strata::expected<std::uint32_t, DecodeColumnError> counter_value(std::int64_t v) {
  // The sign is tested first, so that the cast to unsigned below compares the true value.
  if (v < 0)
    return strata::unexpected(
        DecodeColumnError::invalid_value("counter", "negative value for counter"));
  if (static_cast<std::uint64_t>(v) > kMax32)
    return strata::unexpected(DecodeColumnError::invalid_value("counter", "counter out of range"));
  return static_cast<std::uint32_t>(v);
}

}  // namespace

namespace column_range {

KeyIter::KeyIter(std::span<const std::uint8_t> data, storage::ByteRange actor,
                 storage::ByteRange counter, storage::ByteRange string)
    : actor_(slice(data, actor)), counter_(slice(data, counter)), string_(slice(data, string)) {}

ColumnNext<StoredKey> KeyIter::next() {
  auto actor = item(actor_, "actor");
  if (!actor) return strata::unexpected(actor.error());
  auto counter = item(counter_, "counter");
  if (!counter) return strata::unexpected(counter.error());
  auto string = item(string_, "string");
  if (!string) return strata::unexpected(string.error());
  const auto& a = *actor;
  const auto& c = *counter;
  const auto& s = *string;
  // A string makes a map key, and then both id columns must be null; the error names the column
  // that is missing from the half-stored id.
  if (s) {
    if (a && c) return strata::unexpected(DecodeColumnError::invalid_value("key", "too many values"));
    if (a) return strata::unexpected(DecodeColumnError::unexpected_null("counter"));
    if (c) return strata::unexpected(DecodeColumnError::unexpected_null("actor"));
    return std::optional<StoredKey>(std::string(*s));
  }
  if (a && c) {
    auto idx = actor_index(*a);
    if (!idx) return strata::unexpected(idx.error());
    auto ctr = counter_value(*c);
    if (!ctr) return strata::unexpected(ctr.error());
    if (*ctr == 0) {
      // Only the head has counter 0, and it is stored with actor 0 or none.
      if (*idx != 0)
        return strata::unexpected(
            DecodeColumnError::invalid_value("counter", "element id with counter 0"));
      return std::optional<StoredKey>(ElemId::head());
    }
    return std::optional<StoredKey>(ElemId{OpId{*ctr, *idx}});
  }
  if (c) {
    if (*c == 0) return std::optional<StoredKey>(ElemId::head());
    return strata::unexpected(DecodeColumnError::unexpected_null("actor"));
  }
  if (a) return strata::unexpected(DecodeColumnError::unexpected_null("counter"));
  // Three nulls end the keys, whether the columns have run out or hold nulls on this row.
  return std::optional<StoredKey>();
}

namespace {

// How many of the next items of d (at most max) repeat value, answered without decoding.
template <class Dec, class T>
std::uint64_t repeats_of(const Dec& d, const T& value, std::uint64_t max) {
  // Three things must hold: a run is being read, its value is not null, and it equals value.
  const auto* r = d.repeating();
  return r && *r && **r == value ? std::min(max, d.repeats_left()) : 0;
}

// How many of the next items of d (at most max) are null: an ended column is null throughout.
template <class Dec>
std::uint64_t nulls_of(const Dec& d, std::uint64_t max) {
  if (d.done()) return max;
  const auto* r = d.repeating();
  return r && !*r ? std::min(max, d.repeats_left()) : 0;
}

template <class Dec>
void pass_nulls(Dec& d, std::uint64_t n) {
  // nulls_of answers max for an ended column, which has no run left to take from.
  if (!d.done()) d.pass_repeated(n);
}

}  // namespace

// The counter column stores differences, so a chain is a run of difference 1 that starts right
// after the last value. With 7 read last, counter 8, five differences of 1 left, three repeats of
// the actor left and the string column ended, the answer is 3: counters 8, 9 and 10. Counter 0 is
// refused because next() reads it as the head.
std::uint64_t KeyIter::chain_ahead(std::uint32_t actor, std::uint32_t counter, std::uint64_t max) const {
  if (counter == 0 || counter_.last() + 1 != static_cast<std::int64_t>(counter)) return 0;
  max = repeats_of(actor_, std::uint64_t{actor}, max);
  max = repeats_of(counter_, std::int64_t{1}, max);
  // Every counter of the chain stays a 32-bit counter.
  max = std::min<std::uint64_t>(max, kMax32 - counter + 1);
  return nulls_of(string_, max);
}

void KeyIter::pass_chain(std::uint64_t n) {
  // With n 0 there may be no run at hand, and the delta decoder reads the repeated difference even
  // for a count of 0.
  if (n == 0) return;
  actor_.pass_repeated(n);
  counter_.pass_repeated(n);
  pass_nulls(string_, n);
}

ObjIdIter::ObjIdIter(std::span<const std::uint8_t> data, storage::ByteRange actor,
                     storage::ByteRange counter)
    : actor_(slice(data, actor)), counter_(slice(data, counter)) {}

strata::expected<ObjId, DecodeColumnError> ObjIdIter::next() {
  auto actor = item(actor_, "actor");
  if (!actor) return strata::unexpected(actor.error());
  auto counter = item(counter_, "counter");
  if (!counter) return strata::unexpected(counter.error());
  const auto& a = *actor;
  const auto& c = *counter;
  if (a && c) {
    auto idx = actor_index(*a);
    if (!idx) return strata::unexpected(idx.error());
    if (*c > kMax32)
      return strata::unexpected(DecodeColumnError::invalid_value("counter", "counter out of range"));
    // Counter 0 is the root whatever the actor, unlike in a key, where only actor 0 may go with
    // it.
    if (*c == 0) return ObjId::root();
    return ObjId{OpId{static_cast<std::uint32_t>(*c), *idx}};
  }
  // Ended columns arrive here as two nulls, so rows past the end read as the root.
  if (!a && (!c || *c == 0)) return ObjId::root();
  if (a) return strata::unexpected(DecodeColumnError::unexpected_null("counter"));
  return strata::unexpected(DecodeColumnError::unexpected_null("actor"));
}

std::uint64_t ObjIdIter::repeats_ahead(const ObjId& obj, std::uint64_t max) const {
  // The root has several stored forms (nulls, or counter 0 with or without an actor), which one
  // comparison of runs would not cover; it is left to next().
  if (obj.is_root()) return 0;
  // The first answer caps the second: 5 repeats of the actor and 3 of the counter give 3.
  max = repeats_of(actor_, std::uint64_t{obj.id.actor}, max);
  return repeats_of(counter_, std::uint64_t{obj.id.counter}, max);
}

void ObjIdIter::pass_repeated(std::uint64_t n) {
  if (n == 0) return;
  actor_.pass_repeated(n);
  counter_.pass_repeated(n);
}

}  // namespace column_range

// An empty list takes nothing from the actor and counter columns, so the run of zeros in num alone
// decides, and pass_empty moves num alone.
std::uint64_t OpIdListIter::empty_ahead(std::uint64_t max) const {
  return column_range::repeats_of(num_, std::uint64_t{0}, max);
}

void OpIdListIter::pass_empty(std::uint64_t n) {
  if (n > 0) num_.pass_repeated(n);
}

OpIdListIter::OpIdListIter(std::span<const std::uint8_t> data, storage::ByteRange num,
                           storage::ByteRange actor, storage::ByteRange counter)
    : num_(slice(data, num)),
      actor_(slice(data, actor)),
      counter_(slice(data, counter)),
      max_items_(storage::RowBudget::for_chunk(data.size()).left()) {}

column_range::ColumnNext<std::vector<OpId>> OpIdListIter::next() {
  auto num = num_.next();
  if (!num) return strata::unexpected(DecodeColumnError::decode_raw("num", num.error()));
  // Only the end of num ends the lists; a stored null is an error.
  if (!*num) return std::nullopt;
  if (!**num) return strata::unexpected(DecodeColumnError::unexpected_null("num"));
  const std::uint64_t n = ***num;
  // Runs let the item columns repeat one id without end; a list is bounded by the bytes.
  if (n > max_items_) return strata::unexpected(DecodeColumnError::invalid_value("num", "more items than the bytes can hold"));
  std::vector<OpId> ids;
  // The stored count reserves room for 100 ids at most; a longer list grows as its items are
  // really decoded.
  ids.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 100)));
  // An item column that ends before n items reads as null, so the list fails instead of coming out
  // short.
  for (std::uint64_t i = 0; i < n; ++i) {
    auto actor = item(actor_, "actor");
    if (!actor) return strata::unexpected(actor.error());
    auto counter = item(counter_, "counter");
    if (!counter) return strata::unexpected(counter.error());
    if (!*actor) return strata::unexpected(DecodeColumnError::unexpected_null("actor"));
    if (!*counter) return strata::unexpected(DecodeColumnError::unexpected_null("counter"));
    auto ctr = counter_value(**counter);
    if (!ctr) return strata::unexpected(ctr.error());
    auto idx = actor_index(**actor);
    if (!idx) return strata::unexpected(idx.error());
    ids.push_back(OpId{*ctr, *idx});
  }
  return std::optional<std::vector<OpId>>(std::move(ids));
}

}  // namespace plait
