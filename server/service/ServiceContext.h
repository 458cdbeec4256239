#pragma once

#include "server/auth/OpenIdVerifier.h"
#include "server/config/ServiceConfig.h"
#include "server/http/HttpAnswer.h"
#include "server/storage/SyncStore.h"
#include "server/transfer/TransferSigner.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace inkslate::server {

class IdentityProvider;

// What the routes share: the configuration, the store, the transfer signer, the sign-in
// verifier and the clock. Nothing here is state another process would need.
struct ServiceContext {
    ServiceConfig config;
    std::shared_ptr<SyncStore> store;
    std::shared_ptr<TransferSigner> signer;
    std::shared_ptr<OpenIdVerifier> verifier;
    std::shared_ptr<IdentityProvider> provider;  // the own sign-in, when on
    std::function<std::int64_t()> now;  // seconds since the epoch

    // The answer for a failed store operation: 409 for missing bytes, 503 while the database
    // is unreachable, 500 otherwise. The store's own message stays in the service.
    static HttpAnswer answerFor(const StoreError& error);
};

}  // namespace inkslate::server
