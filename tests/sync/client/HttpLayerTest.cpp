#include <gtest/gtest.h>

#include <QTimer>

#include <latch>
#include <memory>

#include "tests/sync/client/SyncTestSupport.h"

using namespace inkslate;
using namespace inkslate::test;

namespace {

class HttpLayerTest : public SyncServiceTest {};
class HttpLayerOnServiceTest : public RealSyncServiceTest {};

SyncFailure failureOf(const SyncResult<void>& result) {
    EXPECT_FALSE(result.has_value());
    return result ? SyncFailure(SyncError::invalidResponse()) : result.error();
}

}  // namespace

TEST_F(HttpLayerTest, JsonRequestsCarryExactlyOurHeadersAndNoCookies) {
    // A cookie the service sets must never come back.
    service.editAnswer(Route::pull, 1, [](FakeAnswer& answer) { answer.headers.emplace_back("Set-Cookie", "sid=1; Path=/"); });
    ASSERT_TRUE(run(api().pull(0)).has_value());
    ASSERT_TRUE(run(api().signOut()).has_value());

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    const RecordedRequest& pull = requests[0];
    EXPECT_EQ(pull.target, "/api/sync/pull?since=0&limit=200");
    EXPECT_EQ(pull.header("Accept"), "application/json");
    EXPECT_EQ(pull.header("User-Agent"), "Inkslate/" INKSLATE_VERSION " (Linux)");
    EXPECT_EQ(HTTPSyncAPI::userAgent(), "Inkslate/" INKSLATE_VERSION " (Linux)");
    EXPECT_EQ(pull.header("Authorization"), "Bearer " + token);
    EXPECT_FALSE(pull.hasHeader("Content-Type"));
    EXPECT_TRUE(pull.body.empty());

    const RecordedRequest& signOut = requests[1];
    EXPECT_EQ(signOut.target, "/api/auth/sign-out");
    EXPECT_EQ(signOut.header("Content-Type"), "application/json");
    EXPECT_EQ(signOut.body, "{}");
    EXPECT_FALSE(signOut.hasHeader("Cookie"));
    EXPECT_FALSE(service.isSessionOpen(token));
}

TEST_F(HttpLayerTest, BasePathKeepsItsDirectory) {
    for (const char* base : {"api-root", "api-root/"}) {
        HTTPSyncAPI client(QUrl(QString::fromStdString(service.baseURL() + base)), token, session);
        run(client.signOut());
    }
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api-root/api/auth/sign-out");
    EXPECT_EQ(requests[1].path, "/api-root/api/auth/sign-out");
}

TEST_F(HttpLayerTest, MapsStatusesToErrors) {
    struct Case {
        int status;
        const char* body;
        SyncError expected;
    };
    const Case cases[] = {
        {401, R"({"message":"Session expired"})", SyncError::unauthorized()},
        {500, R"({"error":"boom","message":"Server exploded"})", SyncError::server(500, "Server exploded")},
        {503, "<html>Service Unavailable</html>", SyncError::server(503, "")},
        {400, R"({"error":"bad"})", SyncError::server(400, "")},
        {400, R"({"message":null})", SyncError::server(400, "")},
        {400, R"({"message":5})", SyncError::server(400, "")},
        {404, R"({"error":7,"message":"Gone"})", SyncError::server(404, "")},
        {200, "not JSON", SyncError::invalidResponse()},
    };
    for (const auto& c : cases) {
        service.failRequest(Route::signOut, 1, c.status, c.body);
        EXPECT_EQ(failureOf(run(api().signOut())), SyncFailure(c.expected)) << c.status << " " << c.body;
    }
}

TEST_F(HttpLayerTest, EmptyAnswersSucceedOnlyWhereNothingIsExpected) {
    // Sign-out reads nothing: no bytes, 204, or any JSON value will do.
    struct Case {
        int status;
        const char* body;
    };
    for (const Case& c : {Case{200, ""}, Case{204, ""}, Case{200, "{}"}, Case{200, "[1,2]"}, Case{200, "42"}, Case{201, "null"}}) {
        service.failRequest(Route::signOut, 1, c.status, c.body);
        EXPECT_TRUE(run(api().signOut()).has_value()) << c.status << " " << c.body;
    }
    // Every other answer must decode.
    service.failRequest(Route::pull, 1, 200, "");
    auto page = run(api().pull(0));
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(), SyncFailure(SyncError::invalidResponse()));
}

