// A new document counts text in the encoding it was made with.
#include <gtest/gtest.h>

#include "plait/bridge/kinds.h"
#include "plait/engine/autocommit.h"
#include "plait/text_encoding.h"

namespace inkslate::plait {
namespace {

TEST(TextEncoding, ADocumentAnswersTheEncodingItWasMadeWith) {
  for (TextEncoding e : {TextEncoding::graphemeCluster, TextEncoding::unicodeScalar,
                         TextEncoding::utf8, TextEncoding::utf16}) {
    auto doc = ::plait::AutoCommit::new_with_encoding(bridge::to_engine(e));
    EXPECT_EQ(bridge::from_engine(doc.document().text_encoding()), e);
  }
}

TEST(TextEncoding, EachCaseMeansItsUnit) {
  // "a", "é" as e + combining accent, and a character outside the BMP.
  const std::string text = "ae\u0301\U0001F600";
  const struct {
    TextEncoding encoding;
    std::size_t width;
  } cases[] = {{TextEncoding::graphemeCluster, 3},
               {TextEncoding::unicodeScalar, 4},
               {TextEncoding::utf8, 1 + 1 + 2 + 4},
               {TextEncoding::utf16, 5}};
  for (const auto& c : cases)
    EXPECT_EQ(::plait::width(bridge::to_engine(c.encoding), text), c.width);
}

}  // namespace
}  // namespace inkslate::plait
