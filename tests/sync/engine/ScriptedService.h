/*
 * Plays the sync service from memory: pages queued beforehand go out one per pull, while the
 * positions asked for and the chunks pushed are kept for inspection. Pushed chunks never come back
 * through pulls.
 */
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sync/client/SyncAPI.h"

namespace inkslate::test {

// Answers pulls from a script and accepts everything else.
class ScriptedService final : public SyncAPI {
public:
    // Succeeds with an empty map, so the caller learns no sequence number for what it pushed.
    QCoro::Task<SyncResult<std::map<Uuid, std::int64_t>>> push(std::vector<OutgoingChunk> chunks, CancelToken) override {
        pushed.push_back(std::move(chunks));
        co_return std::map<Uuid, std::int64_t>{};
    }
    // The position is only recorded and does not choose the page; past the script's end a default
    // page is returned.
    QCoro::Task<SyncResult<PullPage>> pull(std::int64_t since, CancelToken) override {
        asked.push_back(since);
        if (pages.empty()) co_return PullPage{};
        auto page = pages.front();
        pages.pop_front();
        co_return page;
    }
    QCoro::Task<SyncResult<void>> uploadAssets(std::vector<AssetUpload>, CancelToken) override { co_return {}; }
    QCoro::Task<SyncResult<std::map<std::string, QByteArray>>> downloadAssets(std::vector<std::string>, std::int64_t,
                                                                              CancelToken) override {
        co_return std::map<std::string, QByteArray>{};
    }

    std::deque<PullPage> pages;
    std::vector<std::int64_t> asked;
    std::vector<std::vector<OutgoingChunk>> pushed;
};

}  // namespace inkslate::test
