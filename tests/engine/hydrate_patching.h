/*
 * Works in place on a hydrated tree: apply_patch() goes down from the root one path step at a time
 * and hands the action to the map, list or text it lands on. With an empty path that is the root
 * itself.
 */
#pragma once
// Applies patches to a hydrated document by following each patch's path, and compares
// hydrated values without their conflict flags (a diff reports conflicts that appear, never
// ones that go away).

#include <optional>
#include <type_traits>

#include "plait/engine/hydrate/value.h"
#include "plait/engine/patches/patch.h"

namespace plait::test {

inline std::optional<HydrateError> apply_patch(hydrate::Value& root,
                                                        const patches::Patch& p,
                                                        TextEncoding enc) {
  hydrate::Value* cur = &root;
  // Going down only moves cur, so a step that meets the wrong kind of value or a missing entry
  // returns its error with the tree unchanged.
  for (const auto& [obj, prop] : p.path) {
    if (prop.is_map()) {
      auto* m = cur->as_map_mut();
      auto* e = m ? m->get_mut(prop.key()) : nullptr;
      if (!e) return HydrateError::invalid_key(prop.key());
      cur = &*e->value;
    } else {
      auto* l = cur->as_list_mut();
      auto* e = l ? l->get_mut(prop.index()) : nullptr;
      if (!e) return HydrateError::invalid_index(prop.index());
      cur = &*e->value;
    }
  }
  // Must come before the dispatch, because a map answers a Conflict action with an error.
  if (std::holds_alternative<patches::action::Conflict>(p.action)) return std::nullopt;
  if (auto* m = cur->as_map_mut()) return m->apply(enc, p.action);
  if (auto* l = cur->as_list_mut()) return l->apply(enc, p.action);
  if (auto* t = cur->as_text_mut()) return t->apply(p.action);
  return HydrateError::invalid_map_op();
}

// Recursion ends at texts and scalars, which are neither map nor list.
inline void strip_conflicts(hydrate::Value& v) {
  if (auto* m = v.as_map_mut()) {
    for (auto& [k, e] : m->entries()) {
      e.conflict = false;
      strip_conflicts(*e.value);
    }
  } else if (auto* l = v.as_list_mut()) {
    for (std::size_t i = 0; i < l->len(); ++i) {
      l->get_mut(i)->conflict = false;
      strip_conflicts(*l->get_mut(i)->value);
    }
  }
}

inline hydrate::Value without_conflicts(hydrate::Value v) {
  strip_conflicts(v);
  return v;
}

}  // namespace plait::test
