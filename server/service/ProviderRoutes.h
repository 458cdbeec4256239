#pragma once

#include "server/http/Route.h"
#include "server/service/ServiceContext.h"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace inkslate::server {

// Starts the own sign-in when the configuration has it on: the provider (its first keys made),
// and a verifier that accepts its ID tokens with its keys read from the database.
std::expected<void, std::string> attachIdentityProvider(ServiceContext& context, const std::string& baseURL);

// The own OpenID provider's endpoints: its discovery document and keys, the sign-in page
// (authorization endpoint) and the token endpoint. None when the own sign-in is off.
std::vector<Route> providerRoutes(std::shared_ptr<ServiceContext> context);

}  // namespace inkslate::server
