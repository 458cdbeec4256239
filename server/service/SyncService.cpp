/*
 * Hands the start on to HttpSyncService, moving in the caller's share of the store and passing
 * null as the third argument.
 */
#include "server/service/SyncService.h"

#include "server/service/HttpSyncService.h"

namespace inkslate::server {

std::expected<std::unique_ptr<SyncService>, std::string> SyncService::start(const ServiceConfig& config,
                                                                            std::shared_ptr<SyncStore> store) {
    return HttpSyncService::start(config, std::move(store), nullptr);
}

}  // namespace inkslate::server
