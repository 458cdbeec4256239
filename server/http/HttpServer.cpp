#include "server/http/HttpServer.h"

#include "server/http/ConnectionLimits.h"
#include "server/http/WorkPool.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace inkslate::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A refused request's body is read and dropped, keeping its connection, when it is this small;
// a larger one is not read and the connection closes after the answer.
constexpr std::uint64_t drainLimit = 16 << 10;
// After an answer that closes the connection, what the client still sends (a refused body) is
// read and dropped for a moment, so that the answer is not lost to a reset; never much of it, so
// that a flood of large bodies costs little more than their heads.
constexpr auto lingerTime = std::chrono::seconds(1);
constexpr std::size_t lingerBytes = 64 << 10;
// Bodies and answers this large give their memory back to the system once such requests pause.
constexpr std::size_t largeBlock = 64 << 10;
constexpr auto quietBeforeTrim = std::chrono::seconds(2);
// Descriptors beyond the connections: the database, files, the listening socket.
constexpr rlim_t spareDescriptors = 256;

std::string decodePath(std::string_view text) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

Clock::duration secondsFor(std::size_t bytes, std::int64_t rate) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(std::max<std::int64_t>(rate, 1))));
}

}  // namespace

// What the server's connections share.
struct HttpServer::State : std::enable_shared_from_this<HttpServer::State> {
    ServiceConfig config;
    std::shared_ptr<Router> router;
    net::io_context io;
    std::optional<net::ssl::context> tls;
    // The acceptor's handlers and its closing take turns on a strand of their own.
    tcp::acceptor acceptor{net::make_strand(io)};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> keepRunning;
    std::vector<std::thread> threads;
    std::unique_ptr<WorkPool> pool;
    std::unique_ptr<ConnectionLimits> limits;
    int port = 0;
    std::atomic<bool> stopping = false;
    // When a large block was last freed, and whether the allocator holds memory to give back.
    std::atomic<std::int64_t> lastLargeFree = 0;
    std::atomic<bool> trimDue = false;
    net::steady_timer trimTimer{io};

    // The live connections, for stop() to close the idle ones and wait for the rest.
    struct Live {
        virtual ~Live() = default;
        virtual void closeIfIdle() = 0;
    };
    std::mutex liveMutex;
    std::condition_variable liveChanged;
    std::unordered_map<Live*, std::weak_ptr<Live>> live;
    std::mutex stopMutex;
    bool stopped = false;

    void accept();
    void accepted(tcp::socket socket);

    static std::int64_t nowMilliseconds() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    }

    void freed(std::size_t bytes) {
        if (bytes < largeBlock) return;
        lastLargeFree = nowMilliseconds();
        trimDue = true;
    }

    // Gives freed memory back to the system once large requests pause. Trimming after each one
    // would make the next fault its pages in again, on a network thread.
    void watchMemory() {
        trimTimer.expires_after(std::chrono::seconds(1));
        trimTimer.async_wait([this](beast::error_code error) {
            if (error || stopping) return;
            const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(quietBeforeTrim).count();
            if (trimDue && nowMilliseconds() - lastLargeFree >= quiet) {
                trimDue = false;
                pool->post([] { malloc_trim(0); });
            }
            watchMemory();
        });
    }
};

namespace {

// One client connection, over plain TCP or TLS. Each step runs on the connection's strand and
// leaves one operation pending under its deadline; the handlers run on the work pool.
template <class Stream>
class Connection final : public HttpServer::State::Live, public std::enable_shared_from_this<Connection<Stream>> {
public:
    Connection(std::shared_ptr<HttpServer::State> state, tcp::socket socket, std::string peer)
        : state_(std::move(state)),
          stream_(makeStream(*state_, std::move(socket))),
          buffer_(static_cast<std::size_t>(state_->config.maxHeaderBytes) + 8192),
          peer_(std::move(peer)),
          charged_(state_->limits->chargedFor(peer_)) {}

    ~Connection() override {
        // A body cut off by a deadline is freed here.
        if (parser_) state_->freed(parser_->get().body().capacity());
        state_->limits->close(charged_);
        {
            std::lock_guard lock(state_->liveMutex);
            state_->live.erase(this);
        }
        state_->liveChanged.notify_all();
    }

