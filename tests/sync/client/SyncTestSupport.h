#pragma once

#include <gtest/gtest.h>

#include <QCoroTask>

#include <memory>
#include <string>

#include "sync/client/HTTPSyncAPI.h"
#include "sync/client/HttpSession.h"
#include "tests/support/FakeSyncService.h"
#include "tests/support/QtTestApp.h"
#include "tests/sync/client/SyncPrinters.h"

namespace inkslate::test {

// Runs a task on the Qt event loop until it finishes.
template <typename T>
T run(QCoro::Task<T>&& task) {
    qtTestApp();
    return QCoro::waitFor(std::move(task));
}

// A fake sync service with one signed-in account and clients for it.
class SyncServiceTest : public ::testing::Test {
protected:
    SyncServiceTest() {
        qtTestApp();
        token = service.openSession(alice);
        accountID = service.accountID(alice);
    }

    QUrl baseURL() const { return QUrl(QString::fromStdString(service.baseURL())); }
    HTTPSyncAPI api() const { return HTTPSyncAPI(baseURL(), token, session); }
    HTTPSyncAPI apiWithoutToken() const { return HTTPSyncAPI(baseURL(), std::nullopt, session); }

    FakeSyncService service;
    std::shared_ptr<HttpSession> session = (qtTestApp(), std::make_shared<HttpSession>());
    FakeIdentity alice{"google-alice", "alice@example.com", "Alice"};
    std::string token;
    std::string accountID;
};

}  // namespace inkslate::test
