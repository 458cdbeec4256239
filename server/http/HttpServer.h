#pragma once

#include "server/config/ServiceConfig.h"
#include "server/http/Router.h"

#include <expected>
#include <memory>
#include <string>

namespace inkslate::server {

// The service's HTTP/1.1 server (HTTPS with the configured certificate) on Boost.Beast: a few
// network threads drive every connection without a thread of its own, and route handlers run on
// a pool of `workers` threads. Every stage of a request has a deadline: its head from its first
// byte, its body and its answer by a minimum rate after a grace period, and an idle connection
// between requests; heads and bodies are bounded, and connections in all and by client address.
class HttpServer {
public:
    // Binds the listening socket (so that the port is known) without answering yet.
    static std::expected<std::unique_ptr<HttpServer>, std::string> listen(const ServiceConfig& config, int workers);
    ~HttpServer();

    // Starts answering with these routes.
    void serve(std::shared_ptr<Router> router);

    int port() const;
    bool tls() const;
    // Stops accepting, closes idle connections, lets the requests in flight finish and be
    // answered, then returns. Idempotent.
    void stop();

    struct State;

private:
    explicit HttpServer(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace inkslate::server
