#include <gtest/gtest.h>

#include <string>

#include "sync/client/HttpResponseParser.h"

using namespace inkslate;

namespace {

using State = HttpResponseParser::State;

// Feeds the answer in pieces of the given size, then ends the connection.
HttpResponseParser parse(const std::string& answer, std::size_t piece, std::int64_t bound = 1 << 20) {
    HttpResponseParser parser(bound);
    for (std::size_t at = 0; at < answer.size() && parser.state() == State::reading; at += piece)
        parser.feed(answer.data() + at, std::min(piece, answer.size() - at));
    parser.finish();
    return parser;
}

}  // namespace

TEST(HttpResponseParser, ReadsTheSameAnswerWhereverTheBytesAreSplit) {
    const std::string answer =
        "HTTP/1.1 100 Continue\r\n\r\n"
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Name:  spaced value \t\r\n\r\n"
        "5\r\nhello\r\nA ; ext=\"1\"\r\n, chunked!\r\n0\r\nX-Trailer: t\r\n\r\n";
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, answer.size()}) {
        HttpResponseParser parser = parse(answer, piece);
        ASSERT_EQ(parser.state(), State::complete) << piece << ": " << parser.failure();
        EXPECT_EQ(parser.status(), 200);
        ASSERT_EQ(parser.headers().size(), 2u);
        EXPECT_EQ(parser.headers()[1].second, "spaced value");
        EXPECT_EQ(parser.takeBody(), "hello, chunked!");
    }
}

TEST(HttpResponseParser, BoundsTheBodyTheHeadAndEachChunkLine) {
    struct Case {
        const char* name;
        std::string answer;
        bool tooLarge;
    };
    const Case cases[] = {
        {"declared length over the bound", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", true},
        {"chunk over the bound", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nhello!\r\n6\r\n", true},
        {"unframed body over the bound", "HTTP/1.1 200 OK\r\n\r\n" + std::string(11, 'x'), true},
        {"endless header", "HTTP/1.1 200 OK\r\nX-A: " + std::string(70 * 1024, 'a'), false},
        {"endless chunk line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1" + std::string(5000, ' '), false},
        {"bare LF", "HTTP/1.1 200 OK\nContent-Length: 0\n\n", false},
    };
    for (const Case& c : cases) {
        HttpResponseParser parser = parse(c.answer, 3, 10);
        EXPECT_EQ(parser.state(), State::failed) << c.name;
        EXPECT_EQ(parser.tooLarge(), c.tooLarge) << c.name;
    }
}
