/*
 * Converts marks one at a time and in batches, passing each value through the scalar conversion;
 * names that come without ranges become zero-width marks at the index the caller gives.
 */
#include "plait/bridge/mark.h"

#include "plait/bridge/scalar_value.h"

namespace inkslate::plait::bridge {

Mark from_engine(const ::plait::marks::Mark& m) {
  return Mark(m.start, m.end, m.name, from_engine(m.value));
}

std::vector<Mark> from_engine(const std::vector<::plait::marks::Mark>& marks) {
  std::vector<Mark> out;
  out.reserve(marks.size());
  for (const auto& m : marks) out.push_back(from_engine(m));
  return out;
}

std::vector<Mark> marks_at_index(const ::plait::patches::MarkSet& set, std::uint64_t index) {
  std::vector<Mark> out;
  out.reserve(set.size());
  for (const auto& [name, value] : set) out.emplace_back(index, index, name, from_engine(value));
  return out;
}

}  // namespace inkslate::plait::bridge
