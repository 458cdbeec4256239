// The Doc's reads, of the current state and at heads.
#include "plait/bridge/cursor.h"
#include "plait/bridge/doc.h"
#include "plait/bridge/doc_run.h"
#include "plait/bridge/kinds.h"
#include "plait/bridge/mark.h"
#include "plait/bridge/path.h"
#include "plait/bridge/value.h"

namespace inkslate::plait::bridge {

namespace {

using EngineHeads = ::plait::Heads;

// Returns heads that are set even for an empty list, so a read at heads never turns into the
// std::nullopt that the current-state reads pass.
EngineHeads at(const Heads& heads) { return engine_heads(heads); }

// Has three outcomes: an engine refusal becomes an Internal error, nothing at the prop becomes a
// success holding nullopt, and a found pair of value and id becomes a Value. Callers must
// therefore test both the result and the optional inside it.
DocResult<std::optional<Value>> get(const Engine& doc, const EngineId& id, const ::plait::Prop& prop,
                                    const EngineHeads& heads) {
  auto v = doc.get(id, prop, heads);
  if (!v) return internal(v.error());
  if (!*v) return std::optional<Value>();
  return std::optional<Value>(from_engine((*v)->first, (*v)->second));
}

// Unlike get, this has no separate case for an absent prop: the list the engine returns is
// converted as it is.
DocResult<std::vector<Value>> get_all(const Engine& doc, const EngineId& id, const ::plait::Prop& prop,
                                      const EngineHeads& heads) {
  auto v = doc.get_all(id, prop, heads);
  if (!v) return internal(v.error());
  return from_engine(*v);
}

// Pulls from the engine's iterator until it yields nothing. There is no error path here, so a
// failure can only come from the steps Run takes before this is called.
std::vector<std::string> keys(const Engine& doc, const EngineId& id, const EngineHeads& heads) {
  std::vector<std::string> out;
  auto it = doc.keys(id, heads);
  while (auto k = it.next()) out.push_back(std::move(*k));
  return out;
}

// Each step yields a value together with its id, and from_engine needs both, because an object
// value is identified by the id.
std::vector<Value> values(const Engine& doc, const EngineId& id, const EngineHeads& heads) {
  std::vector<Value> out;
  auto it = doc.values(id, heads);
  while (auto v = it.next()) out.push_back(from_engine(v->first, v->second));
  return out;
}

// A map's keys and its values walk the same winning ops, so the two walks pair up one to one
// (the values carry the op ids an object value needs).
std::vector<KeyValue> entries(const Engine& doc, const EngineId& id, const EngineHeads& heads) {
  std::vector<KeyValue> out;
  auto ks = doc.keys(id, heads);
  auto vs = doc.values(id, heads);
  // The keys drive the loop and the values advance one step per key. With keys a, b and values 1,
  // 2 it builds (a, 1) and (b, 2); the third ks.next() is empty and ends the loop before vs is
  // touched again.
  while (auto k = ks.next()) {
    auto v = vs.next();
    // Must come before v is dereferenced below, since reading through an empty optional is
    // undefined.
    STRATA_CHECK(v.has_value(), "a map has more keys than values");
    out.push_back(KeyValue{std::move(*k), from_engine(v->first, v->second)});
  }
  // The loop stops on the keys alone, so one more pull is needed to notice a value left over.
  STRATA_CHECK(!vs.next().has_value(), "a map has more values than keys");
  return out;
}

DocResult<std::vector<Mark>> marks(const Engine& doc, const EngineId& id, const EngineHeads& heads) {
  auto m = doc.marks(id, heads);
  if (!m) return internal(m.error());
  return from_engine(*m);
}

// Makes a cursor for a position without ever refusing it for being too large: a position at or
// past the length becomes an end cursor. With length 5, position 4 gives AtIndex{4}, while 5 and 9
// both give AtEnd.
DocResult<Cursor> cursor(const Engine& doc, const EngineId& id, std::uint64_t position,
                         const EngineHeads& heads) {
  // Measured at the same heads that get_cursor is given; a length from another state would put the
  // boundary between index and end in the wrong place.
  const auto length = doc.length(id, heads);
  ::plait::cursor::CursorPosition where = ::plait::cursor::AtEnd{};
  if (position < length) where = ::plait::cursor::AtIndex{position};
  auto c = doc.get_cursor(id, where, heads, ::plait::cursor::MoveCursor::After);
  if (!c) return internal(c.error());
  return from_engine(*c);
}

// Takes a cursor already in the engine's form, so callers can reject a malformed one before they
// lock.
DocResult<std::uint64_t> cursor_position(const Engine& doc, const EngineId& id, const ::plait::cursor::Cursor& c,
                                         const EngineHeads& heads) {
  auto p = doc.get_cursor_position(id, c, heads);
  if (!p) return internal(p.error());
  return *p;
}

}  // namespace

// Accepts any kind, and reports an engine table as a Map, because from_engine folds the two
// together.
DocResult<ObjType> Doc::object_type(const ObjId& obj) {
  return Run::shared(*this, obj, Want::Any, [](const Engine& doc, const EngineId& id) -> DocResult<ObjType> {
    auto kind = kind_of(doc, id);
    // kind_of already reports a DocError, so it is passed on as it is rather than wrapped by
    // internal().
    if (!kind) return strata::unexpected(kind.error());
    return from_engine(*kind);
  });
}

DocResult<std::vector<PathElement>> Doc::path(const ObjId& obj) {
  return Run::shared(*this, obj, Want::Any,
                     [](const Engine& doc, const EngineId& id) -> DocResult<std::vector<PathElement>> {
                       // Getting the parents can fail and is checked first; the path is then read
                       // from them while the shared lock is still held.
                       auto parents = doc.parents(id);
                       if (!parents) return internal(parents.error());
                       return from_engine(parents->path());
                     });
}

// A missing key is a success holding nullopt; an object that is not a map or table is a
// WrongObjectType error.
DocResult<std::optional<Value>> Doc::get_in_map(const ObjId& obj, std::string_view key) {
  return Run::shared(*this, obj, Want::Map, [&](const Engine& doc, const EngineId& id) {
    return get(doc, id, ::plait::Prop(std::string(key)), std::nullopt);
  });
}

// Want::List turns a text away, so single characters of a text can't be read through this method.
DocResult<std::optional<Value>> Doc::get_in_list(const ObjId& obj, std::uint64_t index) {
  return Run::shared(*this, obj, Want::List, [&](const Engine& doc, const EngineId& id) {
    return get(doc, id, ::plait::Prop(static_cast<std::size_t>(index)), std::nullopt);
  });
}

// Returns the engine's whole list of values for the key, where get_in_map returns a single one.
DocResult<std::vector<Value>> Doc::get_all_in_map(const ObjId& obj, std::string_view key) {
  return Run::shared(*this, obj, Want::Map, [&](const Engine& doc, const EngineId& id) {
    return get_all(doc, id, ::plait::Prop(std::string(key)), std::nullopt);
  });
}

DocResult<std::vector<Value>> Doc::get_all_in_list(const ObjId& obj, std::uint64_t index) {
  return Run::shared(*this, obj, Want::List, [&](const Engine& doc, const EngineId& id) {
    return get_all(doc, id, ::plait::Prop(static_cast<std::size_t>(index)), std::nullopt);
  });
}

// The return type has no room for an error, so a bad id or a failed check gives the same empty
// list as an object without keys. Callers that must tell these apart can use map_entries, which
// reports the failure.
std::vector<std::string> Doc::map_keys(const ObjId& obj) {
  auto r = Run::shared(*this, obj, Want::Any, [](const Engine& doc, const EngineId& id) -> DocResult<std::vector<std::string>> {
    return keys(doc, id, std::nullopt);
  });
  return r ? std::move(*r) : std::vector<std::string>{};
}

DocResult<std::vector<KeyValue>> Doc::map_entries(const ObjId& obj) {
  return Run::shared(*this, obj, Want::Map, [](const Engine& doc, const EngineId& id) -> DocResult<std::vector<KeyValue>> {
    return entries(doc, id, std::nullopt);
  });
}

// Although the type is a DocResult, a failure is replaced by an empty list, so the caller never
// receives an error from here.
DocResult<std::vector<Value>> Doc::values(const ObjId& obj) {
  auto r = Run::shared(*this, obj, Want::Any, [](const Engine& doc, const EngineId& id) -> DocResult<std::vector<Value>> {
    // The qualifier is needed: inside a member function the plain name values finds Doc::values
    // and hides the helper above.
    return bridge::values(doc, id, std::nullopt);
  });
  return r ? std::move(*r) : std::vector<Value>{};
}

// A failure reads as 0, the same as an empty object.
std::uint64_t Doc::length(const ObjId& obj) {
  auto r = Run::shared(*this, obj, Want::Any, [](const Engine& doc, const EngineId& id) -> DocResult<std::uint64_t> {
    return doc.length(id);
  });
  return r ? *r : 0;
}

DocResult<std::string> Doc::text(const ObjId& obj) {
  return Run::shared(*this, obj, Want::Text, [](const Engine& doc, const EngineId& id) -> DocResult<std::string> {
    auto t = doc.text(id);
    if (!t) return internal(t.error());
    return std::move(*t);
  });
}

// Runs under the exclusive lock, unlike marks_at_position, so it waits for readers and keeps them
// out while it works.
DocResult<std::vector<Mark>> Doc::marks(const ObjId& obj) {
  return Run::exclusive(*this, obj, Want::Text, [](Engine& doc, const EngineId& id) {
    return bridge::marks(doc, id, std::nullopt);
  });
}

DocResult<Cursor> Doc::cursor(const ObjId& obj, std::uint64_t position) {
  return Run::shared(*this, obj, Want::Any, [&](const Engine& doc, const EngineId& id) {
    return bridge::cursor(doc, id, position, std::nullopt);
  });
}

// The cursor is converted before Run starts, so a malformed cursor is reported ahead of a bad
// object id, and without taking the lock.
DocResult<std::uint64_t> Doc::cursor_position(const ObjId& obj, const Cursor& cursor) {
  auto c = to_engine(cursor);
  if (!c) return strata::unexpected(c.error());
  return Run::shared(*this, obj, Want::Any, [&](const Engine& doc, const EngineId& id) {
    return bridge::cursor_position(doc, id, *c, std::nullopt);
  });
}

// The kind check in Run takes no heads: it looks at the object itself, and only the text is read
// at the given heads.
DocResult<std::string> Doc::text_at(const ObjId& obj, const Heads& heads) {
  return Run::shared(*this, obj, Want::Text, [&](const Engine& doc, const EngineId& id) -> DocResult<std::string> {
    auto t = doc.text(id, at(heads));
    if (!t) return internal(t.error());
    return std::move(*t);
  });
}

// Same outcomes as get_in_map, with the key looked up at the heads: nullopt means the key had no
// value there, whatever it holds now.
DocResult<std::optional<Value>> Doc::get_at_in_map(const ObjId& obj, std::string_view key, const Heads& heads) {
  return Run::shared(*this, obj, Want::Map, [&](const Engine& doc, const EngineId& id) {
    return get(doc, id, ::plait::Prop(std::string(key)), at(heads));
  });
}

DocResult<std::optional<Value>> Doc::get_at_in_list(const ObjId& obj, std::uint64_t index, const Heads& heads) {
  return Run::shared(*this, obj, Want::List, [&](const Engine& doc, const EngineId& id) {
    return get(doc, id, ::plait::Prop(static_cast<std::size_t>(index)), at(heads));
  });
}

DocResult<std::vector<Value>> Doc::get_all_at_in_map(const ObjId& obj, std::string_view key, const Heads& heads) {
  return Run::shared(*this, obj, Want::Map, [&](const Engine& doc, const EngineId& id) {
    return get_all(doc, id, ::plait::Prop(std::string(key)), at(heads));
  });
}

DocResult<std::vector<Value>> Doc::get_all_at_in_list(const ObjId& obj, std::uint64_t index, const Heads& heads) {
  return Run::shared(*this, obj, Want::List, [&](const Engine& doc, const EngineId& id) {
    return get_all(doc, id, ::plait::Prop(static_cast<std::size_t>(index)), at(heads));
  });
}

// As with map_keys, a failure is returned as an empty list.
std::vector<std::string> Doc::map_keys_at(const ObjId& obj, const Heads& heads) {
  auto r = Run::shared(*this, obj, Want::Any, [&](const Engine& doc, const EngineId& id) -> DocResult<std::vector<std::string>> {
    return keys(doc, id, at(heads));
  });
  return r ? std::move(*r) : std::vector<std::string>{};
}

DocResult<std::vector<KeyValue>> Doc::map_entries_at(const ObjId& obj, const Heads& heads) {
  return Run::shared(*this, obj, Want::Map, [&](const Engine& doc, const EngineId& id) -> DocResult<std::vector<KeyValue>> {
    return entries(doc, id, at(heads));
  });
}

// Like values, this swaps a failure for an empty list and never returns an error.
DocResult<std::vector<Value>> Doc::values_at(const ObjId& obj, const Heads& heads) {
  auto r = Run::shared(*this, obj, Want::Any, [&](const Engine& doc, const EngineId& id) -> DocResult<std::vector<Value>> {
    return bridge::values(doc, id, at(heads));
  });
  return r ? std::move(*r) : std::vector<Value>{};
}

// Returns 0 on failure as well as for an object that is empty at the heads.
std::uint64_t Doc::length_at(const ObjId& obj, const Heads& heads) {
  auto r = Run::shared(*this, obj, Want::Any, [&](const Engine& doc, const EngineId& id) -> DocResult<std::uint64_t> {
    return doc.length(id, at(heads));
  });
  return r ? *r : 0;
}

DocResult<std::vector<Mark>> Doc::marks_at(const ObjId& obj, const Heads& heads) {
  return Run::exclusive(*this, obj, Want::Text, [&](Engine& doc, const EngineId& id) {
    return bridge::marks(doc, id, at(heads));
  });
}

// Finds the marks at one spot, given either as an index or as a cursor. A cursor is first resolved
// to an index at the same heads, so one that resolves to 7 gives the same result as passing 7
// directly.
DocResult<std::vector<Mark>> Doc::marks_at_position(const ObjId& obj, const Position& position,
                                                    const Heads& heads) {
  std::optional<::plait::cursor::Cursor> c;
  // Null when position holds an index; c then stays empty, which is how the code under the lock
  // knows which form was given.
  if (const auto* given = std::get_if<Cursor>(&position)) {
    auto parsed = to_engine(*given);
    if (!parsed) return strata::unexpected(parsed.error());
    c = std::move(*parsed);
  }
  return Run::shared(*this, obj, Want::Text, [&](const Engine& doc, const EngineId& id) -> DocResult<std::vector<Mark>> {
    // Converted once and used for both the cursor and the marks: an index resolved at one state
    // could point at other text in another.
    const auto h = at(heads);
    std::uint64_t index = 0;
    if (c) {
      auto p = bridge::cursor_position(doc, id, *c, h);
      if (!p) return strata::unexpected(p.error());
      index = *p;
    } else {
      // An empty c means position held no Cursor, so the index is taken. std::get throws if the
      // variant holds another type, so a new alternative in Position needs its own branch here.
      index = std::get<std::uint64_t>(position);
    }
    auto set = doc.get_marks(id, static_cast<std::size_t>(index), h);
    if (!set) return internal(set.error());
    // The conversion gets the resolved index, not the cursor, so both forms of position end the
    // same way.
    return marks_at_index(*set, index);
  });
}

// The end is judged by the length at the heads: if the text had 5 units there and has 9 now,
// position 6 still gives an end cursor.
DocResult<Cursor> Doc::cursor_at(const ObjId& obj, std::uint64_t position, const Heads& heads) {
  return Run::shared(*this, obj, Want::Any, [&](const Engine& doc, const EngineId& id) {
    return bridge::cursor(doc, id, position, at(heads));
  });
}

// The cursor is parsed before locking; the heads are converted inside the call, after the kind
// check.
DocResult<std::uint64_t> Doc::cursor_position_at(const ObjId& obj, const Cursor& cursor, const Heads& heads) {
  auto c = to_engine(cursor);
  if (!c) return strata::unexpected(c.error());
  return Run::shared(*this, obj, Want::Any, [&](const Engine& doc, const EngineId& id) {
    return bridge::cursor_position(doc, id, *c, at(heads));
  });
}

}  // namespace inkslate::plait::bridge
