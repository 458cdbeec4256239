#pragma once

#include "bench/server/Latencies.h"

#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace httplib {
class Client;
}

namespace inkslate::bench {

// One computer syncing with the service as the sync engine does: it pushes a small change
// (prepare, upload, commit) and pulls the page after its cursor (downloading each chunk), over
// one kept-alive HTTP connection.
class SimulatedComputer {
public:
    // `source`: the loopback address it connects from, as computers come from addresses of their own.
    SimulatedComputer(int port, std::string token, std::uint64_t seed, const std::string& source = {});
    ~SimulatedComputer();

    // One push; false (and the reason in `error`) when a step failed.
    bool push(std::string& error);
    // Pulls until no more pages follow; false when a step failed.
    bool pull(std::string& error);

    Latencies pushes;
    Latencies pulls;

private:
    std::unique_ptr<httplib::Client> client_;
    std::string authorization_;
    std::mt19937_64 random_;
    std::string docId_;
    std::int64_t cursor_ = 0;
};

}  // namespace inkslate::bench
