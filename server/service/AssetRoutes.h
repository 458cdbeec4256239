#pragma once

#include "server/http/Route.h"
#include "server/service/ServiceContext.h"

#include <memory>
#include <vector>

namespace inkslate::server {

// Images of a signed-in account, kept once per digest: prepare (upload addresses for those not
// yet committed), commit (records those whose bytes arrived) and download addresses for
// committed ones.
std::vector<Route> assetRoutes(std::shared_ptr<ServiceContext> context);

}  // namespace inkslate::server
