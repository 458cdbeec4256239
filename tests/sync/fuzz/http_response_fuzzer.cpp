// Any bytes as the answer of a connection: the parser must reach the same result however the
// bytes are split into reads, and its bounds must hold whatever the bytes claim.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sync/client/HttpResponseParser.h"
#include "tests/engine/fuzz/fuzz_seeds.h"

using inkslate::HttpResponseParser;

namespace {

#define FUZZ_CHECK(condition)  \
    do {                       \
        if (!(condition)) {    \
            std::abort();      \
        }                      \
    } while (false)

struct Outcome {
    HttpResponseParser::State state;
    std::string failure;
    bool tooLarge;
    int status;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    bool operator==(const Outcome&) const = default;
};

// Feeds the answer in reads whose sizes follow `sizes` in turn (0 means the rest at once),
// then ends the connection unless `open`.
Outcome parse(const std::uint8_t* data, std::size_t size, std::int64_t maxBody, bool bodyExpected,
              const std::uint8_t* sizes, std::size_t sizeCount, bool open) {
    HttpResponseParser parser(maxBody, bodyExpected);
    std::size_t done = 0;
    std::size_t turn = 0;
    while (done < size && parser.state() == HttpResponseParser::State::reading) {
        std::size_t read = sizeCount == 0 ? size - done : sizes[turn++ % sizeCount];
        if (read == 0 || read > size - done) read = size - done;
        parser.feed(reinterpret_cast<const char*>(data) + done, read);
        done += read;
    }
    if (!open) parser.finish();
    std::size_t headBytes = 0;
    for (const auto& [name, value] : parser.headers()) headBytes += std::size_t(name.size() + value.size());
    FUZZ_CHECK(headBytes <= HttpResponseParser::maxHeadBytes);
    Outcome outcome{parser.state(), parser.failure(), parser.tooLarge(), parser.status(), parser.headers(),
                    parser.takeBody()};
    FUZZ_CHECK(outcome.body.size() <= maxBody);
    FUZZ_CHECK(!outcome.tooLarge || outcome.state == HttpResponseParser::State::failed);
    FUZZ_CHECK((outcome.state == HttpResponseParser::State::failed) == !outcome.failure.empty());
    if (outcome.state == HttpResponseParser::State::complete) {
        FUZZ_CHECK(outcome.status >= 100 && outcome.status <= 999);
        FUZZ_CHECK(bodyExpected || outcome.body.isEmpty());
    }
    return outcome;
}

}  // namespace

// Control bytes (bound 1024, GET, closed, reads of 1, 2 and 7 bytes) before a few typical answers.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const std::string control = std::string("\x03\x00\x02\x01\x02\x07", 6);
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const std::string answer : {
             "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\nT: v\r\n\r\n",
             "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
             "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end",
         }) {
        const std::string input = control + answer;
        seeds.emplace_back(input.begin(), input.end());
    }
    plait::fuzz::seed_corpus(*argc, *argv, seeds);
    return 0;
}

// The first bytes choose the body bound, HEAD or not, whether the connection stays open, and
// the sizes of the reads; the rest is the answer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    static constexpr std::int64_t bounds[] = {0, 1, 16, 1024, 64 * 1024};
    const std::int64_t maxBody = bounds[data[0] % std::size(bounds)];
    const bool bodyExpected = (data[1] & 1) == 0;
    const bool open = (data[1] & 2) != 0;
    const std::size_t sizeCount = 1 + data[2] % 8;
    if (size < 3 + sizeCount) return 0;
    const std::uint8_t* sizes = data + 3;
    const std::uint8_t* answer = sizes + sizeCount;
    const std::size_t answerSize = size - 3 - sizeCount;

    const Outcome whole = parse(answer, answerSize, maxBody, bodyExpected, nullptr, 0, open);
    const std::uint8_t one = 1;
    FUZZ_CHECK(parse(answer, answerSize, maxBody, bodyExpected, &one, 1, open) == whole);
    FUZZ_CHECK(parse(answer, answerSize, maxBody, bodyExpected, sizes, sizeCount, open) == whole);
    return 0;
}
