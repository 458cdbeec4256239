#include <gtest/gtest.h>

#include <QTimer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/VirtualScheduler.h"
#include "tests/support/RawHttpServer.h"
#include "tests/sync/client/SyncTestSupport.h"

using namespace inkslate;
using namespace inkslate::test;
using namespace std::chrono_literals;

namespace {

using Outcome = std::expected<HttpResponse, TransportError>;

HttpRequest getRequest(const RawHttpServer& server) {
    HttpRequest request;
    request.url = QUrl(QString::fromStdString(server.url("/blob")));
    return request;
}

Outcome fetch(const std::string& answer, HttpSession& session) {
    RawHttpServer server([answer](RawConnection& connection) { connection.send(answer); });
    return run(session.perform(getRequest(server)));
}

// A flag one thread raises and another waits for; shared so that a script still running
// after the test body never touches freed memory.
struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
    bool raised = false;
    void raise() {
        std::lock_guard lock(mutex);
        raised = true;
        changed.notify_all();
    }
    bool isRaised() {
        std::lock_guard lock(mutex);
        return raised;
    }
    bool wait() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [this] { return raised; });
    }
};

// Runs then on the event loop once the signal is up; the loop keeps turning meanwhile, so
// the client can connect and send its request.
void whenRaised(std::shared_ptr<Signal> signal, std::function<void()> then) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, signal, then] {
        if (!signal->isRaised()) return;
        timer->stop();
        timer->deleteLater();
        then();
    });
    timer->start(1);
}

std::string deflated(std::size_t zeros) {
    // qCompress gives a zlib stream behind a four-byte length.
    return qCompress(QByteArray(static_cast<qsizetype>(zeros), '\0')).mid(4).toStdString();
}

}  // namespace

TEST(HttpSession, BrokenFramingIsATransportFailureNeverATruncatedAnswer) {
    qtTestApp();
    HttpSession session;
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        std::string answer;
        std::optional<std::string> body;  // absent: must fail as malformed
    };
    const std::vector<Case> cases = {
        {"good chunks", chunked + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
        {"chunk extension and trailer", chunked + "5;x=1\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n", "hello"},
        {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
        {"body up to the close", "HTTP/1.1 200 OK\r\n\r\nuntil close", "until close"},
        {"size not hexadecimal", chunked + "zz\r\nhello\r\n0\r\n\r\n", std::nullopt},
        {"negative size", chunked + "-2\r\nhello\r\n0\r\n\r\n", std::nullopt},
        {"size overflows", chunked + "ffffffffffffffffff\r\nhello\r\n0\r\n\r\n", std::nullopt},
        {"garbage after a good chunk", chunked + "5\r\nhello\r\ngarbage\r\n", std::nullopt},
        {"chunk longer than its size", chunked + "3\r\nhello\r\n0\r\n\r\n", std::nullopt},
        {"no last chunk", chunked + "5\r\nhello\r\n", std::nullopt},
        {"body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", std::nullopt},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nhello", std::nullopt},
        {"unknown transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", std::nullopt},
        {"folded header line", "HTTP/1.1 200 OK\r\nX-A: 1\r\n Host: evil\r\nContent-Length: 0\r\n\r\n", std::nullopt},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", std::nullopt},
        {"gzip that does not inflate",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 8\r\n\r\nnotgzip!", std::nullopt},
        {"deflate bomb", [] {
             const std::string bomb = deflated(16 * 1024 * 1024);
             return "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " + std::to_string(bomb.size()) +
                    "\r\n\r\n" + bomb;
         }(), std::nullopt},
    };
    for (const Case& c : cases) {
        const Outcome outcome = fetch(c.answer, session);
        if (c.body) {
            ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().description;
            EXPECT_EQ(outcome->status, 200) << c.name;
            EXPECT_EQ(outcome->body.toStdString(), *c.body) << c.name;
        } else {
            ASSERT_FALSE(outcome.has_value()) << c.name << " answered " << outcome->body.toStdString();
            EXPECT_EQ(outcome.error().code, QNetworkReply::ProtocolFailure) << c.name;
        }
    }
}

TEST(HttpSession, AnEndlessAnswerStopsAtTheBoundEvenWhileTheEventLoopIsBusy) {
    qtTestApp();
    constexpr std::int64_t bound = 1024 * 1024;
    constexpr std::int64_t farPastTheBound = 48 * bound;
    HttpSession session(HttpSession::Options{.maxResponseBytes = bound});
    auto streaming = std::make_shared<Signal>();
    auto blocked = std::make_shared<Signal>();
    auto reached = std::make_shared<std::atomic<std::int64_t>>(0);
    RawHttpServer server([streaming, blocked, reached](RawConnection& connection) {
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        streaming->raise();
        // Push until the client stops taking bytes, or far past the bound.
        while (connection.sent() < farPastTheBound && connection.sendUnlessStalled(chunk, 200ms)) {
        }
        *reached = connection.sent();
        blocked->raise();
        while (connection.send(chunk)) {
        }
    });
    // The main thread is busy while the answer streams in: nothing may buffer it meanwhile.
    whenRaised(streaming, [blocked] { blocked->wait(); });
    const Outcome outcome = run(session.perform(getRequest(server)));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), TransportError::tooLarge(bound));
    EXPECT_LT(reached->load(), farPastTheBound);
}

