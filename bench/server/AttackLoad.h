#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace inkslate::bench {

// What a client without good intent sends a service on 127.0.0.1, all at once, from many
// loopback addresses (sixty connections each): connections trickling their heads a byte a
// second, uploads to signed addresses that stop halfway through their body, connections that
// say nothing and are opened again as soon as the service closes them, and clients posting
// 1 MiB bodies to sign-in. Each is opened again when the service closes it.
class AttackLoad {
public:
    struct Mix {
        int tricklers = 2000;
        int stalledUploads = 600;
        int idlers = 1000;
        int flooders = 64;
        std::size_t uploadSize = 256 << 10;
    };
    // `uploadURLs`: addresses the service signed for uploads of `mix.uploadSize` bytes.
    AttackLoad(int port, Mix mix, std::vector<std::string> uploadPaths);
    ~AttackLoad();

    void stop();

    // What happened, for the report.
    std::atomic<long> reopened = 0;
    std::atomic<long> floods = 0;
    std::atomic<long> floodsRefused = 0;

private:
    void runSockets();
    void flood(int index);

    int port_;
    Mix mix_;
    std::vector<std::string> uploadPaths_;
    std::atomic<bool> running_ = true;
    std::vector<std::thread> threads_;
};

}  // namespace inkslate::bench
