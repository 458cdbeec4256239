#include "platform/SecretStore.h"

#include <libsecret/secret.h>

#include <functional>
#include <memory>

namespace inkslate {

namespace {

const SecretSchema* schema() {
    // Items are found by their attributes alone, whatever schema name they were stored with.
    static const SecretSchema value = {
        "org.corvendal.inkslate.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

class SecretServiceCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "secret-service"; }
    std::string message(int code) const override {
        if (code == SecretStore::timedOut) return "The Secret Service did not answer in time";
        if (code == SecretStore::locked) return "The keyring is locked";
        return "Secret Service error " + std::to_string(code);
    }
};

std::unexpected<Error> takeFailure(GError* error) {
    Error reason = Error::fromSystem(error->message ? error->message : "",
                                     std::error_code(error->code, SecretStore::category()));
    g_error_free(error);
    return failure(std::move(reason));
}

std::unexpected<Error> failureOf(int code) {
    const std::error_code reason(code, SecretStore::category());
    return failure(Error::fromSystem(code == 0 ? "" : reason.message(), reason));
}

// Where the Secret Service's answers are delivered: a context of our own, iterated only while
// a call waits, so that waiting runs nothing else of the application.
GMainContext* callContext() {
    static GMainContext* context = g_main_context_new();
    return context;
}

// One asynchronous call in flight. Shared with its completion callback, which may come after
// the caller gave up waiting.
struct PendingCall {
    GAsyncResult* result = nullptr;
    bool abandoned = false;
    ~PendingCall() {
        if (result) g_object_unref(result);
    }
};

void onFinished(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<PendingCall>> call(static_cast<std::shared_ptr<PendingCall>*>(data));
    if (!(*call)->abandoned) (*call)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean wakeUp(gpointer) { return G_SOURCE_REMOVE; }

using StartCall = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

// Starts the call and waits for its answer until the deadline (monotonic microseconds), then
// cancels it. The answer, owned by the caller; null when none came in time.
GAsyncResult* awaitCall(const StartCall& start, gint64 deadline) {
    GMainContext* context = callContext();
    g_main_context_push_thread_default(context);
    auto call = std::make_shared<PendingCall>();
    GCancellable* cancellable = g_cancellable_new();
    start(cancellable, &onFinished, new std::shared_ptr<PendingCall>(call));
    while (!call->result) {
        const gint64 left = deadline - g_get_monotonic_time();
        if (left <= 0) break;
        GSource* wake = g_timeout_source_new(static_cast<guint>((left + 999) / 1000));
        g_source_set_callback(wake, &wakeUp, nullptr, nullptr);
        g_source_attach(wake, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(wake);
        g_source_unref(wake);
    }
    if (!call->result) {
        call->abandoned = true;
        g_cancellable_cancel(cancellable);
        // A cancelled call usually ends at once; one that does not ends on a later call's turn.
        while (g_main_context_iteration(context, FALSE)) {
        }
    }
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    GAsyncResult* result = call->result;
    call->result = nullptr;
    return result;
}

gint64 deadlineFromNow() {
    return g_get_monotonic_time() + std::chrono::microseconds(SecretStore::timeout).count();
}

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ResultHandle = std::unique_ptr<GAsyncResult, Unref>;
using ServiceHandle = std::unique_ptr<SecretService, Unref>;
struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

// The Secret Service; with a session for secrets when asked. Never with its collections
// loaded: libsecret loads them side by side and, when more than one fails (all do when the
// time-out cancels them), completes the call once for each.
Result<ServiceHandle> connectService(SecretServiceFlags flags, gint64 deadline) {
    ResultHandle connected(awaitCall(
        [flags](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_service_get(flags, cancellable, done, data);
        },
        deadline));
    if (!connected) return failureOf(SecretStore::timedOut);
    GError* error = nullptr;
    ServiceHandle secrets(secret_service_get_finish(connected.get(), &error));
    if (error) return takeFailure(error);
    return secrets;
}

// The first item matching the pair, unlocked ones before locked ones; an empty list when none
// does. Searched without unlocking: a locked keyring is reported as such, and no prompt can
// outlast the time-out. Never with SECRET_SEARCH_ALL: when one of several items fails to load,
// libsecret's search completes twice.
Result<GList*> searchItems(SecretService* secrets, const std::string& service, const std::string& account,
                           SecretSearchFlags flags, gint64 deadline) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    ResultHandle searched(awaitCall(
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_service_search(secrets, schema(), attributes, flags, cancellable, done, data);
        },
        deadline));
    g_hash_table_unref(attributes);
    if (!searched) return failureOf(SecretStore::timedOut);
    GError* error = nullptr;
    GList* items = secret_service_search_finish(secrets, searched.get(), &error);
    if (error) {
        g_list_free_full(items, g_object_unref);
        return takeFailure(error);
    }
    return items;
}

// Whether some collection of the service is locked: each collection's "Locked" property read
// on its own, straight over the bus.
Result<bool> anyCollectionLocked(SecretService* secrets, gint64 deadline) {
    GVariant* paths = g_dbus_proxy_get_cached_property(G_DBUS_PROXY(secrets), "Collections");
    if (!paths) return false;
    std::unique_ptr<GVariant, decltype(&g_variant_unref)> pathsHandle(paths, &g_variant_unref);
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(secrets));
    const gchar* name = g_dbus_proxy_get_name(G_DBUS_PROXY(secrets));
    GVariantIter iter;
    g_variant_iter_init(&iter, paths);
    const gchar* path = nullptr;
    while (g_variant_iter_next(&iter, "&o", &path)) {
        ResultHandle answered(awaitCall(
            [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                g_dbus_connection_call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                                       g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                       G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, done, data);
            },
            deadline));
        if (!answered) return failureOf(SecretStore::timedOut);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(bus, answered.get(), &error);
        if (error) return takeFailure(error);
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        const bool isLocked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        if (isLocked) return true;
    }
    return false;
}

}  // namespace