TEST(HttpSession, StatusesWithoutARedirectTargetAreAnswers) {
    qtTestApp();
    HttpSession session;
    for (int status : {301, 302, 303, 305, 307, 308, 407}) {
        const Outcome outcome =
            fetch("HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Length: 2\r\n\r\nno", session);
        ASSERT_TRUE(outcome.has_value()) << status << ": " << outcome.error().description;
        EXPECT_EQ(outcome->status, status);
        EXPECT_EQ(outcome->body, "no");
    }
}

TEST(HttpSession, FollowsARedirectOnTheSameOriginOnly) {
    qtTestApp();
    HttpSession session;
    RawHttpServer server([](RawConnection& connection) {
        if (connection.head().starts_with("POST /blob ")) {
            connection.send("HTTP/1.1 303 See Other\r\nLocation: /moved?x=1\r\nContent-Length: 0\r\n\r\n");
        } else {
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(connection.head().size()) +
                            "\r\n\r\n" + connection.head());
        }
    });
    HttpRequest request = getRequest(server);
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = "{}";
    const Outcome outcome = run(session.perform(request));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().description;
    const std::string head = outcome->body.toStdString();
    EXPECT_TRUE(head.starts_with("GET /moved?x=1 HTTP/1.1\r\n")) << head;
    EXPECT_EQ(head.find("Content-Type"), std::string::npos);
    EXPECT_EQ(server.connections(), 2);

    // A service that redirects to itself for ever gets ten tries.
    RawHttpServer loop([](RawConnection& connection) {
        connection.send("HTTP/1.1 307 Again\r\nLocation: /blob\r\nContent-Length: 0\r\n\r\n");
    });
    const Outcome looped = run(session.perform(getRequest(loop)));
    ASSERT_FALSE(looped.has_value());
    EXPECT_EQ(looped.error().code, QNetworkReply::TooManyRedirectsError);
    EXPECT_EQ(loop.connections(), 10);
}

TEST(HttpSession, TheDeadlineEndsARequestThatKeepsItsConnectionAlive) {
    qtTestApp();
    VirtualScheduler clock;
    HttpSession session(HttpSession::Options{.scheduler = &clock});
    auto started = std::make_shared<Signal>();
    RawHttpServer server([started](RawConnection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nthe first bytes");
        started->raise();
        connection.waitUntilClosed();
    });
    // The idle time-out (a minute) never runs out; only the deadline can end the request.
    whenRaised(started, [&clock] {
        clock.advance(std::chrono::duration<double>(HttpSession::defaultDeadline).count() - 1);
        EXPECT_EQ(clock.pendingCount(), 1u);
        clock.advance(1);
    });
    const Outcome outcome = run(session.perform(getRequest(server)));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), TransportError::timedOut());
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(HttpSession, TheIdleTimeOutEndsAStalledAnswer) {
    qtTestApp();
    HttpSession session;
    RawHttpServer server([](RawConnection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome");
        connection.waitUntilClosed();
    });
    HttpRequest request = getRequest(server);
    request.timeout = 50ms;
    const Outcome outcome = run(session.perform(request));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), TransportError::timedOut());
}

TEST(HttpSession, RefusesHeaderFieldsThatCouldSplitTheRequest) {
    qtTestApp();
    HttpSession session;
    RawHttpServer server([](RawConnection& connection) { connection.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
    const std::pair<QByteArray, QByteArray> bad[] = {
        {"X-Amz-Meta", "a\r\nGET /smuggled HTTP/1.1"}, {"X-A\r\nX-B", "1"}, {"X-A", "line\nbreak"},
        {"X A", "1"},                                  {"X-A:", "1"},        {"X-A", QByteArray("nul\0", 4)},
    };
    for (const auto& field : bad) {
        HttpRequest request = getRequest(server);
        request.headers.push_back(field);
        const Outcome outcome = run(session.perform(request));
        ASSERT_FALSE(outcome.has_value()) << field.first.toStdString();
        EXPECT_EQ(outcome.error().code, QNetworkReply::ProtocolFailure);
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST(HttpSession, CancellingATransferLogsNothing) {
    qtTestApp();
    static std::vector<std::string> messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { messages.push_back(text.toStdString()); });
    HttpSession session;
    auto started = std::make_shared<Signal>();
    RawHttpServer server([started](RawConnection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nthe first bytes");
        started->raise();
        connection.waitUntilClosed();
    });
    CancelToken cancel;
    whenRaised(started, [cancel] { cancel.cancel(); });
    const Outcome outcome = run(session.perform(getRequest(server), cancel));
    qInstallMessageHandler(previous);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), TransportError::cancelled());
    EXPECT_EQ(messages, std::vector<std::string>{});
}

TEST(HttpSession, AHandshakeThatNeverCompletesEndsAsATransportFailure) {
    qtTestApp();
    HttpSession session;
    // Plain HTTP behind an https address: the TLS handshake gets no answer at all.
    RawHttpServer server([](RawConnection& connection) { connection.waitUntilClosed(); });
    HttpRequest request;
    request.url = QUrl(QString::fromStdString(server.url("/blob")).replace("http://", "https://"));
    request.timeout = 50ms;
    const Outcome outcome = run(session.perform(request));
    ASSERT_FALSE(outcome.has_value());
    // Without a TLS library the request fails before it connects.
    const QNetworkReply::NetworkError code = outcome.error().code;
    EXPECT_TRUE(code == QNetworkReply::TimeoutError || code == QNetworkReply::SslHandshakeFailedError) << code;
}
