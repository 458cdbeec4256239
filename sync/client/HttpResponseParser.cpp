/*
 * Reads an HTTP/1.x answer from bytes that arrive in pieces of any size. feed appends to pending_
 * and runs step until it needs more; step handles one line or one run of body bytes according to
 * phase_, and offset_ marks how far pending_ has been used. startBody decides after the head how
 * the body ends: at once, after a length, by chunks or with the connection. finish must be called
 * when the connection closes. Complete and failed are final, and later input is ignored.
 */
#include "sync/client/HttpResponseParser.h"

#include <QList>

#include <algorithm>

#include "sync/client/HeaderField.h"

namespace inkslate {

namespace {

// A chunk-size line holds the size and perhaps extensions; nothing honest needs more.
constexpr std::size_t maxChunkLineBytes = 4096;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

QByteArray trimmedSpaces(const QByteArray& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.mid(start, end - start);
}

// The comma-separated elements of every field of that name, trimmed and lower-case.
std::vector<QByteArray> listValues(const std::vector<std::pair<QByteArray, QByteArray>>& headers,
                                   const char* name) {
    std::vector<QByteArray> values;
    for (const auto& [field, value] : headers) {
        if (field.compare(name, Qt::CaseInsensitive) != 0) continue;
        // "gzip, chunked" gives two elements, and an empty field gives one empty element, so a
        // field without a value is still seen and can be refused.
        for (const QByteArray& element : value.split(',')) values.push_back(trimmedSpaces(element).toLower());
    }
    return values;
}

}  // namespace

HttpResponseParser::HttpResponseParser(std::int64_t maxBodyBytes, bool bodyExpected)
    : maxBodyBytes_(maxBodyBytes), bodyExpected_(bodyExpected) {}

// Drops the partial body as well, so a failed answer hands out no data. Parsing must stop right
// after it: pending_ is empty, while offset_ is reset only at the end of feed.
HttpResponseParser::State HttpResponseParser::fail(std::string why) {
    state_ = State::failed;
    failure_ = std::move(why);
    pending_.clear();
    body_.clear();
    return state_;
}

HttpResponseParser::State HttpResponseParser::feed(const char* data, std::size_t size) {
    if (state_ != State::reading) return state_;
    pending_.append(data, static_cast<qsizetype>(size));
    // step answers true as long as it may get further with the bytes at hand.
    while (state_ == State::reading && step()) {
    }
    // Drop what was taken once per call, not once per element: tiny chunks stay linear.
    if (state_ == State::reading) pending_.remove(0, offset_);
    else pending_.clear();
    offset_ = 0;
    return state_;
}

HttpResponseParser::State HttpResponseParser::finish() {
    if (state_ != State::reading) return state_;
    // Only a body with neither length nor chunks may end by the close; anywhere else the answer
    // was cut short.
    if (phase_ == Phase::body && untilClose_) {
        phase_ = Phase::done;
        state_ = State::complete;
        return state_;
    }
    return fail("The connection closed before the answer was complete.");
}

// Takes one line ending in CRLF from the pending bytes; false when it has not all arrived.
bool HttpResponseParser::readLine(QByteArray& line) {
    const bool inHead = phase_ == Phase::statusLine || phase_ == Phase::headerLines || phase_ == Phase::trailers;
    // Counted from offset_: a newline at index 57 with offset_ 40 gives 17, the line is the 16
    // bytes before its CR, and offset_ moves to 58. When none is found, the result is negative for
    // any offset_.
    const qsizetype newline = pending_.indexOf('\n', offset_) - offset_;
    // Head lines share one allowance. startBody does not reset headBytes_, so interim answers and
    // trailers use it up too and cannot go on without end.
    const std::size_t lineLimit = inHead ? maxHeadBytes - std::min(headBytes_, maxHeadBytes) : maxChunkLineBytes;
    if (newline < 0) {
        // Refuses a line that is already too long instead of buffering on in the hope of its end.
        if (static_cast<std::size_t>(available()) > lineLimit) {
            fail(inHead ? "The answer's header is too large." : "The answer has a malformed chunk.");
        }
        return false;
    }
    if (static_cast<std::size_t>(newline) + 1 > lineLimit) {
        fail(inHead ? "The answer's header is too large." : "The answer has a malformed chunk.");
        return false;
    }
    // A bare LF is refused. Testing for 0 first keeps the index from reaching back before this
    // line.
    if (newline == 0 || pending_[offset_ + newline - 1] != '\r') {
        fail("The answer has a line that does not end in CRLF.");
        return false;
    }
    line = pending_.mid(offset_, newline - 1);
    offset_ += newline + 1;
    if (inHead) headBytes_ += static_cast<std::size_t>(newline) + 1;
    return true;
}

bool HttpResponseParser::parseStatusLine(const QByteArray& line) {
    // "HTTP/1.1 200 OK"; the reason phrase may be empty or missing.
    const bool shaped = line.size() >= 12 && line.startsWith("HTTP/1.") && (line[7] == '0' || line[7] == '1') &&
                        line[8] == ' ' && isDigit(line[9]) && isDigit(line[10]) && isDigit(line[11]) &&
                        (line.size() == 12 || line[12] == ' ');
    if (!shaped) {
        fail("The answer is not HTTP/1.1.");
        return false;
    }
    status_ = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    // Three digits can still spell 000 to 099, which are no status.
    if (status_ < 100) {
        fail("The answer has an invalid status.");
        return false;
    }
    return true;
}

bool HttpResponseParser::parseHeaderLine(const QByteArray& line,
                                         std::vector<std::pair<QByteArray, QByteArray>>& into) {
    const qsizetype colon = line.indexOf(':');
    // A line folded onto the previous one, or a name with spaces, could hide a field.
    if (colon <= 0 || !header_field::isValidName(line.left(colon))) {
        fail("The answer has a malformed header field.");
        return false;
    }
    QByteArray value = trimmedSpaces(line.mid(colon + 1));
    if (!header_field::isValidValue(value)) {
        fail("The answer has a malformed header field.");
        return false;
    }
    into.emplace_back(line.left(colon), std::move(value));
    return true;
}

// Runs at the blank line after the head; true means that step should go on. The order of the cases
// matters: a status without a body outranks any framing field, and a transfer coding outranks a
// length.
bool HttpResponseParser::startBody() {
    if (status_ < 200) {
        // An interim answer; the real one follows on the same connection.
        if (status_ == 101) {
            fail("The answer switched protocols.");
            return false;
        }
        // The interim answer's fields must not be mistaken for those of the final one.
        headers_.clear();
        phase_ = Phase::statusLine;
        return true;
    }
    // Such an answer may still announce a length; waiting for those bytes would end in a time-out
    // or a failure.
    if (!bodyExpected_ || status_ == 204 || status_ == 304) {
        phase_ = Phase::done;
        state_ = State::complete;
        return false;
    }
    const std::vector<QByteArray> codings = listValues(headers_, "transfer-encoding");
    if (!codings.empty()) {
        // The transfer coding overrides any length; we take only plain chunks.
        if (codings.size() != 1 || codings[0] != "chunked") {
            fail("The answer uses a transfer coding that is not supported.");
            return false;
        }
        phase_ = Phase::chunkSize;
        return true;
    }
    const std::vector<QByteArray> lengths = listValues(headers_, "content-length");
    if (!lengths.empty()) {
        const QByteArray& text = lengths[0];
        // Repeated lengths pass only when their text is equal: "5, 5" is taken, "5, 6" is refused,
        // as the end of the body would be in doubt.
        const bool allSame =
            std::all_of(lengths.begin(), lengths.end(), [&](const QByteArray& length) { return length == text; });
        // Eighteen digits stay below 10^18 and so fit in 64 bits; a sign, as in "+5", is refused.
        const bool digits = !text.isEmpty() && text.size() <= 18 && std::all_of(text.begin(), text.end(), isDigit);
        if (!allSame || !digits) {
            fail("The answer has an invalid Content-Length.");
            return false;
        }
        remaining_ = text.toLongLong();
        // Refused on the announced length, before any of the body is buffered.
        if (remaining_ > maxBodyBytes_) {
            tooLarge_ = true;
            fail("The answer is too large.");
            return false;
        }
        // Completed here because Phase::body ends only after taking bytes, and none will come.
        if (remaining_ == 0) {
            phase_ = Phase::done;
            state_ = State::complete;
            return false;
        }
        phase_ = Phase::body;
        return true;
    }
    untilClose_ = true;
    phase_ = Phase::body;
    return true;
}

// Reads hex digits up to a space, tab, semicolon or the end: "1a;x" stops at i = 2 with size 1 *
// 16 + 10 = 26, and the extension is ignored.
bool HttpResponseParser::parseChunkSize(const QByteArray& line) {
    std::int64_t size = 0;
    qsizetype i = 0;
    for (; i < line.size() && hexValue(line[i]) >= 0; ++i) {
        // Fifteen hex digits already reach 2^60: a longer size is an overflow.
        if (i == 15) {
            fail("The answer has a malformed chunk.");
            return false;
        }
        size = size * 16 + hexValue(line[i]);
    }
    qsizetype rest = i;
    while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t')) ++rest;
    if (i == 0 || (rest < line.size() && line[rest] != ';')) {
        fail("The answer has a malformed chunk.");
        return false;
    }
    // Checked against the room left: with a limit of 100 and 90 bytes held, a chunk of 26 is
    // refused before its data arrives.
    if (size > maxBodyBytes_ - body_.size()) {
        tooLarge_ = true;
        fail("The answer is too large.");
        return false;
    }
    remaining_ = size;
    // A chunk of size 0 ends the data; trailer lines or just the blank line follow.
    phase_ = size == 0 ? Phase::trailers : Phase::chunkData;
    return true;
}

// Lengths and chunk sizes were checked beforehand; for a body that runs until the close, this is
// the only bound.
bool HttpResponseParser::appendBody(const char* data, std::size_t size) {
    if (static_cast<std::int64_t>(size) > maxBodyBytes_ - body_.size()) {
        tooLarge_ = true;
        fail("The answer is too large.");
        return false;
    }
    body_.append(data, static_cast<qsizetype>(size));
    return true;
}

// Advances by one element; false when more bytes are needed or the answer has ended.
bool HttpResponseParser::step() {
    QByteArray line;
    switch (phase_) {
    case Phase::statusLine:
        if (!readLine(line)) return false;
        if (!parseStatusLine(line)) return false;
        phase_ = Phase::headerLines;
        return true;
    case Phase::headerLines:
        if (!readLine(line)) return false;
        if (line.isEmpty()) return startBody();
        return parseHeaderLine(line, headers_);
    case Phase::body: {
        if (available() == 0) return false;
        // Takes no more than the announced length: with 6 bytes remaining and 9 available it takes
        // 6, and feed discards the other 3.
        const std::int64_t take64 = untilClose_ ? available() : std::min<std::int64_t>(remaining_, available());
        const auto take = static_cast<std::size_t>(take64);
        if (!appendBody(pending_.constData() + offset_, take)) return false;
        offset_ += static_cast<qsizetype>(take);
        if (!untilClose_) {
            remaining_ -= static_cast<std::int64_t>(take);
            if (remaining_ == 0) {
                phase_ = Phase::done;
                state_ = State::complete;
                return false;
            }
        }
        return available() > 0;
    }
    case Phase::chunkSize:
        if (!readLine(line)) return false;
        return parseChunkSize(line);
    case Phase::chunkData: {
        if (available() == 0) return false;
        const auto take = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, available()));
        if (!appendBody(pending_.constData() + offset_, take)) return false;
        offset_ += static_cast<qsizetype>(take);
        remaining_ -= static_cast<std::int64_t>(take);
        // A chunk may be spread over several feeds; only when all of it is in does its CRLF come
        // next.
        if (remaining_ == 0) phase_ = Phase::chunkEnd;
        return true;
    }
    case Phase::chunkEnd:
        // Waits for both bytes, as CR and LF may arrive in different pieces.
        if (available() < 2) return false;
        if (pending_[offset_] != '\r' || pending_[offset_ + 1] != '\n') {
            fail("The answer has a malformed chunk.");
            return false;
        }
        offset_ += 2;
        phase_ = Phase::chunkSize;
        return true;
    case Phase::trailers:
        if (!readLine(line)) return false;
        if (line.isEmpty()) {
            phase_ = Phase::done;
            state_ = State::complete;
            return false;
        }
        // Kept apart from headers_, so a field sent after the body cannot pass for one of the
        // head.
        return parseHeaderLine(line, trailers_);
    case Phase::done:
        return false;
    }
    return false;
}

}  // namespace inkslate