TEST_F(HttpLayerTest, RefusesInsecureAddressesBeforeSending) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://sync.example.com/", true}, {"http://127.0.0.1:8080/", true}, {"http://127.7.0.1/", true},
        {"http://localhost/", true},         {"http://[::1]:9/", true},        {"http://sync.example.com/", false},
        {"http://10.0.0.1/", false},         {"ftp://127.0.0.1/", false},      {"file:///tmp/chunk", false},
        {"https:///nohost", false},          {"data:,hello", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HttpSession::isAllowedAddress(QUrl(c.url)), c.allowed) << c.url;

    HTTPSyncAPI plain(QUrl("http://sync.example.com/"), token, session);
    auto result = run(plain.pull(0));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncFailure(TransportError::insecureAddress()));
}

TEST_F(HttpLayerTest, NeverFollowsARedirectToAnotherHost) {
    // "localhost" is another origin than "127.0.0.1": the bearer token must not follow.
    const std::string elsewhere = "http://localhost:" + service.baseURL().substr(service.baseURL().rfind(':') + 1);
    service.editAnswer(Route::pull, 1, [elsewhere](FakeAnswer& answer) {
        answer.status = 307;
        answer.body.clear();
        answer.headers.emplace_back("Location", elsewhere + "api/sync/pull?since=0&limit=200");
    });
    auto result = run(api().pull(0));
    ASSERT_FALSE(result.has_value());
    ASSERT_NE(result.error().transportError(), nullptr);
    EXPECT_EQ(service.requests(Route::pull).size(), 1u);
}

TEST_F(HttpLayerOnServiceTest, BoundsTheSizeOfAnAnswer) {
    const std::string big(4096, 'x');
    const std::string digest = service.addAsset(accountID, big, "image/png");
    auto small = std::make_shared<HttpSession>(HttpSession::Options{.maxResponseBytes = 1024});
    HTTPSyncAPI client(baseURL(), token, small);
    auto result = run(client.downloadAssets({digest}, 1 << 20));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncFailure(TransportError::tooLarge(1024)));

    // The caller's bound lowers the session's for that call only.
    result = run(api().downloadAssets({digest}, 4095));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncFailure(TransportError::tooLarge(4095)));

    auto ok = run(api().downloadAssets({digest}, 4096));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->at(digest).toStdString(), big);
}

TEST_F(HttpLayerTest, CancellingAbortsTheRequest) {
    CancelToken before;
    before.cancel();
    auto early = run(api().pull(0, before));
    ASSERT_FALSE(early.has_value());
    EXPECT_TRUE(early.error().isCancelled());
    EXPECT_TRUE(service.requests().empty());

    // The service holds the request until the test is done, so only cancelling can end it.
    // The request may reach the service only after the client gave up on it, so the latch
    // must outlive this test body.
    auto release = std::make_shared<std::latch>(1);
    service.setBeforeHandling([release](const RecordedRequest&) { release->wait(); });
    CancelToken cancel;
    QTimer::singleShot(0, [cancel] { cancel.cancel(); });
    auto result = run(api().pull(0, cancel));
    release->count_down();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().isCancelled());
}

TEST_F(HttpLayerTest, StatusesWithoutARedirectTargetAreServerErrors) {
    auto chunk = [] {
        return OutgoingChunk{Uuid::random(), "workspace", DocType::workspace, false, "bytes", std::nullopt};
    };
    service.addChunk(accountID, "workspace", "workspace", false, "stored");
    for (int status : {301, 302, 303, 305, 307, 308, 407}) {
        const std::string code = std::to_string(status);
        service.failRequest(Route::signOut, 1, status, R"({"message":"moved"})");
        EXPECT_EQ(failureOf(run(api().signOut())), SyncFailure(SyncError::server(status, "moved"))) << status;

        service.failRequest(Route::blobGet, 1, status);
        auto page = run(api().pull(0));
        ASSERT_FALSE(page.has_value()) << status;
        EXPECT_EQ(page.error(), SyncFailure(SyncError::server(status, "Download failed (" + code + ")."))) << status;

        service.failRequest(Route::blobPut, 1, status);
        auto pushed = run(api().push({chunk()}));
        ASSERT_FALSE(pushed.has_value()) << status;
        EXPECT_EQ(pushed.error(), SyncFailure(SyncError::server(status, "Upload failed (" + code + ")."))) << status;
    }
}
