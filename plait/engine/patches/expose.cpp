#include "plait/engine/patches/expose.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "plait/engine/iter/object_items.h"
#include "plait/engine/iter/spans_diff.h"
#include "strata/check.h"

namespace plait::patches {

void patch_expose_object(std::set<ExId>& to_expose, const ExId& obj, PatchBuilder& builder,
                         const op_set2::OpSet& ops, const Clock* clock) {
  ObjId id = ObjId::root();
  if (!obj.is_root()) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    const auto actor = ops.exid_actor(obj);
    STRATA_CHECK(obj.counter() <= kMax && actor.has_value(), "an exposed object of another document");
    id = ObjId{OpId::make(obj.counter(), *actor)};
  }
  to_expose.erase(obj);
  const auto typ = ops.object_type(id);
  if (!typ) return;
  switch (*typ) {
    case ObjType::Map:
    case ObjType::Table:
      for (auto& m : iter::map_items(ops, id, clock)) {
        // A nested object is new to the reader too: show it whole after this one.
        if (m.value.is_object()) to_expose.insert(ops.id_to_exid(m.id));
        builder.put(id, Prop(m.key), {std::move(m.value), ops.id_to_exid(m.id)}, m.conflict);
      }
      return;
    case ObjType::List:
      for (auto& l : iter::list_items(ops, id, clock)) {
        if (l.value.is_object()) to_expose.insert(ops.id_to_exid(l.id));
        builder.insert(id, static_cast<std::size_t>(l.index),
                       {std::move(l.value), ops.id_to_exid(l.id)}, l.conflict);
      }
      return;
    case ObjType::Text: {
      // As the text is read anywhere else: runs of equal marks carrying them, cut where two
      // elements would cluster together (each element counts its own clusters), and each
      // embedded map an insert shown whole after the text.
      iter::SpansDiff walk(ops, ops.scope_to_obj(id),
                           iter::ViewClocks::current(clock ? std::optional<Clock>(*clock) : std::nullopt));
      while (auto item = walk.next()) {
        if (const auto* run = std::get_if<iter::TextSpan>(&*item)) {
          builder.splice_text(id, static_cast<std::size_t>(run->index), run->text, run->marks.after());
        } else {
          const auto& block = std::get<iter::BlockSpan>(*item);
          const ExId block_id = ops.id_to_exid(block.id);
          to_expose.insert(block_id);
          builder.insert(id, static_cast<std::size_t>(block.index), {Value(ObjType::Map), block_id}, false);
        }
      }
      return;
    }
  }
}

}  // namespace plait::patches
