#pragma once
// DocRebuild: the changes of a saved document, hashed straight from its change rows and its
// op set while the op set's indexes are built. Nothing is kept of a change but its hash: each
// is encoded into one reused buffer, hashed and forgotten, and the change graph is built from
// the rows and the hashes. Ops are held as small records, their texts and bytes in two stores.
//
// It answers only for documents it can vouch for: rows and ops that the change collector
// would rebuild without complaint. Anything else (a row out of order, an op no change holds, a
// change missing an op, an op twice, a value a change cannot carry, two equal hashes) makes
// finish answer nothing, and the caller rebuilds with the collector, which names the fault.
//
// Asked to, it also answers nothing for a document holding a change the intake of received
// changes would refuse, or rows in another order than the intake would have put them in (ids
// ascending within a key or element, sequence elements in the replicated array's order), so
// that a document it vouches for reads as replaying its changes would make it read.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plait/engine/actor_id.h"
#include "plait/engine/change_graph.h"
#include "plait/engine/op_set2/change/actor_mapper.h"
#include "plait/engine/op_set2/change/column_feed.h"
#include "plait/engine/op_set2/change/op_checks.h"
#include "plait/engine/op_set2/op.h"
#include "plait/engine/storage/change_rows.h"

namespace plait::op_set2 {

struct DocRebuilt {
  ChangeGraph graph;
  std::vector<ChangeHash> heads;  // ascending
  std::uint64_t max_op = 0;
};

class DocRebuild {
 public:
  // Nothing when the rows are not ones it vouches for, or claim more ops than max_slots (the
  // rows and successor entries of the op set). The rows must outlive it.
  static std::optional<DocRebuild> make(const storage::ChangeRows& rows, std::size_t num_actors,
                                        std::uint64_t max_slots);

  // Checks every change's ops as the intake would (op_checks.h) and the rows' order, ids
  // compared by order.
  void check_as_received(IdOrder order) {
    checks_ = true;
    id_order_ = order;
  }
  // Every op of the op set in row order; the op set must stay unchanged until finish.
  void visit(const Op& op);
  // The graph, heads and max op, or nothing (see above).
  std::optional<DocRebuilt> finish(const std::vector<ActorId>& actors);

 private:
  // A text kept in texts_.
  struct Text {
    std::uint32_t at = 0, len = 0;
  };
  // One op of a change as it will be encoded, in 32 bytes: a load holds one per op. Its
  // mark name, rare, is kept aside by slot. Written field by field into its room, each field
  // whole: nothing of the cold room is read, and no wider read of a record just put together
  // waits on its narrower writes.
  struct Rec {
    enum Flag : std::uint8_t { kMapKey = 1, kInsert = 2, kExpand = 4, kHasMark = 8, kIntValue = 16 };
    OpId obj;  // (0, 0): the root
    union {
      OpId key_elem;  // map_key false
      Text key_str;   // map_key true
    };
    // Its value's bytes in values_ and its predecessors in preds_; for a lone predecessor of
    // an op without value bytes (a delete, mostly), that predecessor's counter and actor.
    std::uint32_t raw_at = 0;
    std::uint32_t pred_begin = 0;
    std::uint32_t meta = 0;  // the value's metadata: its length << 4 | its type code
    std::uint16_t pred_count = 0;
    std::uint8_t action = 0;
    std::uint8_t flags = 0;
    Rec() : key_elem() {}
    bool map_key() const { return flags & kMapKey; }
    bool insert() const { return flags & kInsert; }
    bool expand() const { return flags & kExpand; }
    bool has_mark() const { return flags & kHasMark; }
    bool int_value() const { return flags & kIntValue; }
    std::uint32_t raw_len() const { return meta >> 4; }
    // Its predecessor is held in the record: read with the record, not fetched from preds_.
    bool lone_pred() const { return pred_count == 1 && raw_len() == 0; }
  };
  static_assert(sizeof(Rec) == 32);
  // Room for the records, built only when their op is placed: the room is touched once.
  struct FreeRecs {
    void operator()(Rec* p) const { std::free(p); }
  };
  // A successor waiting in the current group for the op it names: ordered by that op's id,
  // then by when it was seen.
  struct Pending {
    OpId succ;
    std::uint64_t order = 0;
    OpId pred;
  };

