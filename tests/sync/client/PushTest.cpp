/*
 * Checks how the client pushes chunks: each batch is prepared, its missing content uploaded, and
 * then committed. The fixture is a template over the service, so the same helpers serve the double
 * and the real service. Tests build numbered chunks, push them, and compare the returned map from
 * chunk id to sequence number with the recorded order of routes. Faults and edited answers are set
 * before the push they are meant for, and the request counts afterwards show whether a batch was
 * repeated.
 */
#include <gtest/gtest.h>

#include "tests/sync/client/SyncTestSupport.h"

using namespace inkslate;
using namespace inkslate::test;
using nlohmann::json;

namespace {

template <typename Service>
class PushTestOn : public SyncServiceTestOn<Service> {
protected:
    // The number picks both document and bytes: multiples of 3 go to the workspace, others to a
    // note whose id ends in the number's last digit. So chunk(1) is a note holding "chunk bytes
    // 1", and chunk(9, 2) is a workspace snapshot superseding up to 2. The id is random on every
    // call, so equal numbers give equal bytes under different ids.
    static OutgoingChunk chunk(int i, std::optional<std::int64_t> supersedesUpTo = std::nullopt) {
        const bool workspace = i % 3 == 0;
        return OutgoingChunk{Uuid::random(),
                             workspace ? "workspace" : "0C6A2E7B-1D1B-4A49-9D7E-7D5F1C0F1A0" + std::to_string(i % 10),
                             workspace ? DocType::workspace : DocType::note,
                             supersedesUpTo.has_value(),
                             QByteArray::fromStdString("chunk bytes " + std::to_string(i)),
                             supersedesUpTo};
    }
    static std::vector<OutgoingChunk> chunks(int count) {
        std::vector<OutgoingChunk> list;
        for (int i = 0; i < count; ++i) list.push_back(chunk(i));
        return list;
    }
    std::vector<Route> routes() const {
        std::vector<Route> list;
        // The base class depends on the template parameter, so its member is found only through
        // this->.
        for (const auto& request : this->service.requests()) list.push_back(request.route);
        return list;
    }
};
using PushTest = PushTestOn<FakeSyncService>;
// The real service behind its recording proxy. Tests of the exact upload fields stay on the
// double, whose answers ask for a field of its own.
using PushOnServiceTest = PushTestOn<RealSyncService>;

}  // namespace

TEST_F(PushOnServiceTest, EmptyPushMakesNoRequest) {
    auto result = run(api().push({}));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->empty());
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(PushOnServiceTest, SendsBatchesOfAHundredInOrderEachPreparedUploadedThenCommitted) {
    const auto input = chunks(250);
    auto result = run(api().push(input));
    ASSERT_TRUE(result.has_value()) << result.error().description();

    std::vector<Route> expected;
    // The 250 chunks split into 100, 100 and 50. Comparing the full list of routes also proves
    // that a batch is committed before the next one is prepared. Uploads within a batch may arrive
    // in any order, since only their route is compared.
    for (int size : {100, 100, 50}) {
        expected.push_back(Route::prepare);
        expected.insert(expected.end(), size, Route::blobPut);
        expected.push_back(Route::commit);
    }
    EXPECT_EQ(routes(), expected);

    auto prepares = service.requests(Route::prepare);
    auto commits = service.requests(Route::commit);
    ASSERT_EQ(prepares.size(), 3u);
    EXPECT_EQ(json::parse(prepares[2].body)["chunks"].size(), 50u);
    const json firstPrepare = json::parse(prepares[0].body)["chunks"][0];
    // The whole object is compared, so an extra field would fail as well. The first chunk has
    // number 0 and therefore belongs to the workspace.
    EXPECT_EQ(firstPrepare, (json{{"clientChunkId", input[0].clientChunkID.string()},
                                  {"docId", "workspace"},
                                  {"size", input[0].data.size()},
                                  {"sha256", FakeSyncService::sha256Hex(input[0].data.toStdString())}}));
    const json firstCommit = json::parse(commits[0].body)["chunks"][0];
    EXPECT_EQ(firstCommit.size(), 6u);  // no supersedesUpTo on a change chunk
    EXPECT_EQ(firstCommit["docType"], "workspace");
    EXPECT_EQ(firstCommit["isSnapshot"], false);

    // The service numbered the chunks in input order, and the answer says so.
    ASSERT_EQ(result->size(), 250u);
    auto stored = service.chunks(accountID);
    ASSERT_EQ(stored.size(), 250u);
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Numbering runs on across batches: input 0 gets 1, input 100 opens the second batch with
        // 101, and input 249 gets 250.
        EXPECT_EQ(result->at(input[i].clientChunkID), static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(stored[i].data, input[i].data.toStdString());
    }
}

TEST_F(PushTest, PresignedUploadsCarryOnlyTheServicesHeaders) {
    ASSERT_TRUE(run(api().push({chunk(1)})).has_value());
    auto puts = service.requests(Route::blobPut);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].header("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(puts[0].hasHeader("x-fake-checksum"));
    // Nothing of ours or of the network library's beyond the transport's own fields.
    for (const char* name : {"Authorization", "Accept", "User-Agent", "Accept-Language", "Cookie"})
        EXPECT_FALSE(puts[0].hasHeader(name)) << name;
    EXPECT_EQ(puts[0].body, "chunk bytes 1");
}

