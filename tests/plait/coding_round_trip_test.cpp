// Properties of encoding and decoding random mapped structures: what is encoded decodes back
// equal, at the root and at random paths, under both strategies; re-encoding a smaller value
// leaves nothing stale; readonly into an empty document creates nothing.
#include <gtest/gtest.h>

#include "plait/coding/retrieve_object_id.h"
#include "tests/plait/coding_model.h"

namespace inkslate::plait {
namespace {

using testing::failure;
using testing::ModelGenerator;
using testing::Node;
using testing::render;
using S = SchemaStrategy;

std::vector<AnyCodingKey> randomPath(std::mt19937_64& g) {
  std::vector<AnyCodingKey> p;
  for (int i = std::uniform_int_distribution<int>(0, 3)(g); i > 0; --i) {
    p.emplace_back("k" + std::to_string(std::uniform_int_distribution<int>(0, 2)(g)));
  }
  return p;
}

CodingResult<void> encodeInto(const std::shared_ptr<Document>& doc, const Node& v,
                              const std::vector<AnyCodingKey>& at, S strategy, bool cautious) {
  return PlaitEncoder(doc, strategy, cautious, LogVerbosity::errorOnly).encode(v, at);
}

Node decoded(const std::shared_ptr<Document>& doc, const std::vector<AnyCodingKey>& at) {
  auto v = PlaitDecoder(doc).decode<Node>(at);
  EXPECT_TRUE(v.has_value()) << v.error().description();
  return v ? *v : Node();
}

TEST(CodingRoundTrip, RandomStructuresComeBackEqualUnderBothStrategies) {
  std::mt19937_64 paths(7);
  for (std::uint64_t seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE(seed);
    auto doc = std::make_shared<Document>();
    const auto at = randomPath(paths);
    const Node first = ModelGenerator(seed, seed * 31).node(4);
    ASSERT_EQ(failure(encodeInto(doc, first, at, S::createWhenNeeded, seed % 2 == 0)), "ok");
    EXPECT_EQ(decoded(doc, at), first);
    // Same shape, other contents: readonly finds every map and list it needs.
    const Node second = ModelGenerator(seed, seed * 31 + 1).node(4);
    ASSERT_EQ(failure(encodeInto(doc, second, at, S::readonly, false)), "ok");
    EXPECT_EQ(decoded(doc, at), second);
    // Counters incremented in place beside appended elements save and load back too.
    auto loaded = Document::load(doc->save());
    ASSERT_TRUE(loaded) << loaded.error().errorDescription();
    EXPECT_EQ(decoded(*loaded, at), second);
  }
}

TEST(CodingRoundTrip, ReEncodingLeavesOnlyWhatTheValueHolds) {
  std::mt19937_64 paths(11);
  for (std::uint64_t seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE(seed);
    const auto at = randomPath(paths);
    auto doc = std::make_shared<Document>();
    ASSERT_EQ(failure(encodeInto(doc, ModelGenerator(seed, seed).node(4), at, S::createWhenNeeded,
                                 false)),
              "ok");
    const Node smaller = ModelGenerator(seed + 1000, seed + 7).node(3);
    ASSERT_EQ(failure(encodeInto(doc, smaller, at, S::createWhenNeeded, false)), "ok");
    EXPECT_EQ(decoded(doc, at), smaller);
    // A value of its own: encoding moved smaller's unbound text into its document.
    auto fresh = std::make_shared<Document>();
    const Node same = ModelGenerator(seed + 1000, seed + 7).node(3);
    ASSERT_EQ(failure(encodeInto(fresh, same, at, S::createWhenNeeded, false)), "ok");
    EXPECT_EQ(render(*doc), render(*fresh));
  }
}

TEST(CodingRoundTrip, ReadonlyIntoAnEmptyDocumentCreatesNothing) {
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(seed);
    auto doc = std::make_shared<Document>();
    auto r = encodeInto(doc, ModelGenerator(seed, seed).node(4), {}, S::readonly, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().get<CodingKeyLookupError>()->kind(),
              CodingKeyLookupError::Case::SchemaMissing);
    // The root map always exists: a counter or a text may land in it before the first map or
    // list that is missing stops the encode, but no map or list is made.
    for (const std::string& key : doc->keys(ObjId::ROOT())) {
      const auto v = *doc->get(ObjId::ROOT(), key);
      EXPECT_TRUE(v->isScalar() || v->objType() == ObjType::Text) << key;
    }
  }
  auto doc = std::make_shared<Document>();
  auto r =
      encodeInto(doc, ModelGenerator(1, 1).node(4), testing::path({"a", "b"}), S::readonly, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().description(), "Nothing in schema exists at [a] - look u returns nil");
  EXPECT_TRUE(doc->heads().empty());
}

TEST(CodingRoundTrip, OptionalsAndTopLevelShapes) {
  auto doc = std::make_shared<Document>();
  PlaitEncoder encoder(doc, S::createWhenNeeded, false, LogVerbosity::errorOnly);
  PlaitDecoder decoder(doc);
  const std::vector<std::optional<std::string>> maybe{"a", std::nullopt, "c"};
  ASSERT_TRUE(encoder.encode(maybe, testing::path({"l"})));
  EXPECT_EQ(*decoder.decode<std::vector<std::optional<std::string>>>(testing::path({"l"})), maybe);
  using Table = std::map<std::string, std::vector<double>>;
  const Table table{{"x", {1.5, -0.0}}, {"y", {}}};
  ASSERT_TRUE(encoder.encode(table, testing::path({"m"})));
  EXPECT_EQ(*decoder.decode<Table>(testing::path({"m"})), table);
  const Url url = *Url::parse("https://example.com/a");
  ASSERT_TRUE(encoder.encode(url, testing::path({"u"})));
  EXPECT_EQ(render(*doc, **lookupPath(*doc, "u")), "{relative: String(https://example.com/a)}");
  EXPECT_EQ(*decoder.decode<Url>(testing::path({"u"})), url);
  ASSERT_TRUE(encoder.encode(std::optional<std::int64_t>(), testing::path({"n"})));
  EXPECT_EQ(*decoder.decode<std::optional<std::int64_t>>(testing::path({"n"})), std::nullopt);
  EXPECT_EQ(*decoder.decode<std::optional<std::int64_t>>(testing::path({"never written"})),
            std::nullopt);
}

}  // namespace
}  // namespace inkslate::plait
