/*
 * Checks how the service's JSON answers are decoded into wire bodies and how a commit entry is
 * encoded. A text goes through json_fields::parse first and then through the body's own decode;
 * either step can answer with nothing, and the tests mostly ask only whether both succeeded. The
 * helpers assemble pull answers from pieces of raw JSON, so that a row can change one field of an
 * otherwise good answer.
 */
#include <gtest/gtest.h>

#include "sync/client/JsonFields.h"
#include "sync/client/WireBodies.h"

using namespace inkslate;
using nlohmann::json;

namespace {

// The && keeps decode from reading an empty parse result. No service address is passed on, so a
// download answer is judged here without one.
template <typename Body>
bool decodes(const std::string& text) {
    const auto value = json_fields::parse(text);
    return value && Body::decode(*value).has_value();
}

// Both arguments are bare fields without their braces, pasted in unchecked; that lets a test add a
// field with a leading comma or give one a wrong type. The answer holds exactly one chunk.
std::string pullAnswer(const std::string& chunkFields, const std::string& pageFields = R"("latestSeq":5,"hasMore":false)") {
    return R"({"chunks":[{)" + chunkFields + "}]," + pageFields + "}";
}

const std::string goodChunk =
    R"("seq":5,"docId":"workspace","docType":"workspace","isSnapshot":false,"sha256":"ab","url":"https://s3.example.com/x?sig=1")";

}  // namespace