    void begin() {
        {
            std::lock_guard lock(state_->liveMutex);
            state_->live[this] = this->weak_from_this();
        }
        net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->handshake(); });
    }

    void closeIfIdle() override {
        net::post(stream_.get_executor(), [self = this->shared_from_this()] {
            if (!self->busy_) self->closeNow();
        });
    }

private:
    static Stream makeStream(HttpServer::State& state, tcp::socket socket);

    const ServiceConfig& config() const { return state_->config; }
    auto& lowest() { return beast::get_lowest_layer(stream_); }

    void handshake() {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            awaitRequest();
        } else {
            lowest().expires_after(config().headerTimeout);
            stream_.async_handshake(net::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code error) {
                                        if (error) return self->closeNow();
                                        self->awaitRequest();
                                    });
        }
    }

    // Between requests: waits for the next one's first byte, as long as a connection may idle.
    void awaitRequest() {
        busy_ = false;
        if (state_->stopping) return closeNow();
        if (buffer_.size() > 0) return readHead(Clock::now());
        // An idle connection holds no buffer.
        buffer_.shrink_to_fit();
        lowest().expires_after(config().idleTimeout);
        stream_.async_read_some(buffer_.prepare(1024),
                                [self = this->shared_from_this()](beast::error_code error, std::size_t bytes) {
                                    if (error) return self->closeNow();
                                    self->buffer_.commit(bytes);
                                    self->readHead(Clock::now());
                                });
    }

    void readHead(Clock::time_point firstByte) {
        started_ = firstByte;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(config().maxHeaderBytes));
        // Bodies are bounded by their route, once it is known.
        parser_->body_limit(boost::none);
        route_ = nullptr;
        lowest().expires_at(firstByte + config().headerTimeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                                    self->headRead(error);
                                });
    }

    void headRead(beast::error_code error) {
        busy_ = true;
        if (error == http::error::header_limit || error == http::error::buffer_overflow)
            return answerAndClose(HttpAnswer::error(431, "header_too_large", "The request head is too large."));
        if (error == beast::error::timeout) return abandon(408);
        if (error == http::error::end_of_stream || error == net::error::eof || error == net::ssl::error::stream_truncated ||
            error == net::error::connection_reset || error == net::error::operation_aborted)
            return closeNow();
        if (error) return answerAndClose(HttpAnswer::error(400, "bad_request", "The request is malformed."));

        const auto& message = parser_->get();
        head_ = HttpRequest();
        head_.method = std::string(message.method_string());
        const std::string_view target = message.target();
        const std::size_t question = target.find('?');
        head_.path = decodePath(target.substr(0, question));
        if (question != std::string_view::npos) head_.query = HttpRequest::decodeForm(target.substr(question + 1));
        std::string forwardedFor;
        for (const auto& field : message) {
            head_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            if (beast::iequals(field.name_string(), "X-Forwarded-For")) {
                if (!forwardedFor.empty()) forwardedFor += ',';
                forwardedFor += std::string(field.value());
            }
        }
        head_.clientAddress = state_->limits->clientOf(peer_, forwardedFor);
        if (!state_->limits->recharge(charged_, state_->limits->chargedFor(head_.clientAddress)))
            return answerAndClose(
                HttpAnswer::error(429, "too_many_connections", "Too many connections from one address."));

        route_ = state_->router->find(head_);
        if (!route_) return refuse(Router::notFound());
        incoming_.emplace(state_->router->incoming(*route_, head_));
        admitted_ = false;
        // Without a body to keep unread, or without an admission step of the route's own, the
        // (bounded) body is read first and the admission runs with the handler in one turn on
        // the pool: one hand-over less.
        if (!route_->admit || !bodyPending()) return readBody();
        admitted_ = true;
        state_->pool->post([self = this->shared_from_this()] {
            auto refused = self->state_->router->admit(*self->route_, *self->incoming_);
            net::post(self->stream_.get_executor(), [self, refused = std::move(refused)]() mutable {
                if (refused) return self->refuse(std::move(*refused));
                self->readBody();
            });
        });
    }

    bool bodyPending() const { return !parser_->is_done(); }

    // An answer before the body: a small body is read and dropped so that the connection
    // carries the next request; a large one is left unread and the connection closes.
    void refuse(HttpAnswer answer) {
        if (!bodyPending()) return answer_(std::move(answer), parser_->keep_alive());
        const auto length = parser_->content_length();
        if (!length || *length > drainLimit) return answerAndClose(std::move(answer));
        parser_->body_limit(drainLimit);
        receiveBody([self = this->shared_from_this(), answer = std::move(answer)](beast::error_code error) mutable {
            if (error) return self->answerAndClose(std::move(answer));
            self->answer_(std::move(answer), self->parser_->get().keep_alive());
        });
    }

    void readBody() {
        if (!bodyPending()) return handle();
        const std::int64_t limit = incoming_->bodyLimit;
        const auto length = parser_->content_length();
        if (length && *length > static_cast<std::uint64_t>(limit)) return answerAndClose(Router::tooLarge());
        parser_->body_limit(static_cast<std::uint64_t>(limit));
        auto read = [self = this->shared_from_this()] {
            self->receiveBody([self](beast::error_code error) {
                if (error == http::error::body_limit) return self->answerAndClose(Router::tooLarge());
                if (error == beast::error::timeout) return self->abandon(408);
                if (error)
                    return self->answerAndClose(HttpAnswer::error(400, "bad_request", "The request body was cut off."));
                self->incoming_->body = std::move(self->parser_->get().body());
                self->handle();
            });
        };
        if (!beast::iequals(parser_->get()[http::field::expect], "100-continue")) return read();
        // The client waits for leave to send its body.
        continue_.emplace(http::status::continue_, parser_->get().version());
        lowest().expires_after(config().bodyGrace);
        http::async_write(stream_, *continue_, [self = this->shared_from_this(), read](beast::error_code error, std::size_t) {
            if (error) return self->closeNow();
            read();
        });
    }

    // Reads the rest of the body: after the grace period, on average at the minimum rate.
    template <class Done>
    void receiveBody(Done done) {
        bodyStart_ = Clock::now();
        received_ = 0;
        receiveMore(std::move(done));
    }

    template <class Done>
    void receiveMore(Done done) {
        if (parser_->is_done()) return done(beast::error_code());
        lowest().expires_at(bodyStart_ + config().bodyGrace + secondsFor(received_ + 1, config().minBodyRate));
        http::async_read_some(stream_, buffer_, *parser_,
                              [self = this->shared_from_this(), done = std::move(done)](beast::error_code error,
                                                                                        std::size_t bytes) mutable {
                                  if (error) return done(error);
                                  self->received_ += bytes;
                                  self->receiveMore(std::move(done));
                              });
    }

    void handle() {
        state_->pool->post([self = this->shared_from_this()] {
            std::optional<HttpAnswer> refused;
            if (!self->admitted_) refused = self->state_->router->admit(*self->route_, *self->incoming_);
            HttpAnswer answer =
                refused ? std::move(*refused) : self->state_->router->handle(*self->route_, *self->incoming_);
            net::post(self->stream_.get_executor(), [self, answer = std::move(answer)]() mutable {
                self->answer_(std::move(answer), self->parser_->get().keep_alive());
            });
        });
    }

    void answerAndClose(HttpAnswer answer) { answer_(std::move(answer), false); }

    // Writes the answer: within the grace period, then at the minimum rate.
    void answer_(HttpAnswer answer, bool keepAlive) {
        keepAlive = keepAlive && !state_->stopping;
        response_.emplace(static_cast<http::status>(answer.status),
                          parser_ && parser_->is_header_done() ? parser_->get().version() : 11);
        for (const auto& [name, value] : answer.headers) response_->insert(name, value);
        response_->set(http::field::content_type, answer.contentType);
        response_->body() = std::move(answer.body);
        response_->keep_alive(keepAlive);
        response_->prepare_payload();
        lowest().expires_after(config().bodyGrace + secondsFor(response_->body().size(), config().minBodyRate));
        http::async_write(stream_, *response_,
                          [self = this->shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
                              self->answered(error, keepAlive);
                          });
    }

    void answered(beast::error_code error, bool keepAlive) {
        const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
        const std::string_view method =
            parser_ && parser_->is_header_done() ? std::string_view(parser_->get().method_string()) : "-";
        state_->router->log().record(method,
                                     route_ ? route_->name : "-", response_->result_int(), milliseconds);
        state_->freed(std::max({response_->body().capacity(), incoming_ ? incoming_->body.capacity() : 0, received_}));
        response_.reset();
        incoming_.reset();
        route_ = nullptr;
        if (error) return closeNow();
        if (!keepAlive) return linger();
        parser_.reset();
        awaitRequest();
    }

    // Closes after an answer: stops sending, then reads and drops what the client still sends
    // for a moment, so that closing does not reset the connection before the answer is read.
    void linger() {
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        parser_.reset();
        buffer_.clear();
        buffer_.shrink_to_fit();
        lowest().expires_after(lingerTime);
        lingered_ = 0;
        drop();
    }

    void drop() {
        lowest().async_read_some(net::buffer(scratch_), [self = this->shared_from_this()](beast::error_code error,
                                                                                          std::size_t bytes) {
            self->lingered_ += bytes;
            if (error || self->lingered_ > lingerBytes) return self->closeNow();
            self->drop();
        });
    }

    // A deadline passed: the stream has closed the connection already, so the log alone says so.
    void abandon(int status) {
        const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
        const std::string_view method =
            parser_ && parser_->is_header_done() ? std::string_view(parser_->get().method_string()) : "-";
        state_->router->log().record(method, route_ ? route_->name : "-", status, milliseconds);
        closeNow();
    }

    void closeNow() {
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    std::shared_ptr<HttpServer::State> state_;
    Stream stream_;
    beast::flat_buffer buffer_;
    std::string peer_;
    std::string charged_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpRequest head_;
    const Route* route_ = nullptr;
    std::optional<IncomingRequest> incoming_;
    std::optional<http::response<http::empty_body>> continue_;
    std::optional<http::response<http::string_body>> response_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point bodyStart_;
    std::size_t received_ = 0;
    std::size_t lingered_ = 0;
    std::array<char, 4096> scratch_{};
    bool busy_ = false;
    bool admitted_ = false;
};

