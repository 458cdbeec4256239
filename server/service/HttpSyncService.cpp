#include "server/service/HttpSyncService.h"

#include "server/auth/SessionTokens.h"
#include "server/crypto/Crypto.h"
#include "server/http/BoundedTaskQueue.h"
#include "server/service/AssetRoutes.h"
#include "server/service/AuthRoutes.h"
#include "server/service/ChunkRoutes.h"
#include "server/service/HealthRoute.h"
#include "server/service/ProviderRoutes.h"
#include "server/service/TransferRoutes.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>

namespace inkslate::server {

namespace {

constexpr std::size_t keepAliveMaxRequests = 100;
constexpr std::time_t keepAliveIdleSeconds = 1;
// httplib listens with a backlog of 5; computers that connect at once beyond it wait for a SYN
// retry (a second or more) instead of being accepted.
constexpr int listenBacklog = SOMAXCONN;

std::int64_t systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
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
    auto key = store->keepSecret("transfer-signing-key", crypto::randomHex(32));
    if (!key) return std::unexpected("cannot keep the transfer signing key: " + key.error().message);

    const bool tls = !config.tlsCertificate.empty() || !config.tlsPrivateKey.empty();
    std::unique_ptr<httplib::Server> server;
    if (tls) {
        if (config.tlsCertificate.empty() || config.tlsPrivateKey.empty())
            return std::unexpected("TLS needs both a certificate and a private key");
        for (const auto& file : {config.tlsCertificate, config.tlsPrivateKey}) {
            if (!std::filesystem::is_regular_file(file)) return std::unexpected("cannot read TLS file " + file);
        }
        server = std::make_unique<httplib::SSLServer>(config.tlsCertificate.c_str(), config.tlsPrivateKey.c_str());
    } else {
        server = std::make_unique<httplib::Server>();
    }
    if (!server->is_valid()) return std::unexpected("the TLS certificate or key is not usable");

    const std::size_t workers = static_cast<std::size_t>(std::max(config.workerThreads, 1));
    const std::size_t waiting =
        static_cast<std::size_t>(std::max<int>(config.maxConnections - static_cast<int>(workers), 1));
    server->new_task_queue = [workers, waiting] { return new BoundedTaskQueue(workers, waiting); };
    server->set_read_timeout(config.readTimeout);
    server->set_write_timeout(config.readTimeout);
    server->set_keep_alive_max_count(keepAliveMaxRequests);
    // An idle connection is let go after a few seconds, never later than a stalled read would be.
    server->set_keep_alive_timeout(std::min<std::time_t>(keepAliveIdleSeconds, config.readTimeout.count()));
    server->set_payload_max_length(static_cast<std::size_t>(std::max(config.maxJsonBody, config.maxUpload)));
    server->set_tcp_nodelay(true);
    // Address reuse only: httplib would also share the port with another process (SO_REUSEPORT),
    // hiding a second instance started by mistake.
    auto listening = std::make_shared<std::atomic<int>>(-1);
    server->set_socket_options([listening](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening->store(socket);
    });

    int port = config.port;
    if (port == 0) {
        port = server->bind_to_any_port(config.listenAddress);
        if (port < 0) return std::unexpected("cannot listen on " + config.listenAddress);
    } else if (!server->bind_to_port(config.listenAddress, port)) {
        return std::unexpected("cannot listen on " + config.listenAddress + ":" + std::to_string(port) +
                               " (address in use?)");
    }

    // Listening again on the bound socket only widens its backlog.
    if (const int socket = listening->load(); socket >= 0) ::listen(socket, listenBacklog);

    std::unique_ptr<HttpSyncService> service(new HttpSyncService());
    service->port_ = port;
    service->baseURL_ = config.publicBaseURL.empty() ? defaultBaseURL(config, tls, port) : config.publicBaseURL;
    if (!service->baseURL_.ends_with('/')) service->baseURL_ += '/';

    auto context = std::make_shared<ServiceContext>();
    context->config = config;
    context->store = store;
    context->signer = std::make_shared<TransferSigner>(*key, service->baseURL_, config.transferAddressLifetime);
    context->verifier = std::make_shared<OpenIdVerifier>(config.issuers, std::make_shared<JwksCache>());
    context->now = systemSeconds;
    if (auto attached = attachIdentityProvider(*context, service->baseURL_); !attached)
        return std::unexpected("cannot start the sign-in: " + attached.error());
    service->context_ = context;

    std::vector<Route> routes;
    for (auto* family : {&authRoutes, &providerRoutes, &chunkRoutes, &assetRoutes, &transferRoutes}) {
        for (Route& route : (*family)(context)) routes.push_back(std::move(route));
    }
    routes.push_back(healthRoute(context));
    auto authenticate = [store](const std::string& authorization) -> std::expected<AccountRecord, HttpAnswer> {
        const std::string token = SessionTokens::fromAuthorization(authorization);
        if (token.empty()) return std::unexpected(HttpAnswer::error(401, "unauthorized", "Unauthorized"));
        auto account = store->sessionAccount(SessionTokens::hash(token));
        if (!account) return std::unexpected(ServiceContext::answerFor(account.error()));
        if (!*account) return std::unexpected(HttpAnswer::error(401, "unauthorized", "Unauthorized"));
        return std::move(**account);
    };
    service->router_ = std::make_unique<Router>(std::move(routes), Router::Limits{config.maxJsonBody, config.maxUpload},
                                                std::move(authenticate), log ? log : std::make_shared<RequestLog>());
    service->router_->install(*server);

    service->server_ = std::move(server);
    httplib::Server* raw = service->server_.get();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    service->thread_ = std::thread([raw, ended] {
        raw->listen_after_bind();
        ended->store(true);
    });
    // stop() only takes effect once the accept loop runs.
    while (!raw->is_running() && !ended->load()) std::this_thread::yield();
    if (ended->load() && !raw->is_running()) {
        service->thread_.join();
        service->stopped_ = true;
        return std::unexpected("the listening socket failed");
    }
    return std::unique_ptr<SyncService>(std::move(service));
}

HttpSyncService::~HttpSyncService() {
    stop();
}

void HttpSyncService::stop() {
    std::lock_guard lock(stopMutex_);
    if (stopped_) return;
    stopped_ = true;
    // Closes the listening socket; the accept loop then shuts the worker pool down, which
    // finishes the requests in flight and every accepted connection first.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace inkslate::server