const std::error_category& SecretStore::category() {
    static const SecretServiceCategory value;
    return value;
}

Result<std::optional<std::string>> SecretStore::lookup(const std::string& service, const std::string& account) {
    const gint64 deadline = deadlineFromNow();
    auto connected = connectService(SECRET_SERVICE_OPEN_SESSION, deadline);
    if (!connected) return failure(std::move(connected.error()));
    SecretService* secrets = connected->get();
    auto searched = searchItems(secrets, service, account, SECRET_SEARCH_LOAD_SECRETS, deadline);
    if (!searched) return failure(std::move(searched.error()));
    GList* items = *searched;
    std::optional<std::string> value;
    bool isLocked = false;
    const bool found = items != nullptr;
    if (found) {
        SecretItem* item = SECRET_ITEM(items->data);
        if (secret_item_get_locked(item)) {
            isLocked = true;
        } else if (SecretValue* secret = secret_item_get_secret(item)) {
            if (const gchar* text = secret_value_get_text(secret)) value = std::string(text);
            secret_value_unref(secret);  // libsecret wipes its copy
        }
    }
    g_list_free_full(items, g_object_unref);
    // A locked keyring may hide its items from a search: with none found, a locked collection
    // means the answer is unknown, not "none".
    if (!found) {
        auto anyLocked = anyCollectionLocked(secrets, deadline);
        if (!anyLocked) return failure(std::move(anyLocked.error()));
        isLocked = *anyLocked;
    }
    if (isLocked) return failureOf(locked);
    return value;
}

Result<void> SecretStore::store(const std::string& service, const std::string& account, const std::string& label,
                                const std::string& secret) {
    ResultHandle answer(awaitCall(
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), cancellable,
                                  done, data, "service", service.c_str(), "account", account.c_str(), nullptr);
        },
        deadlineFromNow()));
    if (!answer) return failureOf(timedOut);
    GError* error = nullptr;
    gboolean stored = secret_password_store_finish(answer.get(), &error);
    if (error) return takeFailure(error);
    if (!stored) return failureOf(0);
    return {};
}

Result<void> SecretStore::remove(const std::string& service, const std::string& account) {
    // Not libsecret's clear: when one of its deletions fails (one cut off at the time-out, say)
    // it completes twice, which GLib reports as a critical. One item at a time, each deletion
    // completing once: the first match is an unlocked one while any is left, and locked ones
    // stay, as nothing is unlocked from here.
    const gint64 deadline = deadlineFromNow();
    auto connected = connectService(SECRET_SERVICE_NONE, deadline);
    if (!connected) return failure(std::move(connected.error()));
    SecretService* secrets = connected->get();
    for (;;) {
        auto found = searchItems(secrets, service, account, SECRET_SEARCH_NONE, deadline);
        if (!found) return failure(std::move(found.error()));
        std::unique_ptr<GList, ItemListFree> items(*found);
        if (!items || secret_item_get_locked(SECRET_ITEM(items->data))) return {};
        ResultHandle deleted(awaitCall(
            [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_item_delete(SECRET_ITEM(items->data), cancellable, done, data);
            },
            deadline));
        if (!deleted) return failureOf(timedOut);
        GError* error = nullptr;
        secret_item_delete_finish(SECRET_ITEM(items->data), deleted.get(), &error);
        if (error) return takeFailure(error);
    }
}

}  // namespace inkslate
