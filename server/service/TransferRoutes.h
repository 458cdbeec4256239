#pragma once

#include "server/http/Route.h"
#include "server/service/ServiceContext.h"

#include <memory>
#include <vector>

namespace inkslate::server {

// The signed transfer addresses: PUT stores bytes that match the signed digest and size, GET
// answers the bytes of the signed digest. No session: the signature is the permission.
std::vector<Route> transferRoutes(std::shared_ptr<ServiceContext> context);

}  // namespace inkslate::server
