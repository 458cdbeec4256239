/*
 * Turns a failed store operation into the HTTP answer a route returns, writing the store's own
 * message to stderr while the client gets a fixed text.
 */
#include "server/service/ServiceContext.h"

#include <cstdio>

namespace inkslate::server {

HttpAnswer ServiceContext::answerFor(const StoreError& error) {
    switch (error.kind) {
        // Not logged, unlike the other kinds: the client's upload is at fault here.
        case StoreError::Kind::bytesMissing:
            return HttpAnswer::error(409, "conflict", "A chunk's bytes were not uploaded or do not match it.");
        case StoreError::Kind::unavailable:
            std::fprintf(stderr, "store unavailable: %s\n", error.message.c_str());
            return HttpAnswer::error(503, "unavailable", "The service's database is not reachable.");
        case StoreError::Kind::internal:
            break;
    }
    std::fprintf(stderr, "store failed: %s\n", error.message.c_str());
    return HttpAnswer::error(500, "internal", "The service failed to answer.");
}

}  // namespace inkslate::server
