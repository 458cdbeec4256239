#pragma once

#include "server/http/Route.h"
#include "server/service/ServiceContext.h"

#include <memory>
#include <vector>

namespace inkslate::server {

// Sign-in with an OpenID ID token (opens a session whose token goes back in "set-auth-token")
// and sign-out (ends the session of the bearer token).
std::vector<Route> authRoutes(std::shared_ptr<ServiceContext> context);

}  // namespace inkslate::server
