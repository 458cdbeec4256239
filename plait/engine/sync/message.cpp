/*
 * Turns a sync message into bytes and back. Both directions follow one order: version byte, heads,
 * need, the have entries with their filters, the changes, then an optional capability list. decode
 * works through a Reader, whose input moves on with each successful read, and returns at the first
 * failure, so its caller gets a whole message or an error.
 */
#include "plait/engine/sync/message.h"

#include <algorithm>

#include "plait/engine/storage/stored_lists.h"

namespace plait::sync {

namespace {

using Err = ReadMessageError;


void write_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> b) {
  write_uleb128(out, b.size());
  out.insert(out.end(), b.begin(), b.end());
}

// T appears in the parameter in a form that names only E, so callers must spell it out; E is
// deduced.
template <class T, class E>
Err failure(const parse::Failure<E>& f) {
  if (f.is_incomplete()) return Err::not_enough_input();
  return Err::parse_error(std::string(leb128::to_string(f.err())));
}

// Reads in sequence; the first failure sticks.
struct Reader {
  parse::Input in;
  std::optional<Err> error;

  // Returns nothing only after setting error, as do hashes and bytes, so decode may dereference
  // r.error without testing it.
  std::optional<std::uint64_t> count() {
    auto r = leb128_u64(in);
    if (!r) {
      error = failure<std::uint64_t>(r.error());
      return std::nullopt;
    }
    in = r->rest;
    return r->value;
  }
  std::optional<std::vector<ChangeHash>> hashes() {
    auto r = storage::parse_change_hashes(in);
    if (!r) {
      error = failure<std::vector<ChangeHash>>(r.error());
      return std::nullopt;
    }
    in = r->rest;
    return std::move(r->value);
  }
  std::optional<std::span<const std::uint8_t>> bytes() {
    auto n = count();
    if (!n) return std::nullopt;
    if (in.remaining() < *n) {
      error = Err::not_enough_input();
      return std::nullopt;
    }
    // A view into the message's own bytes, not a copy; decode copies or parses it before
    // returning.
    const auto out = in.bytes().first(static_cast<std::size_t>(*n));
    in = in.skip(out.size());
    return out;
  }
};

}  // namespace

std::vector<std::uint8_t> Message::encode() const {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(version)};
  storage::write_change_hashes(out, heads);
  storage::write_change_hashes(out, need);
  write_uleb128(out, have.size());
  for (const auto& h : have) {
    storage::write_change_hashes(out, h.last_sync);
    // The length prefix lets an empty filter, which has no bytes, travel as a single zero.
    write_bytes(out, h.bloom.to_bytes());
  }
  write_uleb128(out, changes.size());
  for (const auto& c : changes) write_bytes(out, c);
  // No flag marks this list; the decoder knows it by bytes remaining after the changes. A present
  // but empty list still writes its zero count and so comes back present.
  if (supported_capabilities) {
    write_uleb128(out, supported_capabilities->size());
    for (const auto& c : *supported_capabilities) out.push_back(c.code);
  }
  return out;
}

strata::expected<Message, ReadMessageError> Message::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return strata::unexpected(Err::not_enough_input());
  Message m;
  if (bytes[0] == 0x42) m.version = MessageVersion::V1;
  else if (bytes[0] == 0x43) m.version = MessageVersion::V2;
  else return strata::unexpected(Err::wrong_type(bytes[0]));
  Reader r{parse::Input(bytes).skip(1), std::nullopt};
  auto heads = r.hashes();
  if (!heads) return strata::unexpected(*r.error);
  m.heads = std::move(*heads);
  auto need = r.hashes();
  if (!need) return strata::unexpected(*r.error);
  m.need = std::move(*need);
  auto haves = r.count();
  if (!haves) return strata::unexpected(*r.error);
  for (std::uint64_t i = 0; i < *haves; ++i) {
    Have h;
    auto last = r.hashes();
    if (!last) return strata::unexpected(*r.error);
    h.last_sync = std::move(*last);
    auto filter_bytes = r.bytes();
    if (!filter_bytes) return strata::unexpected(*r.error);
    // The reader has already moved past the filter's whole length, so spare bytes behind its bits
    // do not disturb the next field.
    auto filter = BloomFilter::parse(parse::Input(*filter_bytes));
    if (!filter) return strata::unexpected(failure<BloomFilter>(filter.error()));
    h.bloom = std::move(filter->value);
    m.have.push_back(std::move(h));
  }
  auto changes = r.count();
  if (!changes) return strata::unexpected(*r.error);
  for (std::uint64_t i = 0; i < *changes; ++i) {
    auto c = r.bytes();
    if (!c) return strata::unexpected(*r.error);
    m.changes.emplace_back(c->begin(), c->end());
  }
  if (!r.in.empty()) {
    auto n = r.count();
    if (!n) return strata::unexpected(*r.error);
    // The loop below indexes the bytes directly, so the count must be checked first.
    if (r.in.remaining() < *n) return strata::unexpected(Err::not_enough_input());
    std::vector<Capability> caps;
    // One byte per capability, kept whatever its value.
    for (std::uint64_t i = 0; i < *n; ++i) caps.push_back(Capability{r.in.bytes()[i]});
    m.supported_capabilities = std::move(caps);
  }
  return m;
}

}  // namespace plait::sync
