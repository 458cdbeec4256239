/*
 * Saves an uncaught exception to disk in the dying process and leaves the sending to a later
 * launch. start() installs a process-wide terminate handler, which works from its own copies of
 * the folder and release and calls writeReport(). start() then runs sendPending(), which trims the
 * stored reports and posts them one at a time in a coroutine. A file stays on disk until it is
 * accepted, refused for good, found unusable or pushed out by newer ones. The destructor unhooks
 * the handler.
 */
#include "app/shell/system/CrashReporter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <cxxabi.h>
#include <typeinfo>
#include <unistd.h>
#include <vector>

#include <QPointer>
#include <QUuid>
#include <nlohmann/json.hpp>

#include "app/shell/system/CrashReportsFolder.h"
#include "sync/client/HttpSession.h"

namespace inkslate {

namespace fs = std::filesystem;

namespace {

// What the terminate handler needs, fixed when the reporter starts.
struct InstalledHandler {
    fs::path directory;
    std::string release;
    // Runs after the report is written, and is put back when the reporter goes.
    std::terminate_handler previous = nullptr;
};

// Owned by the one reporter whose installed_ is true; null while no handler is installed.
InstalledHandler* installedHandler = nullptr;
std::atomic<bool> terminating{false};

[[noreturn]] void onTerminate() {
    InstalledHandler* handler = installedHandler;
    // A second exception while writing the report must not start another report.
    if (handler && !terminating.exchange(true)) {
        // terminate can also run with no exception in flight, for example when a joinable
        // std::thread is destroyed; no report is written then.
        if (std::exception_ptr error = std::current_exception())
            CrashReporter::writeReport(handler->directory, handler->release, error);
    }
    if (handler && handler->previous) handler->previous();
    std::abort();  // what terminate does when no handler ends the process
}

// Turns "St13runtime_error" into "std::runtime_error" and falls back to the raw name when that
// fails. The demangler allocates with malloc, hence free(), which accepts null.
std::string demangled(const char* name) {
    if (!name) return "unknown";
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && readable ? readable : name;
    std::free(readable);
    return result;
}

std::string utcNow() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The body sent for a stored report: only the fields a report has, however the file was changed.
std::optional<QByteArray> requestBody(const std::string& stored) {
    // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
    // fails the next test.
    auto report = nlohmann::json::parse(stored, nullptr, false);
    if (!report.is_object() || !report.contains("exception") || !report["exception"].is_object()) return std::nullopt;
    auto id = text(report, "id"), time = text(report, "time"), release = text(report, "release");
    auto type = text(report["exception"], "type"), message = text(report["exception"], "message");
    if (!id || !time || !release || !type || !message) return std::nullopt;
    nlohmann::json body{{"id", *id},
                        {"time", *time},
                        {"release", *release},
                        {"platform", "linux"},
                        {"exception", {{"type", *type}, {"message", message->substr(0, CrashReporter::maxMessageBytes)}}}};
    // The cut at maxMessageBytes may split a UTF-8 character; the replace handler substitutes the
    // broken bytes where dump() would otherwise throw.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

CrashReporter::CrashReporter(Options options, fs::path reportsDirectory, std::string release, QObject* parent)
    : QObject(parent),
      reportUncaughtExceptions_(options.reportUncaughtExceptions),
      directory_(std::move(reportsDirectory)),
      release_(std::move(release)) {
    if (!options.endpoint) return;
    endpoint_ = CrashEndpoint::parse(*options.endpoint);
    // The address carries the key: it is not repeated here.
    if (!endpoint_) log_.error("The crash reporting address is not valid; crash reporting is off");
}

CrashReporter::~CrashReporter() {
    if (!installed_) return;
    // Unhooked before the delete, so that onTerminate() cannot be entered with a freed pointer.
    std::set_terminate(installedHandler->previous);
    delete installedHandler;
    installedHandler = nullptr;
}

void CrashReporter::start() {
    if (!endpoint_) return;
    // installed_ stops a second start() from installing again, and installedHandler stops a second
    // reporter from taking over the first one's handler. Sending goes ahead in both cases.
    if (reportUncaughtExceptions_ && !installed_ && !installedHandler) {
        // Filled in before set_terminate(), because the handler may run as soon as it is set;
        // until previous is stored, it would simply abort.
        installedHandler = new InstalledHandler{directory_, release_, nullptr};
        installedHandler->previous = std::set_terminate(&onTerminate);
        installed_ = true;
    }
    sendPending();
}

// Rethrows the exception to learn its type and message, so error must not be null. typeid on the
// caught reference gives the thrown class, not std::exception. For other values the C++ runtime
// supplies the type and the message stays empty: throwing 42 reports "int".
bool CrashReporter::writeReport(const fs::path& directory, const std::string& release, std::exception_ptr error) {
    std::string type = "unknown";
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        type = demangled(typeid(exception).name());
        message = exception.what();
    } catch (...) {
        const std::type_info* thrown = abi::__cxa_current_exception_type();
        type = demangled(thrown ? thrown->name() : nullptr);
    }
    if (message.size() > maxMessageBytes) message.resize(maxMessageBytes);
    // Id128 is 32 hexadecimal digits without braces or dashes, so it also serves as the file name.
    std::string id = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    nlohmann::json report{{"id", id},
                          {"time", utcNow()},
                          {"release", release},
                          {"exception", {{"type", type}, {"message", message}}}};
    auto folder = CrashReportsFolder::open(directory, true);
    return folder &&
           folder->writeWhole(id + ".json", report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void CrashReporter::sendPending() {
    std::error_code missing;
    // symlink_status() does not follow links, so even a dangling link counts as present and goes
    // on to open(), which turns it down. The early exits emit pendingSent(0) before start()
    // returns, so listeners must connect first.
    if (!fs::exists(fs::symlink_status(directory_, missing))) {
        emit pendingSent(0);
        return;
    }
    std::shared_ptr<CrashReportsFolder> folder = CrashReportsFolder::open(directory_, false);
    if (!folder) {
        log_.error("The crash reports folder is not a folder of this user's (a link?); it is left alone");
        emit pendingSent(0);
        return;
    }
    std::vector<std::string> reports = folder->storedReports();
    // storedReports() lists the oldest first. With 23 files, the 3 oldest are deleted, the 5
    // newest are tried now and 15 wait.
    while (reports.size() > maxStored) {
        folder->remove(reports.front());
        reports.erase(reports.begin());
    }
    // The newest first: they describe the release the user runs.
    std::reverse(reports.begin(), reports.end());
    if (reports.size() > maxSentPerLaunch) reports.resize(maxSentPerLaunch);

    if (!session_) {
        HttpSession::Options options;
        options.maxResponseBytes = 64 * 1024;
        options.deadline = std::chrono::seconds(60);
        session_ = std::make_unique<HttpSession>(options);
    }
    // The lambda captures nothing because it is gone once sendPending() returns, while the
    // coroutine may still be waiting; parameters are kept in the coroutine's own frame. The folder
    // is shared for the same reason, and the session is a reference to the one session_ owns.
    auto task = [](QPointer<CrashReporter> self, HttpSession& session, CrashEndpoint endpoint,
                   std::shared_ptr<CrashReportsFolder> folder, std::vector<std::string> reports) -> QCoro::Task<> {
        int sent = 0;
        for (const std::string& file : reports) {
            auto stored = folder->readSmallFile(file, maxReportBytes);
            auto body = stored ? requestBody(*stored) : std::nullopt;
            // Unreadable, oversized or malformed files would fail on every launch, so they are
            // dropped and the loop moves on.
            if (!body) {
                folder->remove(file);
                continue;
            }
            HttpRequest request;
            request.method = "POST";
            request.url = endpoint.reportURL;
            request.timeout = std::chrono::seconds(30);
            request.headers = {{"Content-Type", "application/json"},
                               {"X-Crash-Key", QByteArray::fromStdString(endpoint.publicKey)}};
            request.body = *body;
            auto answer = co_await session.perform(std::move(request));
            // The reporter may have been destroyed during the wait; its members must not be
            // touched before this check.
            if (!self) co_return;
            if (!answer) {
                self->log_.notice("Crash reports were not sent: " + answer.error().description);
                break;
            }
            // 204 / 100 is 2, so the report was accepted. 400 deletes it and goes on to the next;
            // 429, 503 or a missing status (0) keeps it and ends this round.
            int status = answer->status.value_or(0);
            if (status / 100 == 2) {
                folder->remove(file);
                ++sent;
                continue;
            }
            // A report the service refuses now it will refuse again; anything else may pass later.
            bool refused = status / 100 == 4 && status != 408 && status != 429;
            self->log_.notice("The crash service answered with status " + std::to_string(status));
            if (!refused) break;
            folder->remove(file);
        }
        if (self) emit self->pendingSent(sent);
    };
    task(QPointer<CrashReporter>(this), *session_, *endpoint_, std::move(folder), std::move(reports));
}

}  // namespace inkslate
