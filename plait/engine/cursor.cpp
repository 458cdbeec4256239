/*
 * Turns cursors into text and bytes and reads both forms back. Start and End are fixed tokens in
 * either form, while an op cursor carries its counter, its actor and a side. Both byte layouts
 * share one reader for actor and counter, and differ only in the prefix and in where the side
 * comes from. A parse either yields a whole Cursor or the one format error; no partial result gets
 * out.
 */
#include "plait/engine/cursor.h"

#include <optional>

#include "plait/engine/storage/leb128.h"

namespace plait::cursor {

std::string OpCursor::to_string() const {
  // Only Before is marked, so text with no sign reads back as After: counter 7 gives "-7@" plus
  // the actor's hex for Before and "7@" plus the hex for After.
  return (move_cursor == MoveCursor::Before ? "-" : "") + std::to_string(ctr) + "@" +
         actor.to_hex_string();
}

std::string Cursor::to_string() const {
  if (is_start()) return "s";
  if (is_end()) return "e";
  return op()->to_string();
}

std::vector<std::uint8_t> Cursor::to_bytes() const {
  if (is_start()) return {0x01, 0x01};
  if (is_end()) return {0x01, 0x02};
  const OpCursor& c = *op();
  std::vector<std::uint8_t> out{0x01, 0x03};
  write_uleb128(out, c.actor.size());
  out.insert(out.end(), c.actor.to_bytes().begin(), c.actor.to_bytes().end());
  write_uleb128(out, c.ctr);
  out.push_back(c.move_cursor == MoveCursor::Before ? 0x01 : 0x02);
  return out;
}

namespace {

strata::unexpected<PlaitError> invalid() { return strata::unexpected(PlaitError::invalid_cursor_format()); }

// Actor length, actor bytes and counter; the input after them.
std::optional<std::pair<OpCursor, parse::Input>> actor_and_counter(parse::Input in) {
  auto len = leb128_u64(in);
  // The length is checked against what remains before it is narrowed or used, so first(n) and
  // skip(n) stay inside the input.
  if (!len || len->rest.remaining() < len->value) return std::nullopt;
  const auto n = static_cast<std::size_t>(len->value);
  OpCursor c;
  c.actor = ActorId(len->rest.bytes().first(n));
  auto ctr = leb128_u64(len->rest.skip(n));
  if (!ctr) return std::nullopt;
  c.ctr = ctr->value;
  return std::pair{std::move(c), ctr->rest};
}

}  // namespace

strata::expected<Cursor, PlaitError> Cursor::try_from(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return invalid();
  const parse::Input in(bytes);
  if (bytes[0] == 0x00) {
    auto r = actor_and_counter(in.skip(1));
    if (!r) return invalid();
    // This layout stores no side, so After is set here. Writing such a cursor again gives the
    // newer layout: 00 02 ab cd 07 becomes 01 03 02 ab cd 07 02.
    r->first.move_cursor = MoveCursor::After;
    return Cursor(std::move(r->first));
  }
  if (bytes[0] != 0x01 || bytes.size() < 2) return invalid();
  if (bytes[1] == 0x01) return Cursor(Start{});
  if (bytes[1] == 0x02) return Cursor(End{});
  if (bytes[1] != 0x03) return invalid();
  auto r = actor_and_counter(in.skip(2));
  if (!r || r->second.empty()) return invalid();
  const std::uint8_t move = r->second.bytes()[0];
  if (move != 0x01 && move != 0x02) return invalid();
  r->first.move_cursor = move == 0x01 ? MoveCursor::Before : MoveCursor::After;
  return Cursor(std::move(r->first));
}

strata::expected<Cursor, PlaitError> Cursor::try_from(std::string_view text) {
  if (text.empty() || static_cast<unsigned char>(text[0]) >= 0x80) return invalid();
  if (text.size() == 1) {
    if (text == "s") return Cursor(Start{});
    if (text == "e") return Cursor(End{});
    return invalid();
  }
  OpCursor c;
  if (text[0] == '-') {
    c.move_cursor = MoveCursor::Before;
    text.remove_prefix(1);
  }
  const auto at = text.find('@');
  if (at == std::string_view::npos) return invalid();
  std::string_view number = text.substr(0, at);
  if (!number.empty() && number[0] == '+') number.remove_prefix(1);
  if (number.empty()) return invalid();
  std::uint64_t ctr = 0;
  for (char ch : number) {
    if (ch < '0' || ch > '9') return invalid();
    const std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. With 1844674407370955161
    // read so far, a next digit 5 gives exactly UINT64_MAX and passes; a 6 is refused.
    if (ctr > (UINT64_MAX - digit) / 10) return invalid();
    ctr = ctr * 10 + digit;
  }
  c.ctr = ctr;
  auto actor = ActorId::from_hex(text.substr(at + 1));
  if (!actor) return invalid();
  c.actor = std::move(*actor);
  return Cursor(std::move(c));
}

}  // namespace plait::cursor