using PlainConnection = Connection<beast::tcp_stream>;
using TlsConnection = Connection<beast::ssl_stream<beast::tcp_stream>>;

template <>
beast::tcp_stream PlainConnection::makeStream(HttpServer::State&, tcp::socket socket) {
    return beast::tcp_stream(std::move(socket));
}

template <>
beast::ssl_stream<beast::tcp_stream> TlsConnection::makeStream(HttpServer::State& state, tcp::socket socket) {
    return beast::ssl_stream<beast::tcp_stream>(std::move(socket), *state.tls);
}

}  // namespace

void HttpServer::State::accept() {
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
        if (error == net::error::operation_aborted || !acceptor.is_open()) return;
        if (error) {
            // Out of descriptors or memory for a moment: try again shortly rather than spin.
            auto timer = std::make_shared<net::steady_timer>(acceptor.get_executor(), std::chrono::milliseconds(50));
            timer->async_wait([this, timer](beast::error_code) {
                if (acceptor.is_open()) accept();
            });
            return;
        }
        accepted(std::move(socket));
        accept();
    });
}

void HttpServer::State::accepted(tcp::socket socket) {
    beast::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    if (error || stopping) return;
    const std::string peer = ConnectionLimits::normalized(endpoint.address().to_string());
    // Past a bound the connection is closed at once: holding it would cost what the bound saves.
    if (!limits->open(peer)) return;
    socket.set_option(tcp::no_delay(true), error);
    if (tls)
        std::make_shared<TlsConnection>(shared_from_this(), std::move(socket), peer)->begin();
    else
        std::make_shared<PlainConnection>(shared_from_this(), std::move(socket), peer)->begin();
}

}  // namespace inkslate::server

