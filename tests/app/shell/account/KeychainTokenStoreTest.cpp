#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>

#include "app/shell/account/KeychainTokenStore.h"
#include "platform/Log.h"
#include "platform/SecretStore.h"

using namespace inkslate;

namespace {

SyncSession sessionOf(const std::string& token, const std::string& email) {
    return SyncSession{token, SyncAccount{"acct-" + email, email, std::nullopt}};
}

// The labels of the items stored for one account, straight from the Secret Service.
std::vector<std::string> labelsFor(const std::string& account) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(KeychainTokenStore::service));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    std::vector<std::string> labels;
    if (service) {
        GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
        for (GList* item = items; item; item = item->next) {
            gchar* label = secret_item_get_label(SECRET_ITEM(item->data));
            labels.emplace_back(label ? label : "");
            g_free(label);
        }
        g_list_free_full(items, g_object_unref);
        g_object_unref(service);
    }
    if (error) g_error_free(error);
    g_hash_table_unref(attributes);
    return labels;
}

// Runs only on the private bus of WithSecretService.sh; skips when its keyring did not start.
// GLib's criticals end the process: a keyring call that completes twice cannot pass unseen.
class KeychainTokenStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("INKSLATE_SECRET_SERVICE")) GTEST_SKIP() << "needs a private Secret Service";
        g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
        auto probe = SecretStore::lookup(KeychainTokenStore::service, "probe");
        if (!probe) GTEST_SKIP() << "the Secret Service did not start: " << probe.error().message;
    }

    QTemporaryDir dir;
    KeychainTokenStore store{dir.path().toStdString() + "/Inkslate"};
};

}  // namespace

TEST_F(KeychainTokenStoreTest, SavesReplacesAndDeletesOneItemPerDataDirectory) {
    EXPECT_EQ(store.load(), std::nullopt);
    store.remove();  // nothing to delete is fine

    auto first = sessionOf("token-1", "ann@example.com");
    ASSERT_TRUE(store.save(first).has_value());
    EXPECT_EQ(store.load(), first);
    EXPECT_EQ(labelsFor(store.account()), std::vector<std::string>{"Inkslate Sync"});

    auto second = sessionOf("token-2", "bob@example.com");
    ASSERT_TRUE(store.save(second).has_value());
    EXPECT_EQ(store.load(), second);
    EXPECT_EQ(labelsFor(store.account()).size(), 1u);

    // Another data directory keeps its own session.
    KeychainTokenStore other(store.account() + "-other");
    EXPECT_EQ(other.load(), std::nullopt);
    auto third = sessionOf("token-3", "cy@example.com");
    ASSERT_TRUE(other.save(third).has_value());
    EXPECT_EQ(store.load(), second);

    store.remove();
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_TRUE(labelsFor(store.account()).empty());
    EXPECT_EQ(other.load(), third);
    other.remove();
}

TEST_F(KeychainTokenStoreTest, AnUnreadableItemLoadsAsNothingAndIsReplaced) {
    for (const char* secret : {"", "not json", R"({"token":"t"})"}) {
        SCOPED_TRACE(secret);
        ASSERT_TRUE(SecretStore::store(KeychainTokenStore::service, store.account(), "Inkslate Sync", secret));
        EXPECT_EQ(store.load(), std::nullopt);
        auto session = sessionOf("token-4", "dee@example.com");
        ASSERT_TRUE(store.save(session).has_value());
        EXPECT_EQ(store.load(), session);
        EXPECT_EQ(labelsFor(store.account()).size(), 1u);
    }
    store.remove();
}

namespace {

// The process that owns the Secret Service's name on the session bus.
pid_t secretServiceProcess() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_error_free(error);
        return 0;
    }
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        &error);
    g_object_unref(bus);
    if (!answer) {
        g_error_free(error);
        return 0;
    }
    guint32 pid = 0;
    g_variant_get(answer, "(u)", &pid);
    g_variant_unref(answer);
    return static_cast<pid_t>(pid);
}

bool logged(const CapturingLogSink& sink, const std::string& text) {
    const auto records = sink.records();
    return std::any_of(records.begin(), records.end(),
                       [&](const LogRecord& record) { return record.message.find(text) != std::string::npos; });
}

// Each runs on its own private bus (a ctest entry of its own), since it stops or locks the
// keyring it is given.
class KeychainTokenStoreUnansweredTest : public KeychainTokenStoreTest {};
class KeychainTokenStoreLockedTest : public KeychainTokenStoreTest {};
class KeychainTokenStoreCutOffTest : public KeychainTokenStoreTest {};

// Stops the Secret Service the moment this process sends it its first call of `member` on
// `interface`, so that the service holds the call unanswered until this goes out of scope.
class StopServiceOnCall {
public:
    StopServiceOnCall(pid_t daemon, const char* interface, const char* member)
        : daemon_(daemon), interface_(interface), member_(member) {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (error) g_error_free(error);
        if (bus_) filter_ = g_dbus_connection_add_filter(bus_, &StopServiceOnCall::filter, this, nullptr);
    }
    ~StopServiceOnCall() {
        if (bus_) {
            g_dbus_connection_remove_filter(bus_, filter_);
            g_object_unref(bus_);
        }
        ::kill(daemon_, SIGCONT);
    }
    StopServiceOnCall(const StopServiceOnCall&) = delete;
    StopServiceOnCall& operator=(const StopServiceOnCall&) = delete;

