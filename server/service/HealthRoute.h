#pragma once

#include "server/http/Route.h"
#include "server/service/ServiceContext.h"

#include <memory>

namespace inkslate::server {

// GET /health: 200 while the database answers, 503 otherwise; for load balancers and systemd.
Route healthRoute(std::shared_ptr<ServiceContext> context);

}  // namespace inkslate::server
