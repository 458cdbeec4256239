/*
 * Saves, replaces and deletes sync sessions in the Secret Service through the token store, and
 * checks the stored items with libsecret directly, bypassing the store. An environment variable
 * decides which tests run: one group needs a private service, and the other needs a session bus
 * that cannot be reached, so each skips where its own variable is not set. The second group checks
 * that a failed save leaves the token nowhere on disk. Items live in the keyring and not in the
 * temporary folder, so tests remove what they saved.
 */
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/shell/KeychainTokenStore.h"
#include "platform/SecretStore.h"

using namespace inkslate;

namespace {

SyncSession sessionOf(const std::string& token, const std::string& email) {
    return SyncSession{token, SyncAccount{"acct-" + email, email, std::nullopt}};
}

// The labels of the items stored for one account, straight from the Secret Service.
std::vector<std::string> labelsFor(const std::string& account) {
    // The table is made without free functions and borrows its strings, so account must outlive
    // it. It does, since the table is released before the function returns.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(KeychainTokenStore::service));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    std::vector<std::string> labels;
    // If the service cannot be reached, the search is skipped and the result is an empty list, the
    // same as for no items.
    if (service) {
        // SECRET_SEARCH_ALL returns every match instead of just the first. Without it, a duplicate
        // item would go unnoticed and the counts of 1 below would prove nothing.
        GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
        for (GList* item = items; item; item = item->next) {
            gchar* label = secret_item_get_label(SECRET_ITEM(item->data));
            labels.emplace_back(label ? label : "");
            g_free(label);
        }
        // The search hands over both the list and a reference to each item, so both are released
        // here.
        g_list_free_full(items, g_object_unref);
        g_object_unref(service);
    }
    if (error) g_error_free(error);
    g_hash_table_unref(attributes);
    return labels;
}

// Runs only on the private bus of WithSecretService.sh; skips when its keyring did not start.
class KeychainTokenStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("INKSLATE_SECRET_SERVICE")) GTEST_SKIP() << "needs a private Secret Service";
        // The variable alone does not show that the keyring answers, so one lookup is tried first.
        // An error skips the test instead of failing it.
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
    // Still one item although the email changed: the item is keyed by the store's account(), which
    // belongs to the data directory and not to the person signed in.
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
    // The second store's item would otherwise stay in the keyring, which the temporary folder does
    // not clean up.
    other.remove();
}

TEST_F(KeychainTokenStoreTest, AnUnreadableItemLoadsAsNothingAndIsReplaced) {
    // Three ways to be unreadable: no content, text that is not JSON, and valid JSON that has a
    // token but no account.
    for (const char* secret : {"", "not json", R"({"token":"t"})"}) {
        SCOPED_TRACE(secret);
        // Written under the same service and account that the store uses, so the store finds this
        // item as its own.
        ASSERT_TRUE(SecretStore::store(KeychainTokenStore::service, store.account(), "Inkslate Sync", secret));
        EXPECT_EQ(store.load(), std::nullopt);
        auto session = sessionOf("token-4", "dee@example.com");
        ASSERT_TRUE(store.save(session).has_value());
        EXPECT_EQ(store.load(), session);
        EXPECT_EQ(labelsFor(store.account()).size(), 1u);
    }
    store.remove();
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
    // Moves the home and XDG folders into the temporary one, so a file written to any of them
    // falls within the search below. The change lasts for the rest of the process.
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);

    KeychainTokenStore store(root + "/data/Inkslate");
    const std::string token = "secret-token-that-must-stay-in-memory";
    auto saved = store.save(sessionOf(token, "eve@example.com"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_FALSE(saved.error().errorDescription().empty());
    // A failed save leaves nothing behind that a later load could return.
    EXPECT_EQ(store.load(), std::nullopt);
    store.remove();

    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        // Reads every regular file as raw bytes and looks for the token, whatever the file is
        // called and wherever under the root it lies.
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(token), std::string::npos) << entry.path();
    }
}
