/*
 * Checks the layout of a flat column directory and gathers its entries into typed columns.
 * try_from_raw walks the entries in order with a small state machine: a metadata or group column
 * is held open until a later entry shows that it is complete, and only finished columns go to the
 * result. Each entry after the first must start where the one before ended, and all must stay
 * inside the data and keep the spec order. The first breach ends the walk with a BadColumnLayout,
 * and no partial result is returned.
 */
#include "plait/engine/storage/columns.h"

#include <optional>

namespace plait::storage {

std::string BadColumnLayout::to_string() const {
  switch (kind_) {
    // Two columns carry the same stored id-and-type word, which the text gives as a number.
    case Kind::DuplicateColumnSpecs:
      return "duplicate column id and type: " + std::to_string(spec_);
    case Kind::OutOfOrder:
      return "out of order columns";
    case Kind::NestedGroup:
      return "nested group";
    case Kind::LoneRawValueColumn:
      return "raw value column without metadata column";
    case Kind::MismatchingValueMetadataId:
      return "value metadata followed by value column with different column ID";
    case Kind::NonContiguousColumns:
      return "non contiguous columns";
    case Kind::DataOutOfRange:
      return "data out of range";
  }
  return {};
}

ColumnSpec spec_of(const Column& c) {
  return std::visit([](const auto& x) { return x.spec; }, c);
}

namespace {

// Group, ValueMetadata and Value give nothing, since their neighbours decide what column they
// form; the state machine handles them itself.
std::optional<RangeKind> single_kind(ColumnType t) {
  switch (t) {
    case ColumnType::Actor:
    case ColumnType::Integer:
      return RangeKind::Rle;
    case ColumnType::DeltaInteger:
      return RangeKind::Delta;
    case ColumnType::Boolean:
      return RangeKind::Boolean;
    case ColumnType::String:
      return RangeKind::String;
    default:
      return std::nullopt;
  }
}

// The end of the last non-empty part of a column (its first part's end when all are empty).
std::size_t overall_end(const Column& c) {
  struct V {
    std::size_t operator()(const SingleColumn& s) const { return s.range.end; }
    std::size_t operator()(const ValueColumn& v) const {
      // Metadata without a partner has raw 0..0, whose end would put the next column's expected
      // start at 0.
      return v.raw.empty() ? v.meta.end : v.raw.end;
    }
    // Members lie in directory order, so the last non-empty part seen has the furthest end; with
    // no such member, the end of the count column stands.
    std::size_t operator()(const GroupColumn& g) const {
      std::size_t end = g.num.end;
      for (const auto& m : g.members) {
        if (const auto* s = std::get_if<GroupedSingle>(&m)) {
          if (!s->range.empty()) end = s->range.end;
        } else {
          const auto& v = std::get<GroupedValue>(m);
          if (!v.raw.empty()) end = v.raw.end;
          else if (!v.meta.empty()) end = v.meta.end;
        }
      }
      return end;
    }
  };
  return std::visit(V{}, c);
}

}  // namespace

strata::expected<Columns, BadColumnLayout> Columns::try_from_raw(std::size_t data_len,
                                                                 const RawColumns& raw) {
  using K = BadColumnLayout::Kind;
  enum class State { Ready, PendingMeta, InGroup, InGroupPendingMeta };
  State state = State::Ready;
  Columns out;
  std::optional<ColumnSpec> previous;
  RawColumn meta{};  // the pending metadata column (states PendingMeta, InGroupPendingMeta)
  std::optional<GroupColumn> group;
  std::size_t pending_end = 0;  // end of the pending column's last part

  // Needs group to be set. Going back to Ready lets the entry that ended the group be read again
  // as the start of a new column.
  auto close_group = [&] {
    out.columns_.emplace_back(std::move(*group));
    group.reset();
    state = State::Ready;
  };

  const auto& cols = raw.columns();
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const RawColumn& col = cols[i];
    // An entry that ends an open column is not used up by doing so: the state changes and the
    // entry goes round again. With words 0x70, 0x71, 0x81, the third has id 8, not 7, so its first
    // pass closes the group and its second stores it as a single Rle column. Two passes are the
    // most an entry takes, as Ready either consumes it or fails.
    for (;;) {
      // Contiguity.
      if (i > 0) {
        // An open group or metadata column is not in out yet, so its end comes from pending_end.
        // The first entry has nothing before it to be measured against.
        std::optional<std::size_t> expected_start;
        if (state == State::Ready) {
          if (!out.columns_.empty()) expected_start = overall_end(out.columns_.back());
        } else {
          expected_start = pending_end;
        }
        if (expected_start && col.data.start != *expected_start)
          return strata::unexpected(BadColumnLayout(K::NonContiguousColumns));
      }
      if (col.data.end > data_len) return strata::unexpected(BadColumnLayout(K::DataOutOfRange));
      if (previous) {
        // The deflate bit is left out so that the order is by id, then type, which also puts a
        // Value straight after the ValueMetadata of its id.
        if (col.spec.normalized() < previous->normalized())
          return strata::unexpected(BadColumnLayout(K::OutOfOrder));
        if (col.spec == *previous)
          return strata::unexpected(BadColumnLayout(K::DuplicateColumnSpecs, col.spec.word));
      }
      const ColumnType type = col.spec.type();
      bool again = false;
      switch (state) {
        case State::Ready:
          if (type == ColumnType::Group) {
            group = GroupColumn{col.spec, col.data, {}};
            pending_end = col.data.end;
            state = State::InGroup;
          } else if (auto k = single_kind(type)) {
            out.columns_.emplace_back(SingleColumn{col.spec, col.data, *k});
          } else if (type == ColumnType::ValueMetadata) {
            meta = col;
            pending_end = col.data.end;
            state = State::PendingMeta;
          } else {
            return strata::unexpected(BadColumnLayout(K::LoneRawValueColumn));
          }
          break;
        case State::PendingMeta:
          if (type == ColumnType::Value) {
            if (col.spec.id() != meta.spec.id())
              return strata::unexpected(BadColumnLayout(K::MismatchingValueMetadataId));
            out.columns_.emplace_back(ValueColumn{meta.spec, meta.data, col.data});
            state = State::Ready;
          } else {
            // Metadata alone is a valid column: it is stored with an empty raw range, and the
            // current entry, not yet used, is read again.
            out.columns_.emplace_back(ValueColumn{meta.spec, meta.data, ByteRange{}});
            state = State::Ready;
            again = true;
          }
          break;
        case State::InGroup:
          if (col.spec.id() != group->spec.id()) {
            close_group();
            again = true;
          } else if (type == ColumnType::Group) {
            return strata::unexpected(BadColumnLayout(K::NestedGroup));
          } else if (auto k = single_kind(type)) {
            group->members.emplace_back(GroupedSingle{*k, col.data});
            pending_end = col.data.end;
          } else if (type == ColumnType::ValueMetadata) {
            meta = col;
            pending_end = col.data.end;
            state = State::InGroupPendingMeta;
          } else {
            return strata::unexpected(BadColumnLayout(K::LoneRawValueColumn));
          }
          break;
        case State::InGroupPendingMeta:
          if (col.spec.id() != group->spec.id()) {
            // The open metadata must join the group before the group closes, or this member would
            // be lost.
            group->members.emplace_back(GroupedValue{meta.data, ByteRange{}});
            close_group();
            again = true;
          } else if (type == ColumnType::Value) {
            group->members.emplace_back(GroupedValue{meta.data, col.data});
            pending_end = col.data.end;
            state = State::InGroup;
          } else {
            group->members.emplace_back(GroupedValue{meta.data, ByteRange{}});
            state = State::InGroup;
            again = true;
          }
          break;
      }
      if (!again) break;
    }
    previous = col.spec;
  }
  // No further entry will come to complete what is open, so it is finished here; after a single
  // column or a full value pair the state is Ready and nothing is left to do.
  if (state == State::PendingMeta) {
    out.columns_.emplace_back(ValueColumn{meta.spec, meta.data, ByteRange{}});
  } else if (state == State::InGroupPendingMeta) {
    group->members.emplace_back(GroupedValue{meta.data, ByteRange{}});
    close_group();
  } else if (state == State::InGroup) {
    close_group();
  }
  return out;
}

}  // namespace plait::storage
