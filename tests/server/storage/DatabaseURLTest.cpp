#include "server/storage/DatabaseURL.h"
#include "server/storage/SyncStore.h"

#include <gtest/gtest.h>

namespace inkslate::test {
namespace {

TEST(DatabaseURLTest, HidesThePasswordWhereverTheURLCarriesIt) {
    struct Case {
        const char* url;
        const char* redacted;
    };
    for (const Case& test : {
             Case{"postgresql://sync:s3cret@db.internal:5432/inkslate", "postgresql://sync:***@db.internal:5432/inkslate"},
             Case{"postgres://sync@db/inkslate?sslmode=require&password=s3cret",
                  "postgres://sync@db/inkslate?sslmode=require&password=***"},
             Case{"postgresql://sync:p%40ss@db/inkslate", "postgresql://sync:***@db/inkslate"},
             Case{"postgresql://db.internal/inkslate", "postgresql://db.internal/inkslate"},
         }) {
        EXPECT_EQ(server::redactedDatabaseURL(test.url), test.redacted);
    }
    EXPECT_EQ(server::withoutPassword("bad token near p@ss and p%40ss", "postgresql://sync:p%40ss@db/inkslate"),
              "bad token near *** and ***");
}

TEST(DatabaseURLTest, RefusesADatabaseThatIsNeitherSqliteNorPostgres) {
    auto opened = server::openSyncStore("mysql://db/inkslate", "/nonexistent");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, server::StoreError::Kind::internal);
}

}  // namespace
}  // namespace inkslate::test