TEST(WireBodies, PullAnswersDecodeStrictly) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Sequence numbers must be whole and fit 64 signed bits: 9223372036854775807 is the largest,
    // and one more is refused instead of wrapping round. 5.0 fails as well, because it is written
    // as a fraction. Flags must be true or false, not 1, null or text. Unknown keys do no harm, in
    // the chunk or in the page.
    const Case cases[] = {
        {pullAnswer(goodChunk), true},
        {pullAnswer(goodChunk + R"(,"size":12,"extra":{"a":[1]})", R"("latestSeq":5,"hasMore":true,"cursor":"x")"), true},
        {pullAnswer(goodChunk, R"("latestSeq":9223372036854775807,"hasMore":false)"), true},
        {pullAnswer(goodChunk, R"("latestSeq":9223372036854775808,"hasMore":false)"), false},
        {pullAnswer(goodChunk, R"("latestSeq":5.5,"hasMore":false)"), false},
        {pullAnswer(goodChunk, R"("latestSeq":5.0,"hasMore":false)"), false},
        {pullAnswer(goodChunk, R"("latestSeq":"5","hasMore":false)"), false},
        {pullAnswer(goodChunk, R"("latestSeq":5)"), false},
        {pullAnswer(goodChunk, R"("latestSeq":5,"hasMore":null)"), false},
        {pullAnswer(goodChunk, R"("latestSeq":5,"hasMore":1)"), false},
        {pullAnswer(R"("seq":5,"docId":"w","docType":"note","isSnapshot":false,"sha256":"ab")"), false},
        {pullAnswer(R"("seq":5,"docId":"w","docType":"note","isSnapshot":false,"sha256":"ab","url":"not an address")"), false},
        {pullAnswer(R"("seq":5,"docId":"w","docType":"note","isSnapshot":false,"sha256":"ab","url":"file:///etc/passwd")"), false},
        {pullAnswer(R"("seq":5,"docId":"w","docType":"note","isSnapshot":"false","sha256":"ab","url":"https://a/b")"), false},
        {pullAnswer(R"("seq":5,"docId":null,"docType":"note","isSnapshot":false,"sha256":"ab","url":"https://a/b")"), false},
        {R"({"chunks":{},"latestSeq":5,"hasMore":false})", false},
        {"[]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decodes<wire::pull::Response>(c.text), c.valid) << c.text;
}

// An https address is accepted on any of the hosts tried here. A plain http one needs a service
// that is itself reached over http, with the same host and port.
TEST(WireBodies, PlainHttpAddressesOnlyToTheServiceItself) {
    auto accepted = [](const std::string& service, const std::string& address) {
        const auto value = json_fields::parse(R"({"urls":{"ab":")" + address + R"("}})");
        return value && wire::download::Response::decode(*value, QUrl(QString::fromStdString(service))).has_value();
    };
    struct Case {
        std::string service;
        std::string address;
        bool valid;
    };
    // Hosts are compared as written, not looked up, so localhost does not match 127.0.0.1. The
    // port counts (6379 is not 8080), while the path does not: /blob is fine for a service under
    // /api/. The scheme may be in capitals. An https service does not allow http even to its own
    // host, and without a service address no http address passes.
    const Case cases[] = {
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/blob/x?sig=1", true},
        {"http://127.0.0.1:8080/api/", "HTTP://127.0.0.1:8080/blob", true},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:6379/", false},
        {"http://127.0.0.1:8080/", "http://localhost:8080/blob", false},
        {"http://127.0.0.1:8080/", "http://127.0.0.2:8080/blob", false},
        {"http://127.0.0.1:8080/", "https://s3.example.com/blob", true},
        {"https://sync.example.com/", "http://127.0.0.1:8080/blob", false},
        {"https://sync.example.com/", "http://sync.example.com/blob", false},
        {"https://sync.example.com/", "https://sync.example.com/blob", true},
        {"", "http://127.0.0.1:8080/blob", false},
    };
    for (const auto& c : cases) EXPECT_EQ(accepted(c.service, c.address), c.valid) << c.service << " " << c.address;
}

// A document id the engine cannot use makes it skip that one chunk; it must never make the page,
// and with it every later chunk of the account, unreadable.
TEST(WireBodies, DocumentIdentifiersArePassedOnAsSent) {
    for (const std::string docId : {"workspace", "3F2504E0-4F89-11D3-9A0C-0305E82C3301",
                                    "3f2504e0-4f89-11d3-9a0c-0305e82c3301", "Workspace", "", "../../.ssh/authorized_keys",
                                    "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"}) {
        // Dumping through json adds the quotes and any escapes the id needs, so the chunk stays
        // valid JSON whatever the id holds.
        const std::string chunk = R"("seq":5,"docId":)" + json(docId).dump() +
                                  R"(,"docType":"note","isSnapshot":false,"sha256":"ab","url":"https://a/b")";
        const auto decoded = wire::pull::Response::decode(*json_fields::parse(pullAnswer(chunk)));
        ASSERT_TRUE(decoded.has_value()) << docId;
        // The id comes back exactly as sent, its case and braces included: decoding neither checks
        // nor normalizes it, so whoever uses it must.
        EXPECT_EQ(decoded->chunks.at(0).docId, docId);
    }
    // Still text, though.
    EXPECT_FALSE(decodes<wire::pull::Response>(pullAnswer(
        R"("seq":5,"docId":5,"docType":"note","isSnapshot":false,"sha256":"ab","url":"https://a/b")")));
}

// Headers may be empty but not missing, and each value must be text. An empty list of uploads is a
// valid answer.
TEST(WireBodies, UploadEntriesNeedHeadersOfText) {
    const std::string id = R"("clientChunkId":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","url":"https://s3.example.com/put")";
    EXPECT_TRUE(decodes<wire::push::PrepareResponse>(R"({"uploads":[{)" + id + R"(,"headers":{}}]})"));
    EXPECT_TRUE(decodes<wire::push::PrepareResponse>(R"({"uploads":[]})"));
    EXPECT_FALSE(decodes<wire::push::PrepareResponse>(R"({"uploads":[{)" + id + "}]}"));
    EXPECT_FALSE(decodes<wire::push::PrepareResponse>(R"({"uploads":[{)" + id + R"(,"headers":{"a":1}}]})"));
    // Unlike a docId, a clientChunkId is parsed as a UUID, and the form in braces is refused.
    EXPECT_FALSE(decodes<wire::push::PrepareResponse>(
        R"({"uploads":[{"clientChunkId":"{3f2504e0-4f89-11d3-9a0c-0305e82c3301}","url":"https://a/b","headers":{}}]})"));
    EXPECT_FALSE(decodes<wire::assets::CommitResponse>(R"({"done":[]})"));
    EXPECT_FALSE(decodes<wire::download::Response>(R"({"urls":{"ab":"ftp://a/b"}})"));
}

TEST(WireBodies, UuidsTravelInCanonicalUpperCase) {
    // Read in either case, written in upper case.
    const auto results = wire::push::CommitResponse::decode(
        *json_fields::parse(R"({"results":[{"clientChunkId":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","seq":1}]})"));
    // These two stop the test on failure, because results[0] is read further down.
    ASSERT_TRUE(results.has_value());
    ASSERT_EQ(results->results.size(), 1u);
    // One digit short, no hyphens, and a last digit that is not hexadecimal.
    for (const char* bad : {"3f2504e0-4f89-11d3-9a0c-0305e82c330", "3f2504e04f8911d39a0c0305e82c3301",
                            "3f2504e0-4f89-11d3-9a0c-0305e82c330g"})
        EXPECT_FALSE(decodes<wire::push::CommitResponse>(
            std::string(R"({"results":[{"clientChunkId":")") + bad + R"(","seq":1}]})")) << bad;

    // The id read in lower case above goes back out here. The last field is 0, which must be
    // written and not left out as if absent.
    wire::CommitChunk entry{results->results[0].clientChunkId, "workspace", "workspace", true, 3, "ab", 0};
    EXPECT_EQ(entry.encode().dump(),
              R"({"clientChunkId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","docId":"workspace","docType":"workspace",)"
              R"("isSnapshot":true,"size":3,"sha256":"ab","supersedesUpTo":0})");
}

// The limit counts the outer object too: maxDepth - 1 arrays inside it reach exactly maxDepth and
// pass, while maxDepth arrays make one level too many.
TEST(WireBodies, DeepNestingIsRefusedBeforeParsing) {
    const std::string page = R"("latestSeq":5,"hasMore":false)";
    auto withExtra = [&](const std::string& extra) { return R"({"chunks":[],)" + page + R"(,"extra":)" + extra + "}"; };
    // Gives that many arrays inside one another, properly closed, so only the depth can be the
    // reason for a refusal.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The answer itself is two levels deep: unknown keys may nest a little further.
    EXPECT_TRUE(decodes<wire::pull::Response>(withExtra(nested(json_fields::maxDepth - 1))));
    EXPECT_FALSE(decodes<wire::pull::Response>(withExtra(nested(json_fields::maxDepth))));
    EXPECT_FALSE(decodes<wire::pull::Response>(withExtra(nested(1'000'000))));
    // Brackets inside strings, escaped quotes included, are text.
    EXPECT_TRUE(decodes<wire::pull::Response>(withExtra("\"\\\"" + std::string(1000, '[') + "\"")));
    // An unclosed flood of brackets costs one pass over the bytes.
    EXPECT_FALSE(decodes<wire::pull::Response>(std::string(16 * 1024 * 1024, '[')));
}