  DocRebuild(const storage::ChangeRows& rows, std::size_t num_actors) : rows_(&rows), mapper_(num_actors) {}
  // The slot of the op (counter, actor), or kNoSlot when no change holds it. A plain number,
  // not an optional: the optional was put together in memory and read back wider, a stalled
  // load for every op.
  static constexpr std::uint64_t kNoSlot = ~std::uint64_t{0};
  std::uint64_t slot_of(OpId id);
  // slot_of for an actor whose ops do not take one stretch (the shift is inlined, this not).
  std::uint64_t slot_by_change(OpId id);
  Text keep(std::string_view s);
  // The change-local number of a document actor in the change being encoded.
  std::uint32_t local(std::size_t actor) const { return one_actor_ ? 0 : mapper_.local(actor); }
  std::string_view text(Text t) const { return std::string_view(texts_).substr(t.at, t.len); }
  // The op's predecessor k.
  OpId pred(const Rec& r, std::uint32_t k) const {
    return r.lone_pred() ? OpId{r.raw_at, r.pred_begin} : preds_[r.pred_begin + k];
  }
  // The room of the op's record, marked placed; nothing (and failed) when no change holds the
  // op or it was placed already.
  Rec* place(OpId id);
  // Writes the op's predecessors into its record: lone in the record itself when the op has
  // no value bytes.
  void take_preds(Rec* rec, OpId id, bool no_bytes);
  void delete_until(const OpId* bound);
  // The row-order checks of check_as_received for the op about to be placed.
  void check_row_order(const Op& op, bool new_group);
  // The intake's checks of change i's ops.
  bool ops_as_received(std::size_t i, std::span<const Rec> ops);
  // A record as the checks see it; lone holds a lone predecessor.
  CheckedOp checked(const Rec& r, OpId id, OpId& lone) const;
  // The record of a placed op, or nothing.
  const Rec* placed(OpId id);
  void flush_group();
  // One op's columns, in single_.
  template <class Add>
  std::span<const std::uint8_t> encode_single(const Rec& op, std::uint64_t slot, Add&& add);
  // The body of change i (in body_), or nothing when it cannot be encoded as the collector
  // would.
  std::optional<std::span<const std::uint8_t>> encode_change(std::size_t i, const std::vector<ActorId>& actors,
                                                             std::span<const ChangeHash> hashes);

  const storage::ChangeRows* rows_;
  ActorMapper mapper_;
  bool one_actor_ = false;  // the document has one actor: the mapper is not used
  const std::vector<std::size_t> no_others_;
  std::vector<std::uint64_t> start_;  // per change
  std::vector<std::uint64_t> base_;   // per change: its first slot; one more entry at the end
  // Per actor: the changes with ops, ascending by start op, and their start ops.
  std::vector<std::vector<std::uint32_t>> by_actor_;
  std::vector<std::vector<std::uint64_t>> starts_by_actor_;
  // Per actor whose counters lie close together: the slot + 1 of each counter from the
  // actor's first (0: no change holds it), so slot_of needs no search.
  // Per actor whose ops take one stretch of counters from `from` and one of slots from `slot`
  // (len 0: not so).
  struct Stretch {
    std::uint64_t from = 0, slot = 0, len = 0;
  };
  std::vector<Stretch> stretch_;
  std::vector<std::vector<std::uint32_t>> dense_;
  std::vector<std::uint64_t> dense_from_;
  std::uint32_t last_actor_ = 0;  // where slot_of found the last op
  std::size_t last_k_ = 0;
  std::unique_ptr<Rec[], FreeRecs> slots_;
  std::vector<std::uint8_t> present_;  // per slot: its op was placed
  std::vector<OpId> preds_;
  std::vector<Pending> pending_;  // a heap, smallest first
  std::uint64_t order_ = 0;
  // The current group: its object and key (a map key, or an element).
  bool in_group_ = false;
  ObjId group_obj_;
  bool group_map_ = false;
  Text group_str_;
  OpId group_elem_;
  std::uint64_t max_op_ = 0;
  bool failed_ = false;
  // check_as_received: the order, the last id of the current group, and the sequence object
  // being walked with its path of elements from the head to the last one (the replicated
  // array's order is a walk of the tree of inserts, each element's children greatest first).
  bool checks_ = false;
  IdOrder id_order_ = IdOrder::by_index();
  OpId last_in_group_;
  std::optional<ObjId> seq_obj_;
  std::vector<OpId> seq_path_;
  // The run-length columns of a change of several ops, fed in one pass over its ops.
  struct Feeds {
    ColumnFeed<std::uint64_t> obj_actor, obj_counter, key_actor, action, meta, pred_group, pred_actor;
    ColumnFeed<std::int64_t> key_counter, pred_counter;  // differences
    ColumnFeed<std::string_view> key_str, mark;
    void start() {
      for (auto* c : {&obj_actor, &obj_counter, &key_actor, &action, &meta, &pred_group, &pred_actor}) c->start();
      key_counter.start();
      pred_counter.start();
      key_str.start();
      mark.start();
    }
  };
  Feeds feeds_;
  std::vector<std::uint8_t> columns_;
  std::vector<std::uint8_t> single_, body_;  // only grown: see room()
  std::vector<std::uint8_t> values_;
  std::string texts_;
  std::unordered_map<std::uint64_t, Text> mark_names_;  // by slot
};

}  // namespace plait::op_set2
