#pragma once
// Puts a mark over [from, to) of a text: a begin op and, with the next id, an end op.

#include <optional>
#include <string>

#include "tests/engine/op_set_driver.h"

namespace plait::test {

inline void add_mark(Driver& d, const ObjId& text, std::uint64_t from, std::uint64_t to,
                     const std::string& name, const plait::ScalarValue& value) {
  auto place = [&](std::uint64_t index, std::optional<std::string> mark_name) {
    auto ip = d.os.seek_insert_pos(text, index, true);
    STRATA_CHECK(ip.has_value(), "mark beyond the text");
    op_set2::TxOp t =
        d.tx(text, ip->key, true, op_set2::Action::Mark, mark_name ? value : plait::ScalarValue());
    t.mark_name = std::move(mark_name);
    d.insert_row(ip->pos, t);
  };
  place(from, name);
  place(to, std::nullopt);
}

}  // namespace plait::test
