/*
 * Checks that a signed transfer address is good for just the account, digest, method, size and
 * time it was signed for. Tests get an upload address from the service's prepare request, or sign
 * their own with the service's key, then alter or misuse it and look at the status. In these tests
 * 403 means the address itself is refused, 400 or 413 that the body does not fit it, and 404 that
 * it is valid but finds nothing. The store is asked as well, to show that refused uploads left no
 * bytes behind.
 */
#include "tests/server/ServiceHarness.h"

#include "server/transfer/TransferSigner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace inkslate::test {
namespace {

using nlohmann::json;

// The address with one query parameter's value replaced (or removed, given nothing).
std::string withParam(const std::string& address, const std::string& name, const std::optional<std::string>& value) {
    // The group keeps the '?' or '&' in front, so the query stays well formed. With
    // "?method=PUT&size=17", giving "GET" for method yields "?method=GET&size=17", and giving
    // nothing yields "?x=1&size=17".
    std::regex param("([?&])" + name + "=[^&]*");
    return std::regex_replace(address, param, value ? "$1" + name + "=" + *value : std::string("$1x=1"));
}

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Runs once per storage backend. The members depend on their order: the sign-ins need the harness,
// and the digest needs the bytes.
class TransferAddressTest : public ::testing::TestWithParam<std::string> {
protected:
    ServiceHarness harness{GetParam()};
    std::string alice = harness.signIn("alice");
    std::string bob = harness.signIn("bob");
    std::string bytes = "the chunk's bytes";
    std::string digest = sha256Hex(bytes);

    // The store finds a session by the SHA-256 of its token, so the token is hashed before the
    // lookup.
    std::string accountId(const std::string& token) { return (*harness.store->sessionAccount(sha256Hex(token)))->id; }

    std::string uploadAddress() {
        json prepare{{"chunks", json::array({{{"clientChunkId", "00000000-0000-4000-8000-000000000001"},
                                              {"docId", "doc"},
                                              {"size", bytes.size()},
                                              {"sha256", digest}}})}};
        return json::parse(harness.postJson("/api/sync/prepare", prepare, alice)->body)["uploads"][0]["url"];
    }
    // The bytes are held when the store reports none missing. A failed lookup counts as not held.
    bool aliceHoldsBytes() {
        auto missing = harness.store->missingBytes(accountId(alice), {digest});
        return missing && missing->empty();
    }
    // Lets a test sign addresses the service accepts as its own, including ones the service would
    // not hand out, such as those already expired.
    server::TransferSigner signer() {
        // The first key kept wins, so this reads the service's own.
        return server::TransferSigner(*harness.store->keepSecret("transfer-signing-key", "not this one"),
                                      harness.service->baseURL(), std::chrono::seconds(900));
    }
};

TEST_P(TransferAddressTest, AnAlteredUploadAddressIsRefusedAndStoresNothing) {
    const std::string address = uploadAddress();
    const std::string otherDigest = sha256Hex("other bytes");
    // Each entry changes one thing and leaves the old signature in place, apart from the two that
    // alter or drop the signature. The repeated account is appended behind the intact original, so
    // it would take effect only if the last value won.
    const std::vector<std::pair<std::string, std::string>> altered{
        {"digest", std::regex_replace(address, std::regex(digest), otherDigest)},
        {"method", withParam(address, "method", "GET")},
        {"account", withParam(address, "account", accountId(bob))},
        {"size", withParam(address, "size", std::to_string(bytes.size() + 1))},
        {"expiry", withParam(address, "expires", std::to_string(now() + 100000))},
        {"signature", withParam(address, "signature", std::string(64, '0'))},
        {"no signature", withParam(address, "signature", std::nullopt)},
        {"repeated account", address + "&account=" + accountId(bob)},
    };
    for (const auto& [what, url] : altered) {
        SCOPED_TRACE(what);
        // For the changed digest the body is changed to match. Otherwise the upload could be
        // refused for its content, and the test would not show that the signature covers the
        // digest.
        const std::string body = what == "digest" ? std::string("other bytes") : bytes;
        auto answer = harness.put(url, body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 403);
    }
    EXPECT_FALSE(aliceHoldsBytes());
    // Bob must lack both digests, which shows that neither the swapped nor the repeated account
    // sent anything to him.
    auto missing = harness.store->missingBytes(accountId(bob), {digest, otherDigest});
    EXPECT_EQ(missing->size(), 2u);
    // The address as given works, once.
    EXPECT_EQ(harness.put(address, bytes)->status, 200);
    EXPECT_TRUE(aliceHoldsBytes());
}

TEST_P(TransferAddressTest, AnUploadOfOtherBytesThanSignedIsRefused) {
    const std::string address = uploadAddress();
    std::string flipped = bytes;
    // Flips one bit, turning the leading 't' into 'u', so the length stays at 17 and only the
    // digest can give it away.
    flipped[0] ^= 1;
    EXPECT_EQ(harness.put(address, flipped)->status, 400);          // same size, other digest
    EXPECT_EQ(harness.put(address, bytes.substr(1))->status, 400);  // shorter
    EXPECT_EQ(harness.put(address, bytes + "x")->status, 413);      // longer than signed
    EXPECT_FALSE(aliceHoldsBytes());
}

TEST_P(TransferAddressTest, AnAddressServesOnlyItsMethodAndOnlyUntilItExpires) {
    const std::string upload = uploadAddress();
    // Nothing is uploaded yet, so a 403 instead of a 404 shows that the method is what gets
    // refused.
    EXPECT_EQ(harness.fetch(upload)->status, 403);  // an upload address downloads nothing
    ASSERT_EQ(harness.put(upload, bytes)->status, 200);

    const server::TransferSigner test = signer();
    const std::string account = accountId(alice);
    const std::string download = test.downloadAddress(account, digest, now());
    auto fetched = harness.fetch(download);
    ASSERT_EQ(fetched->status, 200);
    EXPECT_EQ(fetched->body, bytes);
    EXPECT_EQ(harness.put(download, bytes)->status, 403);

    // Signed with the right key but expired five seconds ago, so only the expiry can explain the
    // refusal.
    const std::string late = test.address({account, digest, "GET", std::nullopt, now() - 5});
    EXPECT_EQ(harness.fetch(late)->status, 403);
    const std::string lateUpload =
        test.address({account, digest, "PUT", static_cast<std::int64_t>(bytes.size()), now() - 5});
    EXPECT_EQ(harness.put(lateUpload, bytes)->status, 403);
    // Another account's address for the same digest finds nothing there.
    EXPECT_EQ(harness.fetch(test.downloadAddress(accountId(bob), digest, now()))->status, 404);
}

// The backend's name becomes the end of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Stores, TransferAddressTest, ::testing::ValuesIn(storeBackends()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace inkslate::test
