/*
 * Assembles the running service from a configuration and a store. The order in start matters: the
 * store must answer before anything is built on it, the port is known once the server listens, the
 * base address needs that port, and the signer and identity provider need the base address. Routes
 * come after the provider, and serving begins last, with the router complete. Handlers share one
 * ServiceContext.
 */
#include "server/service/HttpSyncService.h"

#include "server/auth/SessionTokens.h"
#include "server/crypto/Crypto.h"
#include "server/http/HttpServer.h"
#include "server/service/AssetRoutes.h"
#include "server/service/AuthRoutes.h"
#include "server/service/ChunkRoutes.h"
#include "server/service/HealthRoute.h"
#include "server/service/ProviderRoutes.h"
#include "server/service/TransferRoutes.h"

#include <chrono>
#include <filesystem>

namespace inkslate::server {

namespace {

std::int64_t systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// As many handlers as the database can keep busy. PostgreSQL: one per pooled connection (16).
// SQLite: one per reading connection (8), and one per write of a commit group (64), since its
// writes wait for the group's commit without holding a connection.
int databaseWorkers(const ServiceConfig& config) {
    // Decided by the address prefix alone; any other text counts as SQLite and gives 8 + 64 = 72
    // workers.
    if (config.database.starts_with("postgresql://") || config.database.starts_with("postgres://")) return 16;
    return 8 + 64;
}

std::string defaultBaseURL(const ServiceConfig& config, bool tls, int port) {
    std::string host = config.listenAddress;
    if (host == "0.0.0.0") host = "127.0.0.1";
    if (host == "::") host = "::1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(port) + "/";
}

}  // namespace

std::expected<std::unique_ptr<SyncService>, std::string> HttpSyncService::start(const ServiceConfig& config,
                                                                                std::shared_ptr<SyncStore> store,
                                                                                std::shared_ptr<RequestLog> log) {
    if (!store) return std::unexpected("no store");
    if (auto ping = store->ping(); !ping) return std::unexpected("the store does not answer: " + ping.error().message);
    // The random value is an offer; the signer uses what the store returns, which lets the store
    // decide on the key.
    auto key = store->keepSecret("transfer-signing-key", crypto::randomHex(32));
    if (!key) return std::unexpected("cannot keep the transfer signing key: " + key.error().message);

    const bool tls = !config.tlsCertificate.empty() || !config.tlsPrivateKey.empty();
    if (tls) {
        for (const auto& file : {config.tlsCertificate, config.tlsPrivateKey}) {
            if (!file.empty() && !std::filesystem::is_regular_file(file))
                return std::unexpected("cannot read TLS file " + file);
        }
    }
    // A configured count of zero or less means that the database decides.
    const int workers = config.workerThreads > 0 ? config.workerThreads : databaseWorkers(config);
    auto server = HttpServer::listen(config, workers);
    if (!server) return std::unexpected(server.error());

    std::unique_ptr<HttpSyncService> service(new HttpSyncService());
    // Asked of the server rather than read from the configuration, since the system picks the port
    // when 0 is requested.
    service->port_ = (*server)->port();
    service->baseURL_ =
        config.publicBaseURL.empty() ? defaultBaseURL(config, tls, service->port_) : config.publicBaseURL;
    // Paths are appended without a slash of their own, as in baseURL + "oauth2/token".
    if (!service->baseURL_.ends_with('/')) service->baseURL_ += '/';

    auto context = std::make_shared<ServiceContext>();
    context->config = config;
    context->store = store;
    context->signer = std::make_shared<TransferSigner>(*key, service->baseURL_, config.transferAddressLifetime);
    context->verifier = std::make_shared<OpenIdVerifier>(config.issuers, std::make_shared<JwksCache>());
    context->now = systemSeconds;
    // Must precede the route list, because providerRoutes returns nothing while context->provider
    // is null. With the service's own sign-in enabled it also replaces the verifier set above.
    if (auto attached = attachIdentityProvider(*context, service->baseURL_); !attached)
        return std::unexpected("cannot start the sign-in: " + attached.error());
    service->context_ = context;

    std::vector<Route> routes;
    for (auto* family : {&authRoutes, &providerRoutes, &chunkRoutes, &assetRoutes, &transferRoutes}) {
        for (Route& route : (*family)(context)) routes.push_back(std::move(route));
    }
    routes.push_back(healthRoute(context));
    // Turns an Authorization header into an account by looking up the token's hash. A missing
    // token and an unknown session get the same 401, while a store failure keeps its own answer,
    // so an outage does not look like a lost session.
    auto authenticate = [store](const std::string& authorization) -> std::expected<AccountRecord, HttpAnswer> {
        const std::string token = SessionTokens::fromAuthorization(authorization);
        if (token.empty()) return std::unexpected(HttpAnswer::error(401, "unauthorized", "Unauthorized"));
        auto account = store->sessionAccount(SessionTokens::hash(token));
        if (!account) return std::unexpected(ServiceContext::answerFor(account.error()));
        if (!*account) return std::unexpected(HttpAnswer::error(401, "unauthorized", "Unauthorized"));
        return std::move(**account);
    };
    // A null log is replaced by a fresh RequestLog, so the router receives one in either case.
    const Router::Limits limits{config.maxJsonBody, config.maxFormBody, config.maxUpload, config.maxJsonDepth};
    (*server)->serve(std::make_shared<Router>(std::move(routes), limits, std::move(authenticate),
                                              log ? log : std::make_shared<RequestLog>()));
    service->server_ = std::move(*server);
    return std::unique_ptr<SyncService>(std::move(service));
}

HttpSyncService::~HttpSyncService() {
    stop();
}

void HttpSyncService::stop() {
    server_->stop();
}

}  // namespace inkslate::server