TEST_F(PushTest, PresignedHeadersCannotSplitTheUploadOrReframeIt) {
    auto setHeaders = [this](json headers) {
        // Merges the given fields into those the service already sends, for the next prepare only.
        // The fields are captured by copy because the edit runs later, during the push.
        service.editAnswer(Route::prepare, 1, [headers](FakeAnswer& answer) {
            json body = json::parse(answer.body);
            for (json& upload : body["uploads"]) upload["headers"].update(headers);
            answer.body = body.dump();
        });
    };
    // A line break anywhere in a field refuses the whole answer before anything is sent.
    for (const json& smuggling : {json{{"x-meta", "1\r\nGET /smuggled HTTP/1.1\r\nX-Pad: 2"}},
                                  json{{"x-a\r\nHost: evil", "1"}}, json{{"x-meta", "line\nbreak"}}}) {
        service.clearRequests();
        setHeaders(smuggling);
        auto result = run(api().push({chunk(1)}));
        ASSERT_FALSE(result.has_value()) << smuggling.dump();
        EXPECT_EQ(result.error(), SyncFailure(SyncError::invalidResponse()));
        // A single prepare means that neither an upload nor a commit followed, and that the
        // refusal was not retried.
        EXPECT_EQ(routes(), std::vector<Route>{Route::prepare}) << smuggling.dump();
    }

    // Fields that frame the message stay the transport's: the bytes arrive whole.
    service.clearRequests();
    setHeaders(json{{"Content-Length", "3"}, {"Transfer-Encoding", "chunked"}, {"Host", "evil.example"}});
    auto result = run(api().push({chunk(1)}));
    ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(result.error());
    auto puts = service.requests(Route::blobPut);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].body, "chunk bytes 1");
    EXPECT_EQ(puts[0].header("Host"), baseURL().authority().toStdString());
    // "chunk bytes 1" is 13 bytes long. Had the injected length of 3 been used, only "chu" would
    // have been stored.
    EXPECT_EQ(puts[0].header("Content-Length"), "13");
    EXPECT_FALSE(puts[0].hasHeader("Transfer-Encoding"));
}

TEST_F(PushOnServiceTest, SnapshotSupersedesOlderChunksOfItsDocument) {
    ASSERT_TRUE(run(api().push({chunk(3), chunk(6), chunk(1)})).has_value());  // two workspace chunks, one note
    // The first push took numbers 1 and 2 for the workspace chunks and 3 for the note. This
    // snapshot becomes 4 and replaces the workspace up to 2, which leaves 3 and 4.
    OutgoingChunk snapshot = chunk(9, 2);
    ASSERT_TRUE(run(api().push({snapshot})).has_value());

    const json entry = json::parse(service.requests(Route::commit).back().body)["chunks"][0];
    // One field more than a change chunk's six: supersedesUpTo is sent only when it is set.
    EXPECT_EQ(entry.size(), 7u);
    EXPECT_EQ(entry["supersedesUpTo"], 2);
    EXPECT_EQ(entry["isSnapshot"], true);
    std::vector<std::int64_t> left;
    for (const auto& stored : service.chunks(accountID)) left.push_back(stored.seq);
    EXPECT_EQ(left, (std::vector<std::int64_t>{3, 4}));  // the note chunk and the snapshot
}

TEST_F(PushOnServiceTest, ContentTheServiceHoldsIsCommittedWithoutUpload) {
    ASSERT_TRUE(run(api().push({chunk(1)})).has_value());
    service.clearRequests();
    OutgoingChunk again = chunk(1);  // same bytes, new id
    auto result = run(api().push({again}));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(routes(), (std::vector<Route>{Route::prepare, Route::commit}));
    // Sharing stored bytes does not merge the chunks: the second push still gets a sequence number
    // of its own.
    EXPECT_EQ(result->at(again.clientChunkID), 2);
}

