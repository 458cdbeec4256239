#pragma once

#include "server/config/ServiceConfig.h"
#include "server/storage/SyncStore.h"

#include <expected>
#include <memory>
#include <string>

namespace inkslate::server {

// The sync service running in this process: the HTTP routes over a store, answering on its
// own threads until stopped. The executable runs one; tests run one in-process.
class SyncService {
public:
    // Binds and starts answering; fails with a readable reason (address in use, bad TLS files,
    // no usable store).
    static std::expected<std::unique_ptr<SyncService>, std::string> start(const ServiceConfig& config,
                                                                            std::shared_ptr<SyncStore> store);
    virtual ~SyncService() = default;

    virtual int port() const = 0;
    // "http://127.0.0.1:<port>/" or the configured public address; always ends in "/".
    virtual std::string baseURL() const = 0;
    // Stops accepting, lets the requests in flight finish, then returns. Idempotent.
    virtual void stop() = 0;
};

}  // namespace inkslate::server
