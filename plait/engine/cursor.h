#pragma once
// A cursor: a position in a list or text that stays put while others edit, naming the op that
// inserted an element. Text form "s", "e", "[-]ctr@actorhex"; byte form version 1 (the older
// form without a move byte is still read).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plait/engine/actor_id.h"
#include "plait/engine/error.h"

namespace plait::cursor {

enum class MoveCursor : std::uint8_t { Before, After };

struct OpCursor {
  std::uint64_t ctr = 0;
  ActorId actor;
  MoveCursor move_cursor = MoveCursor::After;
  std::string to_string() const;
  friend bool operator==(const OpCursor&, const OpCursor&) = default;
};

struct Start {
  friend bool operator==(const Start&, const Start&) = default;
};
struct End {
  friend bool operator==(const End&, const End&) = default;
};

class Cursor {
 public:
  Cursor(Start s) : v_(s) {}
  Cursor(End e) : v_(e) {}
  Cursor(OpCursor op) : v_(std::move(op)) {}

  std::vector<std::uint8_t> to_bytes() const;
  std::string to_string() const;
  // Every failure is "cursor format is invalid".
  static strata::expected<Cursor, PlaitError> try_from(std::span<const std::uint8_t> bytes);
  static strata::expected<Cursor, PlaitError> try_from(std::string_view text);

  bool is_start() const { return v_.index() == 0; }
  bool is_end() const { return v_.index() == 1; }
  const OpCursor* op() const { return std::get_if<OpCursor>(&v_); }
  friend bool operator==(const Cursor&, const Cursor&) = default;

 private:
  std::variant<Start, End, OpCursor> v_;
};

}  // namespace plait::cursor
