#pragma once

#include <gtest/gtest.h>

#include <QCoroTask>

#include <memory>
#include <string>

#include "sync/client/HTTPSyncAPI.h"
#include "sync/client/HttpSession.h"
#include "tests/support/FakeSyncService.h"
#include "tests/support/RealSyncService.h"
#include "tests/support/QtTestApp.h"
#include "tests/sync/client/SyncPrinters.h"

namespace inkslate::test {

// Runs a task on the Qt event loop until it finishes.
template <typename T>
T run(QCoro::Task<T>&& task) {
    qtTestApp();
    return QCoro::waitFor(std::move(task));
}

// A sync service with one signed-in account and clients for it: the double, which can show
// faults, or the real service on SQLite behind its recording proxy. Both log every request.
template <typename Service>
class SyncServiceTestOn : public ::testing::Test {
protected:
    SyncServiceTestOn() {
        qtTestApp();
        token = service.openSession(alice);
        accountID = service.accountID(alice);
    }

    QUrl baseURL() const { return QUrl(QString::fromStdString(service.baseURL())); }
    HTTPSyncAPI api() const { return HTTPSyncAPI(baseURL(), token, session); }
    HTTPSyncAPI apiWithoutToken() const { return HTTPSyncAPI(baseURL(), std::nullopt, session); }

    Service service;
    std::shared_ptr<HttpSession> session = (qtTestApp(), std::make_shared<HttpSession>());
    FakeIdentity alice{"google-alice", "alice@example.com", "Alice"};
    std::string token;
    std::string accountID;
};
using SyncServiceTest = SyncServiceTestOn<FakeSyncService>;
using RealSyncServiceTest = SyncServiceTestOn<RealSyncService>;

}  // namespace inkslate::test
