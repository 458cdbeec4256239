#include <gtest/gtest.h>

#include "tests/plait/fuzz/document_seeds.h"

namespace inkslate::plait {
namespace {

// Two documents by different writers make objects under the same keys with the same counters.
// Whichever way the writers' ids sort, the merged document must save and load back whole.
// Disabled while it fails: in about a third of the rounds the save writes rows its own load
// refuses ("ops out of order"), since writers keep the index they arrived with and some place
// still orders rows by that index instead of by the writers' byte order.
TEST(UnrelatedHistories, MergedObjectsWithEqualCountersSaveAndLoad) {
  for (int round = 0; round < 20; ++round) {
    const auto base = fuzz::Seed().doc->save();
    for (const auto& changes : fuzz::Seed().peerChanges()) {
      auto doc = *Document::load(base);
      (void)doc->applyEncodedChanges(changes);
      auto back = Document::load(doc->save());
      ASSERT_TRUE(back) << round << ": " << back.error().errorDescription();
      EXPECT_EQ((*back)->heads(), doc->heads()) << round;
    }
  }
}

}  // namespace
}  // namespace inkslate::plait
