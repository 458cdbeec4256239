#pragma once
// What a caller shows of a document with one text: the hydrated document and each
// character's marks, kept by patches alone, and the marks a document holds, for comparing.

#include <gtest/gtest.h>

#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/patches/patch_debug.h"
#include "tests/engine/hydrate_patching.h"

namespace plait::test {

using CharMarks = std::vector<patches::MarkSet>;  // the marks on each character

// What a caller shows: the document and the marks of its one text, kept by patches alone.
struct Shown {
  hydrate::Value value;
  CharMarks marks;  // per unit of the encoding
  TextEncoding enc = TextEncoding::UnicodeCodePoint;

  void apply(const std::vector<patches::Patch>& ps) {
    for (const auto& p : ps) {
      if (const auto* s = std::get_if<patches::action::SpliceText>(&p.action)) {
        patches::MarkSet in_force;
        if (s->marks)
          for (const auto& [name, v] : *s->marks)
            if (v.kind() != ScalarKind::Null) in_force[name] = v;
        const std::size_t n = s->value.len();
        ASSERT_LE(s->index, marks.size()) << "a splice past the end: " << patches::debug(p);
        marks.insert(marks.begin() + static_cast<std::ptrdiff_t>(s->index), n, in_force);
      } else if (const auto* d = std::get_if<patches::action::DeleteSeq>(&p.action)) {
        if (!p.path.empty()) {  // the text, not the root
          ASSERT_LE(d->index + d->length, marks.size()) << "a deletion past the end: " << patches::debug(p);
          marks.erase(marks.begin() + static_cast<std::ptrdiff_t>(d->index),
                      marks.begin() + static_cast<std::ptrdiff_t>(d->index + d->length));
        }
      } else if (const auto* m = std::get_if<patches::action::Mark>(&p.action)) {
        for (const auto& mk : m->marks)
          for (std::uint64_t i = mk.start; i < mk.end && i < marks.size(); ++i) {
            if (mk.value.kind() == ScalarKind::Null)
              marks[i].erase(mk.name);
            else
              marks[i][mk.name] = mk.value;
          }
        continue;
      }
      auto err = apply_patch(value, p, enc);
      ASSERT_FALSE(err) << err->message() << " applying " << patches::debug(p);
    }
    value = without_conflicts(std::move(value));
  }
};

inline CharMarks marks_of(AutoCommit& doc, const ExId& text) {
  CharMarks out(doc.length(text));
  const auto all = doc.marks(text);
  for (const auto& m : *all) {
    EXPECT_LE(m.end, out.size()) << m.name << " " << m.start << ".." << m.end << " in " << *doc.text(text);
    for (auto i = m.start; i < m.end && i < out.size(); ++i) out[i][m.name] = m.value;
  }
  return out;
}

}  // namespace plait::test
