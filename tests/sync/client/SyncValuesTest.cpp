/*
 * Checks the small values the sync client passes around: errors and the sentences shown for them,
 * an outgoing chunk, the document type and the signed-in session. The tests build the values
 * directly, with no service and no event loop, and compare them through their equality, their text
 * or their JSON. SyncFailure wraps either a SyncError or a TransportError, so the error tests look
 * at the wrapped values and at what the wrapper answers for them.
 */
#include <gtest/gtest.h>

#include "sync/client/DocType.h"
#include "sync/client/OutgoingChunk.h"
#include "sync/client/SyncError.h"
#include "sync/client/SyncFailure.h"
#include "sync/client/SyncSession.h"
#include "tests/sync/client/SyncPrinters.h"

using namespace inkslate;

// A server error with an empty message gets a general sentence made from its status, negative ones
// included; a message that is present replaces that sentence whole. So 403 with "Download failed
// (403)." reads as just that, without the general words around it.
TEST(SyncError, DescribesEveryCase) {
    struct Case {
        SyncError error;
        const char* description;
    };
    const Case cases[] = {
        {SyncError::server(503, ""), "The sync server returned an error (503)."},
        {SyncError::server(-1, ""), "The sync server returned an error (-1)."},
        {SyncError::server(403, "Download failed (403)."), "Download failed (403)."},
        {SyncError::unauthorized(), "You were signed out. Sign in again to keep syncing."},
        {SyncError::integrity(), "A download was corrupted."},
        {SyncError::invalidResponse(), "The sync server sent an unexpected response."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.errorDescription(), c.description);
    // The wrapper hands on a SyncError's sentence unchanged, with no words about the connection in
    // front.
    EXPECT_EQ(SyncFailure(SyncError::integrity()).description(), "A download was corrupted.");
}

// What the settings show when the service cannot be reached: what failed in words, then the
// system's reason, never the socket's bare text.
TEST(SyncFailure, TransportFailuresReadAsSentences) {
    struct Case {
        TransportError error;
        const char* description;
    };
    // Network errors and the timeout get the connection sentence first, then the reason tidied
    // into a sentence: "host not found\n" loses its line end and gains a capital and a full stop.
    // An empty reason leaves the first sentence alone, with no space after it. Cancelled,
    // malformed and too large answers stand without that first sentence.
    const Case cases[] = {
        {{QNetworkReply::ConnectionRefusedError, "Connection refused"},
         "Could not connect to the sync server. Connection refused."},
        {{QNetworkReply::HostNotFoundError, "host not found\n"}, "Could not connect to the sync server. Host not found."},
        {{QNetworkReply::UnknownNetworkError, ""}, "Could not connect to the sync server."},
        {TransportError::timedOut(), "Could not connect to the sync server. The request timed out."},
        {TransportError::cancelled(), "The request was cancelled."},
        {TransportError::malformed("The answer is not HTTP/1.1."), "The answer is not HTTP/1.1."},
        {TransportError::tooLarge(10), "The answer was larger than the allowed 10 bytes."},
    };
    for (const auto& c : cases) EXPECT_EQ(SyncFailure(c.error).description(), c.description) << c.error.description;
}

TEST(SyncError, ComparesCaseStatusAndMessage) {
    EXPECT_EQ(SyncError::unauthorized(), SyncError::unauthorized());
    EXPECT_NE(SyncError::unauthorized(), SyncError::integrity());
    // A server error with status 401 stays a server error: equality looks at the kind first and
    // does not read the status as a sign-out.
    EXPECT_NE(SyncError::unauthorized(), SyncError::server(401, ""));
    EXPECT_EQ(SyncError::server(409, ""), SyncError::server(409, ""));
    EXPECT_NE(SyncError::server(409, ""), SyncError::server(409, "Upload failed (409)."));
    EXPECT_NE(SyncError::server(409, ""), SyncError::server(500, ""));

    // Relies on the implicit conversion from SyncError; an explicit constructor would not compile
    // here.
    SyncFailure conflict = SyncError::server(409, "x");
    EXPECT_TRUE(conflict.isServerStatus(409));
    EXPECT_FALSE(conflict.isServerStatus(403));
    EXPECT_TRUE(SyncFailure(SyncError::unauthorized()).isUnauthorized());
    EXPECT_TRUE(SyncFailure(TransportError::cancelled()).isCancelled());
    // A cancelled request must not pass for a lost sign-in.
    EXPECT_FALSE(SyncFailure(TransportError::cancelled()).isUnauthorized());
}

// Each copy differs from the original in one field, so an inequality can only come from that
// field.
TEST(OutgoingChunk, EqualityCoversEveryField) {
    const OutgoingChunk chunk{Uuid::random(), "workspace", DocType::workspace, false, "bytes", std::nullopt};
    EXPECT_FALSE(chunk.supersedesUpTo.has_value());
    OutgoingChunk withZero = chunk;
    // An absent value and 0 are different: an empty optional never equals one that holds 0.
    withZero.supersedesUpTo = 0;
    EXPECT_NE(chunk, withZero);
    OutgoingChunk otherID = chunk;
    otherID.clientChunkID = Uuid::random();
    EXPECT_NE(chunk, otherID);
    OutgoingChunk otherBytes = chunk;
    // Both texts are five bytes long, so comparing lengths alone would not tell them apart.
    otherBytes.data = "bytez";
    EXPECT_NE(chunk, otherBytes);
    EXPECT_EQ(chunk, OutgoingChunk(chunk));
}

// Reading a raw value is exact, case included, and an unknown text gives nothing instead of a
// default type.
TEST(DocType, RawValues) {
    EXPECT_EQ(rawValue(DocType::note), "note");
    EXPECT_EQ(rawValue(DocType::workspace), "workspace");
    EXPECT_EQ(docTypeFromRawValue("note"), DocType::note);
    EXPECT_EQ(docTypeFromRawValue("workspace"), DocType::workspace);
    EXPECT_EQ(docTypeFromRawValue("Note"), std::nullopt);
    EXPECT_EQ(docTypeFromRawValue(""), std::nullopt);
}

TEST(SyncSession, JsonRoundTripAndOptionalName) {
    // A missing name and a null one both read as no name, and the unknown key is ignored.
    for (const char* text : {R"({"id":"u1","email":"a@b.c"})", R"({"id":"u1","email":"a@b.c","name":null,"extra":3})"}) {
        auto account = SyncAccount::fromJsonValue(nlohmann::json::parse(text));
        ASSERT_TRUE(account.has_value()) << text;
        EXPECT_EQ(account->name, std::nullopt);
        // The exact text also fixes the order of the keys: an object that sorts them would put
        // email before id. No name means no key, not a null.
        EXPECT_EQ(account->toJsonValue().dump(), R"({"id":"u1","email":"a@b.c"})");
    }

    const SyncSession session{"tok", {"", "", ""}};
    auto decoded = SyncSession::fromJson(session.toJson());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, session);  // empty texts survive
    EXPECT_EQ(decoded->user.name, std::optional<std::string>(""));

    // An absent name and an empty one differ.
    EXPECT_NE(session, (SyncSession{"tok", {"", "", std::nullopt}}));
}

// Each object has one fault, so its refusal shows that this one field is checked. Text that is not
// JSON gives an empty result too, not an exception.
TEST(SyncSession, RejectsMissingOrMistypedFields) {
    const char* invalid[] = {
        R"({"token":"t","user":{"id":"u"}})",                         // no email
        R"({"token":"t","user":{"email":"e"}})",                      // no id
        R"({"token":"t","user":{"id":"u","email":"e","name":5}})",    // name not text
        R"({"user":{"id":"u","email":"e"}})",                         // no token
        R"({"token":"t","user":null})",
        R"(not json)",
    };
    for (const char* text : invalid) EXPECT_FALSE(SyncSession::fromJson(text).has_value()) << text;
}
