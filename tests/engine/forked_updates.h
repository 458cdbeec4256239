#pragma once
// Two copies of one text, each updated on its own and merged: what concurrent text updates
// leave.

#include <gtest/gtest.h>

#include <string>

#include "plait/engine/autocommit.h"
#include "tests/engine/change_fixtures.h"

namespace plait::test {

// Forks a text holding base, updates one copy to `one` and the other to `other`, merges them
// into each other (the first copy's changes first, or the other's) and returns the merged
// text; both copies must hold it.
inline std::string merged_updates(TextEncoding enc, const std::string& base, const std::string& one,
                                  const std::string& other, bool one_first) {
  AutoCommit a = AutoCommit::new_with_encoding(enc).with_actor(actor_n(1));
  const ExId text = *a.put_object(ExId(), "t", ObjType::Text);
  EXPECT_TRUE(a.update_text(text, base));
  a.commit();
  AutoCommit b = a.fork().with_actor(actor_n(2));
  EXPECT_TRUE(a.update_text(text, one));
  a.commit();
  EXPECT_TRUE(b.update_text(text, other));
  b.commit();
  AutoCommit& first = one_first ? a : b;
  AutoCommit& second = one_first ? b : a;
  EXPECT_TRUE(first.merge(second));
  EXPECT_TRUE(second.merge(first));
  EXPECT_EQ(*a.text(text), *b.text(text)) << "encoding " << static_cast<int>(enc);
  return *a.text(text);
}

}  // namespace plait::test
