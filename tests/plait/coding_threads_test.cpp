// The value mapping with more than one writer: two replicas editing one mapped structure and
// exchanging changes, and four threads encoding into one document at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plait/coding/retrieve_object_id.h"
#include "plait/log.h"
#include "tests/plait/coding_model.h"

namespace inkslate::plait {

namespace testing {
// A mapped structure of fields, a counter and a bound text, as two replicas edit it.
struct Profile {
  std::string name;
  std::int64_t age = 0;
  std::string city;
  Counter visits;
  PlaitText bio;
  std::map<std::string, double> scores;
  friend bool operator==(const Profile&, const Profile&) = default;
};
}  // namespace testing

template <>
struct Coding<testing::Profile> {
  static CodingResult<void> encode(const testing::Profile& v, Encoder& e) {
    auto c = e.container();
    PLAIT_CODING_TRY(c.encode(v.name, "name"));
    PLAIT_CODING_TRY(c.encode(v.age, "age"));
    PLAIT_CODING_TRY(c.encode(v.city, "city"));
    PLAIT_CODING_TRY(c.encode(v.visits, "visits"));
    PLAIT_CODING_TRY(c.encode(v.bio, "bio"));
    return c.encode(v.scores, "scores");
  }
  static CodingResult<testing::Profile> decode(const Decoder& d) {
    auto c = d.container();
    if (!c) return strata::unexpected(c.error());
    testing::Profile v;
    auto name = c->decode<std::string>("name");
    auto age = c->decode<std::int64_t>("age");
    auto city = c->decode<std::string>("city");
    auto visits = c->decode<Counter>("visits");
    auto bio = c->decode<PlaitText>("bio");
    auto scores = c->decode<std::map<std::string, double>>("scores");
    for (const CodingError* e :
         {name ? nullptr : &name.error(), age ? nullptr : &age.error(),
          city ? nullptr : &city.error(), visits ? nullptr : &visits.error(),
          bio ? nullptr : &bio.error(), scores ? nullptr : &scores.error()}) {
      if (e) return strata::unexpected(*e);
    }
    return testing::Profile{*name, *age, *city, *visits, *bio, *scores};
  }
};

namespace {

using testing::failure;
using testing::path;
using testing::Profile;
using S = SchemaStrategy;

CodingResult<void> put(const std::shared_ptr<Document>& doc, const Profile& p) {
  return PlaitEncoder(doc, S::createWhenNeeded, true, LogVerbosity::errorOnly)
      .encode(p, path({"profile"}));
}
Profile get(const std::shared_ptr<Document>& doc) {
  auto p = PlaitDecoder(doc).decode<Profile>(path({"profile"}));
  EXPECT_TRUE(p.has_value()) << p.error().description();
  return p ? *p : Profile();
}

TEST(CodingReplicas, ConcurrentEditsMergeFieldByField) {
  auto a = std::make_shared<Document>();
  ASSERT_EQ(failure(put(a, Profile{"Ada",
                                   36,
                                   "London",
                                   Counter(10),
                                   PlaitText("hello world"),
                                   {{"x", 1.0}, {"y", 2.0}}})),
            "ok");
  auto b = a->fork();

  // Each replica reads the structure, changes some fields and writes it back.
  Profile onA = get(a);
  onA.name = "Ada L.";
  onA.city = "Paris";
  onA.visits.setValue(onA.visits.value() + 3);  // bound: adds 3 where it stands
  onA.bio.setValue("hello brave world");
  onA.scores["x"] = 5.0;
  ASSERT_EQ(failure(put(a, onA)), "ok");

  Profile onB = get(b);
  onB.age = 37;
  onB.city = "Rome";
  onB.bio.setValue("hello world!");
  onB.scores.erase("y");
  ASSERT_EQ(failure(put(b, onB)), "ok");
  // An unbound counter written over the stored one adds its difference too.
  Profile unboundCounter = get(b);
  unboundCounter.visits = Counter(unboundCounter.visits.value() + 5);
  ASSERT_EQ(failure(put(b, unboundCounter)), "ok");

  ASSERT_TRUE(a->merge(*b));
  ASSERT_TRUE(b->merge(*a));
  const Profile mergedA = get(a);
  const Profile mergedB = get(b);
  EXPECT_EQ(mergedA.name, "Ada L.");
  EXPECT_EQ(mergedA.age, 37);
  EXPECT_TRUE(mergedA.city == "Paris" || mergedA.city == "Rome") << mergedA.city;
  EXPECT_EQ(mergedA.city, mergedB.city);
  EXPECT_EQ(mergedA.visits.value(), 18);
  EXPECT_EQ(mergedA.bio.value(), "hello brave world!");
  EXPECT_EQ(mergedA.scores, (std::map<std::string, double>{{"x", 5.0}}));
  EXPECT_EQ(mergedA.name, mergedB.name);
  EXPECT_EQ(mergedA.age, mergedB.age);
  EXPECT_EQ(mergedB.visits.value(), 18);
  EXPECT_EQ(mergedB.bio.value(), "hello brave world!");
  EXPECT_EQ(mergedA.scores, mergedB.scores);
  EXPECT_EQ(testing::render(*a), testing::render(*b));
}

TEST(CodingThreads, FourEncodersIntoOneDocumentNeitherStopNorDeadlock) {
  // Counters decoded on one thread and replaced by another log that they are gone: not wanted here.
  auto previous = setLogSink([](const LogRecord&) {});
  auto doc = std::make_shared<Document>();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) {
        const auto seed = static_cast<std::uint64_t>(t * 1000 + round);
        const testing::Node v = testing::ModelGenerator(seed, seed).node(2);
        // Two threads share a path, two write paths of their own: resolution, writes and the
        // cleanup of one encode interleave with another's on the same maps and lists.
        const auto at = t < 2 ? path({"shared"}) : path({AnyCodingKey("own" + std::to_string(t))});
        PlaitEncoder encoder(doc, S::createWhenNeeded, t < 2 && round % 2 == 0,
                             LogVerbosity::errorOnly);
        if (!encoder.encode(v, at) && t >= 2) failures.fetch_add(1);
        (void)PlaitDecoder(doc).decode<testing::Node>(at);
      }
    });
  }
  for (auto& th : threads) th.join();
  setLogSink(previous);
  // Writers on their own paths never fail; each decodes to the last value it wrote.
  for (int t = 2; t < 4; ++t) {
    const auto seed = static_cast<std::uint64_t>(t * 1000 + 24);
    auto v =
        PlaitDecoder(doc).decode<testing::Node>(path({AnyCodingKey("own" + std::to_string(t))}));
    ASSERT_TRUE(v) << v.error().description();
    auto alone = std::make_shared<Document>();
    ASSERT_TRUE(PlaitEncoder(alone, S::createWhenNeeded, false, LogVerbosity::errorOnly)
                    .encode(testing::ModelGenerator(seed, seed).node(2)));
    EXPECT_EQ(testing::render(*doc, **lookupPath(*doc, "own" + std::to_string(t))),
              testing::render(*alone));
  }
  EXPECT_EQ(failures.load(), 0);
  // The shared path's writers may refuse each other's kinds (cautious rounds), yet what they
  // leave decodes or fails with an error.
  (void)PlaitDecoder(doc).decode<testing::Node>(path({"shared"}));
}

}  // namespace
}  // namespace inkslate::plait