namespace inkslate::server {

HttpServer::HttpServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

HttpServer::~HttpServer() {
    stop();
}

int HttpServer::port() const {
    return state_->port;
}

bool HttpServer::tls() const {
    return state_->tls.has_value();
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::listen(const ServiceConfig& config, int workers) {
    auto state = std::make_shared<State>();
    state->config = config;

    // Few allocator arenas, and bodies and answers up to 32 MB taken from them and used again.
    // Mapping each large block on its own cost a page fault per page and, when freed, an unmap
    // that waits for every processor running the service: a wave of stalled uploads timing out
    // held both network threads for most of a second. The memory goes back in watchMemory().
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);

    // Every connection is a descriptor: the open-file limit is raised to fit them all.
    int maxConnections = config.maxConnections;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        const rlim_t wanted = static_cast<rlim_t>(maxConnections) + spareDescriptors;
        if (files.rlim_cur < wanted) {
            files.rlim_cur = std::min(wanted, files.rlim_max);
            setrlimit(RLIMIT_NOFILE, &files);
            getrlimit(RLIMIT_NOFILE, &files);
        }
        if (files.rlim_cur < wanted) {
            maxConnections = static_cast<int>(std::max<rlim_t>(files.rlim_cur, 2 * spareDescriptors) - spareDescriptors);
            std::fprintf(stderr,
                         "inkslate-sync-server: the open-file limit (%llu) holds %d connections, not %d: raise it "
                         "(LimitNOFILE)\n",
                         static_cast<unsigned long long>(files.rlim_cur), maxConnections, config.maxConnections);
        }
    }
    state->limits = std::make_unique<ConnectionLimits>(maxConnections, config.maxConnectionsPerAddress,
                                                       config.trustedProxies);

