/*
 * Builds a repeatable test document from a seed and then draws views of it. The constructor
 * registers the actors, makes the three containers and runs the edits, so the document is ready
 * once constructed. Edits and views draw from one generator, so which views come out depends on
 * the seed and on the draws made before them.
 */
#pragma once
// A small document edited at random by three actors (map puts with conflicts, deletes,
// counters, a list, a text and an inner map), and random views of it: now, at a clock, or
// two clocks compared. Clock entries are drawn freely, so they need not be causal.

#include <random>
#include <vector>

#include "plait/engine/iter/view_clocks.h"
#include "tests/engine/op_set_driver.h"

namespace plait::test {

struct RandomViewsDoc {
  explicit RandomViewsDoc(std::uint32_t seed) : d(TextEncoding::UnicodeCodePoint), rng(seed) {
    for (std::uint8_t a : {0x10, 0x20, 0x30})
      d.add_actor(ActorId(std::vector<std::uint8_t>{a}));
    list = ObjId{d.put(ObjId::root(), "list", {}, ObjType::List)};
    text = ObjId{d.put(ObjId::root(), "text", {}, ObjType::Text)};
    inner = ObjId{d.put(ObjId::root(), "inner", {}, ObjType::Map)};
    for (int i = 0; i < 160; ++i) edit();
  }

  Driver d;
  std::mt19937 rng;
  ObjId list, text, inner;

  std::uint32_t pick(std::uint32_t n) {
    // The bounds are inclusive, so n must be at least 1: with 0, n - 1 wraps to the largest 32-bit
    // value.
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
  }

  void edit() {
    static const char* kKeys[] = {"a", "b", "c"};
    d.actor = pick(3);
    const ObjId map = pick(2) ? ObjId::root() : inner;
    // Taken before the edit to bound its index: at length 3 an insert picks 0 to 3, where 3
    // appends, while a delete or set picks 0 to 2.
    const auto list_len = static_cast<std::uint32_t>(d.os.length(list));
    const auto text_len = static_cast<std::uint32_t>(d.os.length(text));
    switch (pick(8)) {
      case 0:
        d.put(map, kKeys[pick(3)], plait::ScalarValue::int_(pick(100)), std::nullopt, pick(3) != 0);
        break;
      case 1:
        d.del(map, kKeys[pick(3)]);
        break;
      case 2:
        // When there is nothing to increment, the step starts the counter at 0 instead.
        if (!d.increment(ObjId::root(), "n", static_cast<std::int64_t>(pick(5)) + 1))
          d.put(ObjId::root(), "n", plait::ScalarValue::counter(0));
        break;
      case 3:
      case 4:
        d.insert_at(list, pick(list_len + 1), plait::ScalarValue::int_(pick(100)), false);
        break;
      case 5:
        if (list_len == 0) break;
        if (pick(2))
          d.delete_at(list, pick(list_len), false);
        else
          d.set_at(list, pick(list_len), plait::ScalarValue::int_(pick(100)));
        break;
      case 6:
        d.insert_at(text, pick(text_len + 1), plait::ScalarValue::str("x"), true);
        break;
      case 7:
        if (text_len) d.delete_at(text, pick(text_len), true);
        break;
    }
  }

  Clock random_clock() {
    std::vector<std::uint32_t> e(3);
    // Ranges from 0 to d.counter + 1, so with d.counter at 7 an entry can be 0 to 8.
    for (auto& x : e) x = pick(d.counter + 2);
    return Clock::from_entries(std::move(e));
  }

  iter::ViewClocks random_views() {
    switch (pick(3)) {
      case 0:
        return iter::ViewClocks::current(std::nullopt);
      case 1:
        return iter::ViewClocks::current(random_clock());
      default:
        return iter::ViewClocks::diff(random_clock(), random_clock());
    }
  }

  // The row ranges hold for the document as it stands; take them again after an edit.
  std::vector<op_set2::RowRange> objects() const {
    std::vector<op_set2::RowRange> out;
    for (const auto& [obj, range] : d.os.iter_objs()) out.push_back(range);
    return out;
  }
};

}  // namespace plait::test
