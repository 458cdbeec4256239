// The sync service's executable: reads its configuration, opens the store, answers until
// SIGTERM or SIGINT, then finishes the requests in flight and exits.

#include "server/admin/AdminCommands.h"
#include "server/auth/HttpsFetcher.h"
#include "server/config/ServiceConfigLoader.h"
#include "server/service/SyncService.h"
#include "server/storage/SyncStore.h"

#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace {

using namespace inkslate::server;

// Uploads that no commit took up within a day are dropped, hourly.
constexpr auto reclaimEvery = std::chrono::hours(1);
constexpr std::int64_t abandonedAfterSeconds = 24 * 3600;

void log(const std::string& line) {
    std::fprintf(stderr, "inkslate-sync-server: %s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (ServiceConfigLoader::wantsHelp(arguments)) {
        std::fputs(ServiceConfigLoader::usage().c_str(), stdout);
        return 0;
    }
    if (AdminCommands::isCommand(arguments)) return AdminCommands().run(arguments);
    auto config = ServiceConfigLoader::fromArguments(arguments);
    if (!config) {
        log(config.error());
        return 2;
    }
    if (config->issuers.empty() && !config->ownSignIn) log("no sign-in configured: every sign-in will be refused");

    // The signals are taken by sigwait below; every thread started from here on inherits the
    // mask, so none of them is interrupted by one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto store = openSyncStore(config->database, config->dataFolder);
    if (!store) {
        log("cannot open the database: " + store.error().message);
        return 1;
    }
    std::shared_ptr<SyncStore> shared = std::move(*store);
    auto service = SyncService::start(*config, shared);
    if (!service) {
        log("cannot start: " + service.error());
        return 1;
    }
    log("listening on " + config->listenAddress + ":" + std::to_string((*service)->port()) + ", clients use " +
        (*service)->baseURL());
    // The app speaks plain HTTP to loopback addresses only.
    if (!HttpsFetcher::isAllowed((*service)->baseURL()))
        log("clients will refuse " + (*service)->baseURL() + ": set --public-url to an https address");
    else if (config->publicBaseURL.empty() && config->listenAddress != "127.0.0.1" && config->listenAddress != "::1")
        log("other computers cannot use " + (*service)->baseURL() + ": set --public-url to the address they reach");

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread reclaimer([&] {
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, reclaimEvery, [&] { return stopping; })) {
            lock.unlock();
            const auto now =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            if (auto reclaimed = shared->reclaimUnusedBytes(now - abandonedAfterSeconds); !reclaimed)
                log("reclaiming abandoned uploads failed: " + reclaimed.error().message);
            lock.lock();
        }
    });

    int signal = 0;
    sigwait(&stopSignals, &signal);
    log(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    (*service)->stop();
    reclaimer.join();
    log("stopped");
    return 0;
}
