#pragma once

#include "server/http/Route.h"
#include "server/service/ServiceContext.h"

#include <memory>
#include <vector>

namespace inkslate::server {

// The chunk sync of a signed-in account: prepare (upload addresses for the bytes the service
// lacks), commit (sequence numbers, all or nothing) and pull (pages in sequence order).
std::vector<Route> chunkRoutes(std::shared_ptr<ServiceContext> context);

}  // namespace inkslate::server
