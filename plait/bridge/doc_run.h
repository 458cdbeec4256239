#pragma once
// The steps the Doc's operations share, for the Doc's own files only: convert the object id
// before locking, take the lock, check the object's kind, then call the engine.

#include <utility>

#include "plait/bridge/doc.h"
#include "plait/bridge/obj_id.h"

namespace inkslate::plait::bridge {

using Engine = ::plait::AutoCommit;
using EngineId = ::plait::ExId;

// The kind an operation needs: a map (or table), a list (not a text), a text, or anything.
enum class Want { Any, Map, List, Text };

// The engine's kind of the object; an id that names no object here is the engine's
// invalid-object-id error.
DocResult<::plait::ObjType> kind_of(const Engine& doc, const EngineId& id);
// WrongObjectType when the object is of another kind.
DocResult<void> check(const Engine& doc, const EngineId& id, Want want);

inline strata::unexpected<DocError> internal(const ::plait::PlaitError& e) {
  return strata::unexpected(DocError::internal(e));
}

std::vector<::plait::ChangeHash> engine_heads(const Heads& heads);

struct Doc::Run {
  // f(const Engine&, const EngineId&) under the shared lock, after the kind check.
  template <class F>
  static auto shared(Doc& d, const ObjId& obj, Want want, F&& f)
      -> decltype(f(std::declval<const Engine&>(), std::declval<const EngineId&>())) {
    auto id = to_engine(obj);
    if (!id) return strata::unexpected(id.error());
    PoisonLock::Shared hold(d.lock_);
    const Engine& doc = d.doc_;
    if (auto ok = check(doc, *id, want); !ok) return strata::unexpected(ok.error());
    return f(doc, *id);
  }

  // f(Engine&, const EngineId&) under the exclusive lock, after the kind check.
  template <class F>
  static auto exclusive(Doc& d, const ObjId& obj, Want want, F&& f)
      -> decltype(f(std::declval<Engine&>(), std::declval<const EngineId&>())) {
    auto id = to_engine(obj);
    if (!id) return strata::unexpected(id.error());
    PoisonLock::Exclusive hold(d.lock_);
    if (auto ok = check(d.doc_, *id, want); !ok) return strata::unexpected(ok.error());
    return f(d.doc_, *id);
  }
};

}  // namespace inkslate::plait::bridge
