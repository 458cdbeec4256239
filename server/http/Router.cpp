#include "server/http/Router.h"

#include <chrono>

namespace inkslate::server {

namespace {

// The route a worker thread is answering and since when, for the log line httplib asks for
// once the answer is written. A worker answers one request at a time.
thread_local const char* currentRoute = "-";
thread_local std::chrono::steady_clock::time_point startedAt;
thread_local bool started = false;

// Takes the answer by value so that a download's bytes move into the response, not copied.
void apply(HttpAnswer answer, httplib::Response& response) {
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    response.body = std::move(answer.body);
    response.set_header("Content-Type", answer.contentType);
}

// An answer given before the request's body was read: the client is told to close, since the
// connection cannot carry another request after unread bytes. (httplib keeps it open on its
// side; what follows is parsed as a request and a body's bytes fail as one.)
void applyAndClose(const httplib::Request&, const HttpAnswer& answer, httplib::Response& response) {
    apply(answer, response);
    response.set_header("Connection", "close");
}

std::optional<std::int64_t> declaredLength(const httplib::Request& request);

HttpRequest headOf(const httplib::Request& request) {
    HttpRequest head;
    head.method = request.method;
    head.path = request.path;
    head.query.insert(request.params.begin(), request.params.end());
    head.headers.assign(request.headers.begin(), request.headers.end());
    for (const auto& match : request.matches) head.matches.emplace_back(match);
    head.clientAddress = request.remote_addr;
    return head;
}

// Reads and drops a refused request's body when it is no longer than `limit`, so that the
// connection can carry the client's next request; false when it could not be (too long, cut off).
bool drain(const httplib::Request& request, const httplib::ContentReader& reader, std::int64_t limit) {
    if (auto length = declaredLength(request); length && *length > limit) return false;
    std::int64_t seen = 0;
    return reader([&](const char*, std::size_t size) {
        seen += static_cast<std::int64_t>(size);
        return seen <= limit;
    });
}

std::optional<std::int64_t> declaredLength(const httplib::Request& request) {
    if (!request.has_header("Content-Length")) return std::nullopt;
    const std::string text = request.get_header_value("Content-Length");
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::numeric_limits<std::int64_t>::max();
    return std::stoll(text);
}

}  // namespace

Router::Router(std::vector<Route> routes, Limits limits, Authenticate authenticate, std::shared_ptr<RequestLog> log)
    : routes_(std::move(routes)), limits_(limits), authenticate_(std::move(authenticate)), log_(std::move(log)) {}

void Router::serve(const Route& route, const httplib::Request& request, httplib::Response& response,
                   const httplib::ContentReader* reader) {
    currentRoute = route.name.c_str();
    const HttpRequest head = headOf(request);
    IncomingRequest incoming{head, std::nullopt, 0, {}, {}};
    incoming.bodyLimit = route.body == Route::Body::json    ? limits_.maxJsonBody
                         : route.body == Route::Body::bytes ? limits_.maxUpload
                                                            : 0;
    const bool bodyPending = reader != nullptr;
    // A refused JSON request's body is read and dropped (it is small), keeping the connection;
    // an upload's is not read at all, and the connection closes after the answer.
    auto refuse = [&](const HttpAnswer& answer) {
        if (bodyPending && !(route.body == Route::Body::json && drain(request, *reader, limits_.maxJsonBody)))
            applyAndClose(request, answer, response);
        else
            apply(answer, response);
    };

    if (route.needsSession) {
        auto account = authenticate_(request.get_header_value("Authorization"));
        if (!account) return refuse(account.error());
        incoming.account = std::move(*account);
    }
    if (route.admit) {
        if (auto answer = route.admit(incoming)) return refuse(*answer);
    }
    if (bodyPending) {
        auto tooLarge = HttpAnswer::error(413, "payload_too_large", "The request body is too large.");
        if (auto length = declaredLength(request); length && *length > incoming.bodyLimit)
            return applyAndClose(request, tooLarge, response);
        bool exceeded = false;
        const bool complete = (*reader)([&](const char* data, std::size_t size) {
            if (static_cast<std::int64_t>(incoming.body.size() + size) > incoming.bodyLimit) {
                exceeded = true;
                return false;
            }
            incoming.body.append(data, size);
            return true;
        });
        if (exceeded) return applyAndClose(request, tooLarge, response);
        if (!complete)
            return applyAndClose(request, HttpAnswer::error(400, "bad_request", "The request body was cut off."),
                                 response);
    }
    apply(route.handle(incoming), response);
}

void Router::install(httplib::Server& server) {
    for (const Route& route : routes_) {
        const Route* bound = &route;
        if (route.body == Route::Body::none) {
            auto handler = [this, bound](const httplib::Request& request, httplib::Response& response) {
                serve(*bound, request, response, nullptr);
            };
            if (route.method == "GET")
                server.Get(route.pattern, handler);
            else if (route.method == "POST")
                server.Post(route.pattern, handler);
            else if (route.method == "PUT")
                server.Put(route.pattern, handler);
        } else {
            auto handler = [this, bound](const httplib::Request& request, httplib::Response& response,
                                         const httplib::ContentReader& reader) {
                serve(*bound, request, response, &reader);
            };
            if (route.method == "POST")
                server.Post(route.pattern, handler);
            else if (route.method == "PUT")
                server.Put(route.pattern, handler);
        }
    }

    // Everything else: 404, reading no body larger than a JSON request may be.
    auto notFound = [](const httplib::Request&, httplib::Response& response) {
        apply(HttpAnswer::error(404, "not_found", "No such endpoint."), response);
    };
    auto notFoundWithBody = [limit = limits_.maxJsonBody](const httplib::Request& request, httplib::Response& response,
                                                          const httplib::ContentReader& reader) {
        const HttpAnswer answer = HttpAnswer::error(404, "not_found", "No such endpoint.");
        if (drain(request, reader, limit))
            apply(answer, response);
        else
            applyAndClose(request, answer, response);
    };
    server.Get(".*", notFound);
    server.Options(".*", notFound);
    server.Post(".*", notFoundWithBody);
    server.Put(".*", notFoundWithBody);
    server.Patch(".*", notFoundWithBody);
    server.Delete(".*", notFoundWithBody);

    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        currentRoute = "-";
        startedAt = std::chrono::steady_clock::now();
        started = true;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Answers httplib gives itself (a malformed request, a body past the bound) read as ours.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            const int status = response.status;
            if (status == 413)
                apply(HttpAnswer::error(413, "payload_too_large", "The request body is too large."), response);
            else if (status == 404)
                apply(HttpAnswer::error(404, "not_found", "No such endpoint."), response);
            else if (status >= 500)
                apply(HttpAnswer::error(status, "internal", "The service failed to answer."), response);
            else
                apply(HttpAnswer::error(status, "bad_request", "The request is malformed."), response);
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        apply(HttpAnswer::error(500, "internal", "The service failed to answer."), response);
    });
    server.set_logger([log = log_](const httplib::Request& request, const httplib::Response& response) {
        double milliseconds = 0;
        if (started) {
            milliseconds =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startedAt).count();
        }
        log->record(request.method, currentRoute, response.status, milliseconds);
        currentRoute = "-";
        started = false;
    });
}

}  // namespace inkslate::server
