// The debug table of the op columns.
#include <iomanip>
#include <sstream>

#include "plait/engine/op_set2/op_set.h"

namespace plait::op_set2 {

namespace {

// "." when the column has no item at the row, "-" for null, else the value's text.
template <class Col, class F>
std::string field(const Col& col, std::uint64_t row, F show) {
  const auto item = col.get(row);
  if (!item) return ".";
  if (!*item) return "-";
  return show(**item);
}

// Unlike field, this shows a missing item, a null and a false flag all as "-".
template <class Col>
std::string flag(const Col& col, std::uint64_t row) {
  const auto item = col.get(row);
  return item && *item && **item ? "t" : "-";
}

std::string number(std::int64_t v) { return std::to_string(v); }

std::string pair(const std::string& counter, const std::string& actor) {
  return "(" + counter + ", " + actor + ")";
}

// Text wider than the column is kept whole and pushes the rest of its line to the right; nothing
// is cut.
std::string pad(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

}  // namespace

// The row count comes from id_actor alone. A column that ends earlier does not stop the table: its
// cells show "." from field or "-" from flag.
void Columns::dump(std::ostream& out, const std::vector<std::uint32_t>* actor_rank) const {
  out << "::::: id       obj      key        elem     i v t tx act suc value\n";
  auto actor = [&](const strata::ActorIdx& a) {
    // An index the rank table does not cover is printed as it is. With ranks {2, 0, 1}, actor
    // index 0 shows as 2 and index 5 stays 5.
    return std::to_string(actor_rank && a.value < actor_rank->size() ? (*actor_rank)[a.value] : a.value);
  };
  const std::uint64_t n = len();
  // Running start of the row's bytes in the value column, which holds the bytes of all rows end to
  // end. Rows of 3, 0 and 2 bytes start at 0, 3 and 3, so rows must be visited in order from the
  // first.
  std::uint64_t value_at = 0;
  for (std::uint64_t r = 0; r < n; ++r) {
    std::ostringstream line;
    line << pad(std::to_string(r), 4) << ": ";
    line << pad(pair(field(id_ctr, r, number), field(id_actor, r, actor)), 8) << ' ';
    line << pad(pair(field(obj_ctr, r, [](std::uint64_t v) { return std::to_string(v); }),
                     field(obj_actor, r, actor)), 8) << ' ';
    line << pad(field(key_str, r, [](std::string_view v) { return std::string(v); }), 10) << ' ';
    line << pad(pair(field(key_ctr, r, number), field(key_actor, r, actor)), 8) << ' ';
    line << flag(insert, r) << ' ' << flag(index.visible, r) << ' ' << flag(index.top, r) << ' ';
    line << pad(field(index.text, r, [](std::uint64_t v) { return std::to_string(v); }), 2) << ' ';
    line << pad(field(action, r, [](strata::Action a) { return std::string(to_string(a)); }), 3)
         << ' ';
    line << pad(field(succ_count, r, [](std::uint64_t v) { return std::to_string(v); }), 1);
    const auto meta = value_meta.get(r);
    std::string value = ".";
    if (meta && *meta) {
      const std::uint64_t len = (*meta)->word < 16 ? 0 : (*meta)->length();
      std::vector<std::uint8_t> raw;
      auto bytes = this->value.iter_range(value_at, value_at + len);
      while (auto b = bytes.next())
        if (*b) raw.insert(raw.end(), (*b)->begin(), (*b)->end());
      // Advances before the decoding result is known, so a value that fails to decode shows "?"
      // and the rows after it still read their own bytes.
      value_at += len;
      auto decoded = ScalarValue::decode_owned(**meta, std::move(raw));
      value = decoded ? decoded->to_string() : "?";
    }
    line << "   " << value << '\n';
    out << line.str();
  }
}

void OpSet::dump(std::ostream& out) const {
  out << "OpSet\n";
  out << "  len: " << len() << '\n';
  out << "  actors: [";
  // In byte order, as a saved document numbers them, whatever order they arrived in.
  for (std::size_t r = 0; r < by_rank_.size(); ++r)
    out << (r ? ", " : "") << actors()[by_rank_[r]].debug();
  out << "]\n";
  // Passing rank_ makes the actor numbers in the rows match the places in the list printed above.
  cols_.dump(out, &rank_);
}

}  // namespace plait::op_set2
