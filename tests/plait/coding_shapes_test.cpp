// The fuzz target's property on random inputs: over a document of random content, a value of
// random shape (lists and maps nested in each other, written through child states and nested
// containers) that encodes without error decodes back equal.
#include <gtest/gtest.h>

#include <random>

#include "tests/plait/coding_shapes.h"

namespace inkslate::plait {
namespace {

TEST(CodingShapes, AnEncodeThatSucceedsDecodesBackOverAnyDocument) {
  std::mt19937_64 g(3);
  for (int i = 0; i < 4000; ++i) {
    std::vector<std::uint8_t> bytes(96);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(g());
    ASSERT_EQ(testing::shapeCase(bytes), "") << "case " << i;
  }
}

}  // namespace
}  // namespace inkslate::plait