    if (!config.tlsCertificate.empty() || !config.tlsPrivateKey.empty()) {
        if (config.tlsCertificate.empty() || config.tlsPrivateKey.empty())
            return std::unexpected("TLS needs both a certificate and a private key");
        state->tls.emplace(net::ssl::context::tls_server);
        beast::error_code error;
        state->tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                                    net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                                    net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use,
                                error);
        state->tls->use_certificate_chain_file(config.tlsCertificate, error);
        if (error) return std::unexpected("cannot use the TLS certificate " + config.tlsCertificate);
        state->tls->use_private_key_file(config.tlsPrivateKey, net::ssl::context::pem, error);
        if (error || SSL_CTX_check_private_key(state->tls->native_handle()) != 1)
            return std::unexpected("cannot use the TLS private key " + config.tlsPrivateKey);
        // An idle connection keeps no TLS buffers.
        SSL_CTX_set_mode(state->tls->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    }

    beast::error_code error;
    const auto address = net::ip::make_address(config.listenAddress, error);
    if (error) return std::unexpected("cannot listen on " + config.listenAddress + ": not an IP address");
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(config.port));
    state->acceptor.open(endpoint.protocol(), error);
    if (!error) state->acceptor.set_option(net::socket_base::reuse_address(true), error);
    if (!error) state->acceptor.bind(endpoint, error);
    if (!error) state->acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error)
        return std::unexpected("cannot listen on " + config.listenAddress + ":" + std::to_string(config.port) + " (" +
                               error.message() + ")");
    state->port = state->acceptor.local_endpoint().port();

    state->pool = std::make_unique<WorkPool>(static_cast<std::size_t>(std::max(workers, 1)));
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

void HttpServer::serve(std::shared_ptr<Router> router) {
    State& state = *state_;
    state.router = std::move(router);
    state.keepRunning.emplace(state.io.get_executor());
    net::post(state.acceptor.get_executor(), [&state] { state.accept(); });
    state.watchMemory();
    for (int i = 0; i < std::max(state.config.ioThreads, 1); ++i) state.threads.emplace_back([&state] { state.io.run(); });
}

void HttpServer::stop() {
    State& state = *state_;
    std::lock_guard stopLock(state.stopMutex);
    if (state.stopped) return;
    state.stopped = true;
    state.stopping = true;
    net::post(state.acceptor.get_executor(), [&state] {
        beast::error_code ignored;
        state.acceptor.close(ignored);
    });
    // Idle connections close now; the others once their answer is written.
    std::vector<std::shared_ptr<State::Live>> connections;
    {
        std::lock_guard lock(state.liveMutex);
        for (auto& [raw, weak] : state.live) {
            if (auto connection = weak.lock()) connections.push_back(std::move(connection));
        }
    }
    for (auto& connection : connections) connection->closeIfIdle();
    connections.clear();
    {
        std::unique_lock lock(state.liveMutex);
        state.liveChanged.wait(lock, [&state] { return state.live.empty(); });
    }
    net::post(state.io, [&state] { state.trimTimer.cancel(); });
    state.keepRunning.reset();
    state.io.stop();
    for (auto& thread : state.threads) {
        if (thread.joinable()) thread.join();
    }
    state.threads.clear();
    state.pool->shutdown();
}

}  // namespace inkslate::server
