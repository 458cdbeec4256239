/*
 * Pins down how HttpRequest decodes form text, percent-encodes values and looks up headers.
 */
#include "server/http/HttpRequest.h"

#include <gtest/gtest.h>

namespace inkslate::server {
namespace {

TEST(HttpRequestTest, FormsDecodeTheirEscapesAndKeepRepeatedNames) {
    struct Case {
        std::string text;
        std::multimap<std::string, std::string> pairs;
    };
    // A '+' and %20 both give a space, an empty piece between two '&' is skipped, and a broken
    // escape such as %zz stays as written. Splitting comes before decoding, so %26 ends up inside
    // the value.
    const Case cases[] = {
        {"", {}},
        {"a=1&b=x%20y+z", {{"a", "1"}, {"b", "x y z"}}},
        {"a=1&a=2&&flag", {{"a", "1"}, {"a", "2"}, {"flag", ""}}},
        {"k%3D=v%26w", {{"k=", "v&w"}}},
        {"bad=%zz%4&end=%", {{"bad", "%zz%4"}, {"end", "%"}}},
        {"utf=%C3%A9", {{"utf", "\xC3\xA9"}}},
    };
    for (const Case& test : cases) EXPECT_EQ(HttpRequest::decodeForm(test.text), test.pairs) << test.text;
}

TEST(HttpRequestTest, PercentEncodingRoundTripsThroughTheFormDecoder) {
    const std::string text = "a b&c=d/\xC3\xA9~._-+%";
    // The space becomes %20 and not '+', and a real '+' is escaped, since the decoder would turn
    // it into a space.
    EXPECT_EQ(HttpRequest::percentEncoded(text), "a%20b%26c%3Dd%2F%C3%A9~._-%2B%25");
    EXPECT_EQ(HttpRequest::decodeForm("k=" + HttpRequest::percentEncoded(text)).begin()->second, text);
}

TEST(HttpRequestTest, HeaderNamesCompareWithoutCase) {
    HttpRequest request;
    request.headers = {{"Content-Type", "text/html"}, {"x-forwarded-for", "10.0.0.1"}};
    EXPECT_EQ(request.header("content-type"), "text/html");
    EXPECT_EQ(request.header("X-Forwarded-For"), "10.0.0.1");
    EXPECT_TRUE(request.hasHeader("CONTENT-TYPE"));
    EXPECT_FALSE(request.hasHeader("Origin"));
    EXPECT_EQ(request.header("Origin"), "");
}

}  // namespace
}  // namespace inkslate::server
