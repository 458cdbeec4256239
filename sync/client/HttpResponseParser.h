#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace inkslate {

// Reads one HTTP/1.1 answer from the bytes of a connection, strictly: a status line, header
// fields, then a body framed by Content-Length, by chunks, or by the end of the connection.
// Anything malformed (a bad chunk size, a chunk not followed by CRLF, a length that
// overflows, conflicting lengths, an unknown transfer coding) fails the answer instead of
// ending it early. Interim 1xx answers are skipped. The head and the body are bounded.
class HttpResponseParser {
public:
    enum class State { reading, complete, failed };

    static constexpr std::size_t maxHeadBytes = 64 * 1024;

    // bodyExpected is false for answers to HEAD, which never carry a body.
    explicit HttpResponseParser(std::int64_t maxBodyBytes, bool bodyExpected = true);

    // Takes the next bytes of the connection. Bytes after a complete answer are ignored.
    State feed(const char* data, std::size_t size);
    State feed(const QByteArray& bytes) { return feed(bytes.constData(), static_cast<std::size_t>(bytes.size())); }
    // The connection ended: completes an answer whose body runs to the end of the
    // connection; any other unfinished answer fails as truncated.
    State finish();

    State state() const { return state_; }
    // Why the answer failed (empty otherwise).
    const std::string& failure() const { return failure_; }
    // The answer's body passed the bound.
    bool tooLarge() const { return tooLarge_; }

    int status() const { return status_; }
    const std::vector<std::pair<QByteArray, QByteArray>>& headers() const { return headers_; }
    QByteArray takeBody() { return std::move(body_); }

private:
    enum class Phase { statusLine, headerLines, body, chunkSize, chunkData, chunkEnd, trailers, done };

    bool step();
    bool readLine(QByteArray& line);
    bool parseStatusLine(const QByteArray& line);
    bool parseHeaderLine(const QByteArray& line, std::vector<std::pair<QByteArray, QByteArray>>& into);
    bool startBody();
    bool parseChunkSize(const QByteArray& line);
    bool appendBody(const char* data, std::size_t size);
    State fail(std::string why);

    std::int64_t maxBodyBytes_;
    bool bodyExpected_;
    State state_ = State::reading;
    Phase phase_ = Phase::statusLine;
    std::string failure_;
    bool tooLarge_ = false;

    qsizetype available() const { return pending_.size() - offset_; }

    QByteArray pending_;        // bytes received; those before offset_ are taken
    qsizetype offset_ = 0;
    std::size_t headBytes_ = 0;  // head and trailer bytes so far
    int status_ = 0;
    std::vector<std::pair<QByteArray, QByteArray>> headers_;
    std::vector<std::pair<QByteArray, QByteArray>> trailers_;
    QByteArray body_;
    std::int64_t remaining_ = 0;  // bytes left of a Content-Length body or of a chunk
    bool untilClose_ = false;
};

}  // namespace inkslate