    bool stopped() const { return stopped_; }

private:
    // On GDBus's own thread, as the call leaves.
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        auto* self = static_cast<StopServiceOnCall*>(data);
        if (!incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
            g_strcmp0(g_dbus_message_get_interface(message), self->interface_) == 0 &&
            g_strcmp0(g_dbus_message_get_member(message), self->member_) == 0 && !self->stopped_.exchange(true))
            ::kill(self->daemon_, SIGSTOP);
        return message;
    }

    pid_t daemon_;
    const char* interface_;
    const char* member_;
    GDBusConnection* bus_ = nullptr;
    guint filter_ = 0;
    std::atomic<bool> stopped_{false};
};

}  // namespace

TEST_F(KeychainTokenStoreUnansweredTest, AServiceThatNeverAnswersCostsOnlyTheTimeOut) {
    auto session = sessionOf("token-5", "fay@example.com");
    ASSERT_TRUE(store.save(session).has_value());
    const pid_t daemon = secretServiceProcess();
    ASSERT_GT(daemon, 0);
    auto logs = std::make_shared<CapturingLogSink>();
    auto previous = Log::setSink(logs);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    const auto started = std::chrono::steady_clock::now();
    const auto loaded = store.load();
    const auto saved = store.save(session);
    store.remove();
    const auto waited = std::chrono::steady_clock::now() - started;
    ::kill(daemon, SIGCONT);
    Log::setSink(previous);

    EXPECT_EQ(loaded, std::nullopt);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().errorDescription(), "The Secret Service did not answer in time");
    EXPECT_TRUE(logged(*logs, "did not answer in time"));
    // Three calls, each cut off at the time-out rather than at the bus's own 25 seconds.
    EXPECT_LT(waited, 3 * SecretStore::timeout + std::chrono::seconds(20));
    for (const auto& record : logs->records()) EXPECT_EQ(record.message.find("token-5"), std::string::npos);
}

// Sign-out on a loaded machine: the keyring is slow to carry out the deletion, the time-out
// gives it up, and the keyring answers later. The removal ends once, with the time-out logged;
// the keyring still deletes the item, and the next removal finds nothing left.
TEST_F(KeychainTokenStoreCutOffTest, ADeletionGivenUpAtTheTimeOutEndsOnce) {
    ASSERT_TRUE(store.save(sessionOf("token-7", "hal@example.com")).has_value());
    const pid_t daemon = secretServiceProcess();
    ASSERT_GT(daemon, 0);
    auto logs = std::make_shared<CapturingLogSink>();
    auto previous = Log::setSink(logs);
    {
        StopServiceOnCall stop(daemon, "org.freedesktop.Secret.Item", "Delete");
        store.remove();
        EXPECT_TRUE(stop.stopped()) << "no deletion was sent";
    }
    Log::setSink(previous);
    EXPECT_TRUE(logged(*logs, "could not be removed: The Secret Service did not answer in time"));
    store.remove();
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_TRUE(labelsFor(store.account()).empty());
}

TEST_F(KeychainTokenStoreLockedTest, ALockedKeyringIsLoggedAsLockedNotAsNoSession) {
    ASSERT_TRUE(store.save(sessionOf("token-6", "gus@example.com")).has_value());
    GError* error = nullptr;
    // The service proxy is shared with the store: collections loaded here would keep item
    // proxies whose lock state is never updated, which the application itself never has.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr);
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr);
    GList* objects = g_list_append(nullptr, collection);
    const gint lockedCount = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    ASSERT_EQ(lockedCount, 1) << (error ? error->message : "");

    auto logs = std::make_shared<CapturingLogSink>();
    auto previous = Log::setSink(logs);
    EXPECT_EQ(store.load(), std::nullopt);
    Log::setSink(previous);
    EXPECT_TRUE(logged(*logs, "The keyring is locked"));
    EXPECT_FALSE(logged(*logs, "No stored sync session"));
    EXPECT_FALSE(logged(*logs, "token-6"));
}

TEST(KeychainErrorTest, DescribesTheServiceMessageElseTheCode) {
    EXPECT_EQ((KeychainError{2, "Cannot autolaunch D-Bus"}.errorDescription()), "Cannot autolaunch D-Bus");
    EXPECT_EQ((KeychainError{-25300, ""}.errorDescription()), "Keychain error -25300.");
}

// Run by ctest with a session bus address that leads nowhere.
TEST(KeychainTokenStoreWithoutServiceTest, SaveFailsAndNothingIsWrittenToDisk) {
    if (!std::getenv("INKSLATE_NO_SECRET_SERVICE")) GTEST_SKIP() << "needs an unreachable session bus";
    QTemporaryDir home;
    const std::string root = home.path().toStdString();
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);

    KeychainTokenStore store(root + "/data/Inkslate");
    const std::string token = "secret-token-that-must-stay-in-memory";
    auto saved = store.save(sessionOf(token, "eve@example.com"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_FALSE(saved.error().errorDescription().empty());
    EXPECT_EQ(store.load(), std::nullopt);
    store.remove();

    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(token), std::string::npos) << entry.path();
    }
}
