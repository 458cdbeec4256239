/*
 * Pings the store anew on each request and lets the outcome alone choose the status; no account is
 * needed, and nothing is remembered between calls.
 */
#include "server/service/HealthRoute.h"

namespace inkslate::server {

Route healthRoute(std::shared_ptr<ServiceContext> context) {
    return {"/health", "GET", "/health", Route::Body::none, false, {}, [context](IncomingRequest&) {
                if (!context->store->ping())
                    return HttpAnswer::error(503, "unavailable", "The service's database is not reachable.");
                return HttpAnswer::json(200, nlohmann::json{{"status", "ok"}});
            }};
}

}  // namespace inkslate::server
