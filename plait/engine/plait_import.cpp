// Object ids from their text form.
#include <charconv>
#include <limits>

#include "plait/engine/plait.h"

namespace plait {

namespace {

// An unsigned decimal with an optional leading "+"; nothing else.
std::optional<std::uint64_t> parse_counter(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

strata::expected<ExId, PlaitError> Plait::import_obj(std::string_view text) const {
  const std::string whole(text);
  if (text == "_root") return ExId();
  const auto at = text.find('@');
  if (at == std::string_view::npos || at == 0) return strata::unexpected(PlaitError::invalid_obj_id_format(whole));
  auto counter = parse_counter(text.substr(0, at));
  if (!counter) return strata::unexpected(PlaitError::invalid_obj_id_format(whole));
  // Odd digit counts, non-hex characters and a second "@" all fail here.
  auto actor = ActorId::from_hex(text.substr(at + 1));
  if (!actor) return strata::unexpected(PlaitError::invalid_obj_id_format(whole));
  auto idx = find_actor(*actor);
  if (!idx) return strata::unexpected(PlaitError::invalid_obj_id(whole));
  return ExId(*counter, std::move(*actor), *idx);
}

strata::expected<std::pair<ExId, ObjType>, PlaitError> Plait::import(std::string_view text) const {
  auto id = import_obj(text);
  if (!id) return strata::unexpected(id.error());
  if (id->is_root() || id->counter() == 0) return std::pair{*id, ObjType::Map};
  // Ops are numbered in 32 bits: a larger counter names nothing here.
  if (id->counter() > std::numeric_limits<std::uint32_t>::max()) {
    return strata::unexpected(PlaitError::invalid_obj_id(std::string(text)));
  }
  const ObjId obj{OpId::make(id->counter(), id->hint())};
  auto typ = op_set_.object_type(obj);
  if (!typ) return strata::unexpected(PlaitError::invalid_obj_id(std::string(text)));
  return std::pair{*id, *typ};
}

}  // namespace plait
