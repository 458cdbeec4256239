// A document saves to the same bytes however its columns were cut: marks taken back by a
// rollback, or left out of a fork at earlier heads, leave their columns all null over many
// slabs, and those columns must be left out of the save as in a document that never had them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"

namespace plait {
namespace {

using transaction::ExpandMark;
const ExId kRoot;

// Enough marks that their name and expand columns span many slabs.
constexpr std::uint64_t kMarks = 1500;

void add_marks(AutoCommit& doc, const ExId& text) {
  for (std::uint64_t i = 0; i < kMarks; ++i)
    ASSERT_TRUE(doc.mark(text, marks::Mark{3 * i, 3 * i + 2, i % 2 ? "bold" : "link", ScalarValue::boolean(true)},
                         i % 3 ? ExpandMark::After : ExpandMark::Both));
}

TEST(AllNullColumnSave, MarksTakenBackSaveAsADocumentWithoutThem) {
  AutoCommit doc;
  const ExId text = *doc.put_object(kRoot, "text", ObjType::Text);
  ASSERT_TRUE(doc.splice_text(text, 0, 0, std::string(3 * kMarks + 10, 'x')));
  doc.commit();
  const std::vector<std::uint8_t> without = doc.save();
  const auto heads = doc.get_heads();

  add_marks(doc, text);
  doc.rollback();
  EXPECT_EQ(doc.save(), without) << "rollback";

  add_marks(doc, text);
  doc.commit();
  auto fork = doc.fork_at(heads);
  ASSERT_TRUE(fork);
  EXPECT_EQ(fork->save(), without) << "fork at the heads before the marks";
  auto loaded = AutoCommit::load(doc.save());
  ASSERT_TRUE(loaded);
  auto loaded_fork = loaded->fork_at(heads);
  ASSERT_TRUE(loaded_fork);
  EXPECT_EQ(loaded_fork->save(), without) << "fork of the loaded document";
}

}  // namespace
}  // namespace plait
