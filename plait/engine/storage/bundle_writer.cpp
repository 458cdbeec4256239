/*
 * Packs verified changes into one bundle chunk straight from their stored form, without an op set.
 * Dep hashes become indexes, and the actors of the changes are merged into one sorted table. Each
 * change's ops are then decoded, given explicit ids and renumbered from the change's own actor
 * table to the shared one, so op rows lie change by change. The columns are encoded from these
 * rows and written after the outside hashes and the actors.
 */
#include "plait/engine/storage/bundle_writer.h"

#include <algorithm>
#include <map>

#include "plait/engine/columnar/boolean_codec.h"
#include "plait/engine/columnar/delta_codec.h"
#include "plait/engine/columnar/rle_encoder.h"
#include "plait/engine/columnar/value_column.h"
#include "plait/engine/storage/stored_lists.h"
#include "strata/check.h"

namespace plait::storage {

namespace {

struct ColumnSet {
  std::vector<std::uint8_t> data;
  std::vector<RawColumn> dir;
  // write appends straight to the shared buffer and the end is measured once it returns, so an
  // encoder must be finished inside it or its last bytes would miss the range.
  template <class Write>
  void add(std::uint32_t spec, Write write) {
    const std::size_t start = data.size();
    write(data);
    if (data.size() > start) dir.push_back(RawColumn{ColumnSpec{spec}, {start, data.size()}});
  }
};

}  // namespace

std::vector<std::uint8_t> write_bundle(std::span<const Change> changes) {
  std::map<ChangeHash, std::size_t> row_of;
  for (std::size_t i = 0; i < changes.size(); ++i) row_of.emplace(changes[i].hash(), i);
  std::vector<ChangeHash> external;
  std::vector<std::vector<std::uint64_t>> deps(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    for (const auto& h : changes[i].dependencies()) {
      auto r = row_of.find(h);
      // A row index may only point backwards; a hash found at row i or later goes to the external
      // list, like one with no row.
      if (r != row_of.end() && r->second < i) {
        deps[i].push_back(r->second);
        continue;
      }
      auto e = std::find(external.begin(), external.end(), h);
      // insert can move the storage, so e is renewed from its result before the distance is taken.
      // With 2 changes, the second external hash becomes index 3.
      if (e == external.end()) e = external.insert(external.end(), h);
      deps[i].push_back(changes.size() + static_cast<std::size_t>(e - external.begin()));
    }
  }
  std::vector<ActorId> actors;
  for (const auto& c : changes) {
    actors.push_back(c.actor());
    for (const auto& a : c.other_actors()) actors.push_back(a);
  }
  std::sort(actors.begin(), actors.end());
  actors.erase(std::unique(actors.begin(), actors.end()), actors.end());
  // lower_bound gives a position even for an absent actor, so this holds only for actors gathered
  // above, after the sort and the removal of duplicates.
  auto index_of = [&](const ActorId& a) {
    return static_cast<std::uint64_t>(std::lower_bound(actors.begin(), actors.end(), a) - actors.begin());
  };

  ColumnSet ch;
  // Makes a column writer from a per-row function. f is captured by value because the parameter is
  // gone when the returned lambda runs.
  auto each = [&](auto f) {
    return [&, f](std::vector<std::uint8_t>& out) {
      for (std::size_t i = 0; i < changes.size(); ++i) f(out, i);
    };
  };
  ch.add(0x01, [&](auto& out) {
    encoding::RleEncoder<std::uint64_t> e(out);
    for (const auto& c : changes) e.append_value(index_of(c.actor()));
    e.finish();
  });
  auto delta = [&](std::uint32_t spec, auto get) {
    ch.add(spec, [&](auto& out) {
      encoding::DeltaEncoder e(out);
      for (const auto& c : changes) e.append_value(get(c));
      e.finish();
    });
  };
  delta(0x03, [](const Change& c) { return static_cast<std::int64_t>(c.seq()); });
  delta(0x13, [](const Change& c) { return static_cast<std::int64_t>(c.start_op()); });
  delta(0x23, [](const Change& c) { return static_cast<std::int64_t>(c.max_op()); });
  delta(0x33, [](const Change& c) { return c.timestamp(); });
  ch.add(0x45, [&](auto& out) {
    encoding::RleEncoder<std::string> e(out);
    for (const auto& c : changes) e.append(c.message());
    e.finish();
  });
  // Zero counts are written too, so the flat index list can be divided: counts 2, 0, 1 give two
  // indexes to row 0 and the third to row 2.
  ch.add(0x50, [&](auto& out) {
    encoding::RleEncoder<std::uint64_t> e(out);
    for (const auto& d : deps) e.append_value(d.size());
    e.finish();
  });
  ch.add(0x53, [&](auto& out) {
    encoding::DeltaEncoder e(out);
    for (const auto& d : deps)
      for (auto x : d) e.append_value(static_cast<std::int64_t>(x));
    e.finish();
  });
  ch.add(0x60, [&](auto& out) {
    encoding::RleEncoder<std::uint64_t> e(out);
    for (const auto& c : changes) e.append_value(c.extra_bytes().size());
    e.finish();
  });
  ch.add(0x67, each([&](std::vector<std::uint8_t>& out, std::size_t i) {
    const auto x = changes[i].extra_bytes();
    out.insert(out.end(), x.begin(), x.end());
  }));

  // Every op with its own id and bundle actor indexes.
  struct Row {
    OpId id;
    StoredOp op;
  };
  std::vector<Row> rows;
  for (const auto& c : changes) {
    STRATA_CHECK(c.verified(), "bundled changes are verified");
    // Slot 0 is the change's own actor and the rest follow other_actors, as the change's ops
    // number them. With shared actors A, B, C, D, a change by B with others A and D maps 0, 1, 2
    // to 1, 0, 3.
    std::vector<std::uint32_t> map{static_cast<std::uint32_t>(index_of(c.actor()))};
    for (const auto& a : c.other_actors()) map.push_back(static_cast<std::uint32_t>(index_of(a)));
    auto to_bundle = [&](OpId id) { return OpId{id.counter, map.at(id.actor)}; };
    auto it = c.iter_ops();
    for (std::uint64_t k = 0;; ++k) {
      auto op = it.next();
      // A missing outer value is a decoding error, which verification has ruled out; an empty
      // inner one is the normal end.
      STRATA_CHECK(op.has_value(), "verified ops decode");
      if (!*op) break;
      StoredOp s = std::move(**op);
      if (!s.obj.is_root()) s.obj = ObjId{to_bundle(s.obj.id)};
      if (auto* e = std::get_if<ElemId>(&s.key); e && !e->is_head()) *e = ElemId{to_bundle(e->id)};
      for (auto& p : s.pred) p = to_bundle(p);
      // The id comes from the op's position: in a change starting at op 7, the third op has k = 2
      // and gets counter 9.
      rows.push_back({OpId{static_cast<std::uint32_t>(c.start_op() + k), map[0]}, std::move(s)});
    }
  }
  ColumnSet op;
  auto rle = [&](std::uint32_t spec, auto get) {
    op.add(spec, [&](auto& out) {
      encoding::RleEncoder<std::uint64_t> e(out);
      for (const auto& r : rows) e.append(get(r));
      e.finish();
    });
  };
  auto dlt = [&](std::uint32_t spec, auto get) {
    op.add(spec, [&](auto& out) {
      encoding::DeltaEncoder e(out);
      for (const auto& r : rows) e.append(get(r));
      e.finish();
    });
  };
  using OU = std::optional<std::uint64_t>;
  using OI = std::optional<std::int64_t>;
  rle(0x01, [](const Row& r) { return r.op.obj.is_root() ? OU() : OU(r.op.obj.id.actor); });
  dlt(0x03, [](const Row& r) { return r.op.obj.is_root() ? OI() : OI(r.op.obj.id.counter); });
  auto elem = [](const Row& r) { return std::get_if<ElemId>(&r.op.key); };
  rle(0x11, [&](const Row& r) { auto e = elem(r); return e && !e->is_head() ? OU(e->id.actor) : OU(); });
  // Head keeps its counter while its actor is null; a string key is null in both, so the two stay
  // distinguishable.
  dlt(0x13, [&](const Row& r) { auto e = elem(r); return e ? OI(e->id.counter) : OI(); });
  op.add(0x15, [&](auto& out) {
    encoding::RleEncoder<std::string> e(out);
    for (const auto& r : rows) {
      const auto* s = std::get_if<std::string>(&r.op.key);
      s ? e.append_value(*s) : e.append_null();
    }
    e.finish();
  });
  rle(0x21, [](const Row& r) { return OU(r.id.actor); });
  dlt(0x23, [](const Row& r) { return OI(r.id.counter); });
  op.add(0x34, [&](auto& out) {
    encoding::MaybeBooleanEncoder e(out);
    for (const auto& r : rows) e.append(r.op.insert);
    e.finish();
  });
  rle(0x42, [](const Row& r) { return OU(r.op.action); });
  {
    // One encoder yields both value columns in a scratch buffer; the ranges cut it into two
    // directory entries.
    ValueEncoder e;
    for (const auto& r : rows) e.append_value(r.op.val);
    std::vector<std::uint8_t> pair;
    const auto range = e.finish(pair);
    op.add(0x56, [&](auto& out) { out.insert(out.end(), pair.begin() + range.meta.start, pair.begin() + range.meta.end); });
    op.add(0x57, [&](auto& out) { out.insert(out.end(), pair.begin() + range.raw.start, pair.begin() + range.raw.end); });
  }
  // The count deals the flattened preds back to their ops. The next two columns walk them in the
  // same order, so actor and counter pair up by position.
  rle(0x70, [](const Row& r) { return OU(r.op.pred.size()); });
  op.add(0x71, [&](auto& out) {
    encoding::RleEncoder<std::uint64_t> e(out);
    for (const auto& r : rows)
      for (auto p : r.op.pred) e.append_value(p.actor);
    e.finish();
  });
  op.add(0x73, [&](auto& out) {
    encoding::DeltaEncoder e(out);
    for (const auto& r : rows)
      for (auto p : r.op.pred) e.append_value(p.counter);
    e.finish();
  });
  op.add(0x94, [&](auto& out) {
    encoding::MaybeBooleanEncoder e(out);
    for (const auto& r : rows) e.append(r.op.expand);
    e.finish();
  });
  op.add(0xA5, [&](auto& out) {
    encoding::RleEncoder<std::string> e(out);
    for (const auto& r : rows) e.append(r.op.mark_name);
    e.finish();
  });

  std::vector<std::uint8_t> data;
  write_change_hashes(data, external);
  write_uleb128(data, actors.size());
  for (const auto& a : actors) write_actor_id(data, a);
  // The ranges in dir are relative to set->data, so these bytes must follow their own directory
  // unchanged.
  for (ColumnSet* set : {&ch, &op}) {
    RawColumns(set->dir).write(data);
    data.insert(data.end(), set->data.begin(), set->data.end());
  }
  return write_chunk(ChunkType::Bundle, data);
}

}  // namespace plait::storage
