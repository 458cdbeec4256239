// The Doc's writes. Scalars are converted before the lock is taken, so a value the engine could
// not store fails before anything is written.
#include "plait/bridge/doc.h"
#include "plait/bridge/change_hash.h"
#include "plait/bridge/doc_run.h"
#include "plait/bridge/expand_mark.h"
#include "plait/bridge/kinds.h"
#include "plait/bridge/scalar_value.h"

namespace inkslate::plait::bridge {

namespace {

::plait::Prop key_prop(std::string_view key) { return ::plait::Prop(std::string(key)); }
::plait::Prop index_prop(std::uint64_t index) { return ::plait::Prop(static_cast<std::size_t>(index)); }

// Turns the engine's result for a write with no return value into a DocResult, so that a refusal
// carries the "Internal error: " text.
DocResult<void> done(const strata::expected<void, ::plait::PlaitError>& r) {
  if (!r) return internal(r.error());
  return {};
}

// The same for writes that create an object: success carries the new object's id in the bridge's
// form, ready to be passed as obj to later calls.
DocResult<ObjId> made(const strata::expected<::plait::ExId, ::plait::PlaitError>& r) {
  if (!r) return internal(r.error());
  return from_engine(*r);
}

}  // namespace

// A value that can't be converted is reported first, even when the object is also of the wrong
// kind, since the kind is checked only under the lock.
DocResult<void> Doc::put_in_map(const ObjId& obj, std::string_view key, const ScalarValue& value) {
  auto v = to_engine(value);
  if (!v) return strata::unexpected(v.error());
  return Run::exclusive(*this, obj, Want::Map, [&](Engine& doc, const EngineId& id) {
    // Moving the value out of v is sound because Run calls the lambda at most once.
    return done(doc.put(id, key_prop(key), std::move(*v)));
  });
}

// Writes at an existing place in the list, where insert_in_list adds a new element.
DocResult<void> Doc::put_in_list(const ObjId& obj, std::uint64_t index, const ScalarValue& value) {
  auto v = to_engine(value);
  if (!v) return strata::unexpected(v.error());
  return Run::exclusive(*this, obj, Want::List, [&](Engine& doc, const EngineId& id) {
    return done(doc.put(id, index_prop(index), std::move(*v)));
  });
}

DocResult<void> Doc::insert_in_list(const ObjId& obj, std::uint64_t index, const ScalarValue& value) {
  auto v = to_engine(value);
  if (!v) return strata::unexpected(v.error());
  return Run::exclusive(*this, obj, Want::List, [&](Engine& doc, const EngineId& id) {
    // The engine's insert takes a plain index, not a Prop, because it has no map form.
    return done(doc.insert(id, static_cast<std::size_t>(index), std::move(*v)));
  });
}

// There is no scalar to convert, so the first thing that can fail is the object id. The returned
// id names the new, nested object, not obj.
DocResult<ObjId> Doc::put_object_in_map(const ObjId& obj, std::string_view key, ObjType type) {
  return Run::exclusive(*this, obj, Want::Map, [&](Engine& doc, const EngineId& id) {
    return made(doc.put_object(id, key_prop(key), to_engine(type)));
  });
}

DocResult<ObjId> Doc::put_object_in_list(const ObjId& obj, std::uint64_t index, ObjType type) {
  return Run::exclusive(*this, obj, Want::List, [&](Engine& doc, const EngineId& id) {
    return made(doc.put_object(id, index_prop(index), to_engine(type)));
  });
}

// Differs from put_object_in_list as insert_in_list does from put_in_list: the new object is added
// at the index instead of being set there.
DocResult<ObjId> Doc::insert_object_in_list(const ObjId& obj, std::uint64_t index, ObjType type) {
  return Run::exclusive(*this, obj, Want::List, [&](Engine& doc, const EngineId& id) {
    return made(doc.insert_object(id, static_cast<std::size_t>(index), to_engine(type)));
  });
}

// Want::Map refuses a list or text before the engine sees the key.
DocResult<void> Doc::delete_in_map(const ObjId& obj, std::string_view key) {
  return Run::exclusive(*this, obj, Want::Map, [&](Engine& doc, const EngineId& id) {
    return done(doc.delete_(id, key_prop(key)));
  });
}

DocResult<void> Doc::delete_in_list(const ObjId& obj, std::uint64_t index) {
  return Run::exclusive(*this, obj, Want::List, [&](Engine& doc, const EngineId& id) {
    return done(doc.delete_(id, index_prop(index)));
  });
}

// The signed amount is handed on unchanged, so a negative one counts down. A refusal by the engine
// comes back as an Internal error.
DocResult<void> Doc::increment_in_map(const ObjId& obj, std::string_view key, std::int64_t by) {
  return Run::exclusive(*this, obj, Want::Map, [&](Engine& doc, const EngineId& id) {
    return done(doc.increment(id, key_prop(key), by));
  });
}

DocResult<void> Doc::increment_in_list(const ObjId& obj, std::uint64_t index, std::int64_t by) {
  return Run::exclusive(*this, obj, Want::List, [&](Engine& doc, const EngineId& id) {
    return done(doc.increment(id, index_prop(index), by));
  });
}

// Replaces a run of elements in one engine call. On a list of 5, start 2 with delete_ 1 and two
// values leaves 6 elements.
DocResult<void> Doc::splice(const ObjId& obj, std::uint64_t start, std::int64_t delete_,
                            const std::vector<ScalarValue>& values) {
  std::vector<::plait::ScalarValue> vs;
  vs.reserve(values.size());
  // All values are converted before the lock is taken, so if the third of four fails, the first
  // two are not written either.
  for (const auto& value : values) {
    auto v = to_engine(value);
    if (!v) return strata::unexpected(v.error());
    vs.push_back(std::move(*v));
  }
  return Run::exclusive(*this, obj, Want::List, [&](Engine& doc, const EngineId& id) {
    // The vector is moved into the engine, which relies on the lambda running no more than once.
    return done(doc.splice(id, static_cast<std::size_t>(start), static_cast<std::ptrdiff_t>(delete_), std::move(vs)));
  });
}

// The text counterpart of splice: Want::Text refuses a list here, just as splice's Want::List
// refuses a text. The characters need no conversion, so nothing but the id is checked before
// locking.
DocResult<void> Doc::splice_text(const ObjId& obj, std::uint64_t start, std::int64_t delete_,
                                 std::string_view chars) {
  return Run::exclusive(*this, obj, Want::Text, [&](Engine& doc, const EngineId& id) {
    return done(doc.splice_text(id, static_cast<std::size_t>(start), static_cast<std::ptrdiff_t>(delete_), chars));
  });
}

// Takes the whole new text, not an edit, so the caller gives no position or delete count.
DocResult<void> Doc::update_text(const ObjId& obj, std::string_view chars) {
  return Run::exclusive(*this, obj, Want::Text, [&](Engine& doc, const EngineId& id) {
    return done(doc.update_text(id, chars));
  });
}

// The value goes through the same early conversion as in the puts, while the range is left for the
// engine to judge under the lock.
DocResult<void> Doc::mark(const ObjId& obj, std::uint64_t start, std::uint64_t end, ExpandMark expand,
                          std::string_view name, const ScalarValue& value) {
  auto v = to_engine(value);
  if (!v) return strata::unexpected(v.error());
  return Run::exclusive(*this, obj, Want::Text, [&](Engine& doc, const EngineId& id) {
    // Copies the name and takes over the converted value, so v must not be read after this line.
    const ::plait::marks::Mark m{start, end, std::string(name), std::move(*v)};
    return done(doc.mark(id, m, to_engine(expand)));
  });
}

// Want::Any asks for no particular kind, so if the engine refuses the object, the caller sees an
// Internal error and not WrongObjectType.
DocResult<ObjId> Doc::split_block(const ObjId& obj, std::uint32_t index) {
  return Run::exclusive(*this, obj, Want::Any, [&](Engine& doc, const EngineId& id) {
    return made(doc.split_block(id, index));
  });
}

// Takes the same Want::Any route as split_block, but returns no id, since it creates no object.
DocResult<void> Doc::join_block(const ObjId& obj, std::uint32_t index) {
  return Run::exclusive(*this, obj, Want::Any, [&](Engine& doc, const EngineId& id) {
    return done(doc.join_block(id, index));
  });
}

}  // namespace inkslate::plait::bridge