TEST_F(PushTest, AConflictRepeatsTheWholeBatchOnce) {
    struct Case {
        Route route;
        // What the error says when the retry conflicts too. Prepare and commit pass on the message
        // from the answer's body; a failed upload gets the client's own sentence, although the
        // same body was sent.
        std::string secondMessage;
    };
    int next = 0;  // fresh bytes for every new chunk, so that it needs an upload
    for (const Case& c : {Case{Route::prepare, "Busy"}, Case{Route::blobPut, "Upload failed (409)."}, Case{Route::commit, "Busy"}}) {
        // The batch's second chunk holds bytes the service has, so each attempt uploads one
        // chunk: an upload cut off when its sibling failed may still reach the service after the
        // faults below are set, and take one of them.
        OutgoingChunk held = chunk(++next);
        ASSERT_TRUE(run(api().push({held})).has_value());
        // A new id makes this a new chunk for the service while its bytes are already stored.
        held.clientChunkID = Uuid::random();
        service.clearRequests();
        service.failRequest(c.route, 1, 409, R"({"message":"Busy"})");
        auto once = run(api().push({chunk(++next), held}));
        ASSERT_TRUE(once.has_value()) << static_cast<int>(c.route);
        EXPECT_EQ(service.requests(Route::prepare).size(), 2u);
        // A conflict in prepare or upload stops the attempt before its commit, so only the repeat
        // commits. A conflict in the commit itself makes the repeat the second one.
        EXPECT_EQ(service.requests(Route::commit).size(), c.route == Route::commit ? 2u : 1u);
        EXPECT_LE(service.requests(Route::blobPut).size(), 2u);  // one upload an attempt at most

        service.failRequest(c.route, 1, 409, R"({"message":"Busy"})");
        service.failRequest(c.route, 2, 409, R"({"message":"Busy"})");
        // With both the first and the second attempt failing there is no third, and the second
        // conflict is returned.
        auto twice = run(api().push({chunk(++next)}));
        ASSERT_FALSE(twice.has_value());
        EXPECT_EQ(twice.error(), SyncFailure(SyncError::server(409, c.secondMessage)));
    }
}

TEST_F(PushTest, OtherFailuresAreNotRetried) {
    service.failRequest(Route::commit, 1, 500, R"({"message":"Database down"})");
    auto result = run(api().push({chunk(1)}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncFailure(SyncError::server(500, "Database down")));
    EXPECT_EQ(service.requests(Route::prepare).size(), 1u);
    EXPECT_EQ(service.requests(Route::commit).size(), 1u);

    // A failed upload ends the batch before its commit.
    service.clearRequests();
    service.failRequest(Route::blobPut, 1, 500);
    // Uses other bytes than the push above, whose upload had already gone through. Repeating chunk
    // 1 might need no upload, and the fault would then have nothing to hit.
    result = run(api().push({chunk(2)}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncFailure(SyncError::server(500, "Upload failed (500).")));
    EXPECT_TRUE(service.requests(Route::commit).empty());
}

TEST_F(PushTest, IgnoresUploadsForChunksItDidNotSend) {
    // The address lies under the service's own base, so it would be acceptable as an upload
    // target. Only the unknown chunk id is left as a reason to skip it.
    const std::string stray = service.baseURL() + "blob/stray";
    service.editAnswer(Route::prepare, 1, [stray](FakeAnswer& answer) {
        json body = json::parse(answer.body);
        body["uploads"].push_back({{"clientChunkId", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"}, {"url", stray}, {"headers", json::object()}});
        answer.body = body.dump();
    });
    ASSERT_TRUE(run(api().push({chunk(1)})).has_value());
    EXPECT_EQ(service.requests(Route::blobPut).size(), 1u);
}

TEST_F(PushTest, AChunkMissingFromTheCommitResultsFailsThePush) {
    // The path counts from 0, so this removes the second chunk's result. One missing number fails
    // the whole push, even though the other chunk has its result.
    service.removeFromAnswer(Route::commit, 1, "/results/1");
    auto result = run(api().push({chunk(1), chunk(2)}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncFailure(SyncError::invalidResponse()));
}

TEST_F(PushTest, UndecodableAnswersFailWithInvalidResponse) {
    struct Case {
        Route route;
        std::function<void(json&)> edit;
    };
    // Each row spoils one field of an otherwise valid answer. The http rows show that a plain
    // address must match the service itself, since the same computer on another port is refused.
    // The seq rows show that a sequence number must be a JSON integer: 1.5 is not rounded and "1"
    // is not converted.
    const Case cases[] = {
        {Route::prepare, [](json& body) { body["uploads"][0].erase("headers"); }},
        {Route::prepare, [](json& body) { body["uploads"][0]["url"] = "file:///etc/passwd"; }},
        {Route::prepare, [](json& body) { body["uploads"][0]["url"] = "http://storage.example.com/put"; }},
        // Plain http to another program on this computer, not the service.
        {Route::prepare, [](json& body) { body["uploads"][0]["url"] = "http://127.0.0.1:1/put"; }},
        {Route::prepare, [](json& body) { body["uploads"][0]["url"] = "http://localhost:1/put"; }},
        {Route::prepare, [](json& body) { body["uploads"][0]["headers"]["x-count"] = 1; }},
        {Route::commit, [](json& body) { body["results"][0]["clientChunkId"] = "not-a-uuid"; }},
        {Route::commit, [](json& body) { body["results"][0]["seq"] = 1.5; }},
        {Route::commit, [](json& body) { body["results"][0]["seq"] = "1"; }},
    };
    for (const auto& c : cases) {
        service.editAnswer(c.route, 1, [edit = c.edit](FakeAnswer& answer) {
            json body = json::parse(answer.body);
            edit(body);
            answer.body = body.dump();
        });
        // The pointer difference is the row's index, so every row pushes different bytes. The
        // prepare rows edit the first upload, which exists only if the service lacks the content.
        // The loop must keep taking rows by reference for the subtraction to work.
        auto result = run(api().push({chunk(static_cast<int>(&c - cases))}));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), SyncFailure(SyncError::invalidResponse()));
    }
}
