#include "app/shell/CrashReporter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>
#include <vector>

#include <QPointer>
#include <QUuid>
#include <nlohmann/json.hpp>

#include "sync/client/HttpSession.h"

namespace inkslate {

namespace fs = std::filesystem;

namespace {

// What the terminate handler needs, fixed when the reporter starts.
struct InstalledHandler {
    fs::path directory;
    std::string release;
    std::terminate_handler previous = nullptr;
};

InstalledHandler* installedHandler = nullptr;
std::atomic<bool> terminating{false};

[[noreturn]] void onTerminate() {
    InstalledHandler* handler = installedHandler;
    // A second exception while writing the report must not start another report.
    if (handler && !terminating.exchange(true)) {
        if (std::exception_ptr error = std::current_exception())
            CrashReporter::writeReport(handler->directory, handler->release, error);
    }
    if (handler && handler->previous) handler->previous();
    std::abort();  // what terminate does when no handler ends the process
}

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

bool writeWhole(const fs::path& file, const std::string& bytes) {
    fs::path temporary = file;
    temporary += ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
    }
    bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temporary.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

// The whole file when it is a regular file of at most `limit` bytes.
std::optional<std::string> readSmallFile(const fs::path& file, std::uintmax_t limit) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> content;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) <= limit) {
        std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
        ssize_t got = ::read(fd, bytes.data(), bytes.size());
        if (got == info.st_size) content = std::move(bytes);
    }
    ::close(fd);
    return content;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The body sent for a stored report: only the fields a report has, however the file was changed.
std::optional<QByteArray> requestBody(const std::string& stored) {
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
    return QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The reports waiting in the folder, oldest first.
std::vector<fs::path> storedReports(const fs::path& directory) {
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        std::error_code statusError;
        // Links are listed so that they get removed: reading one never follows it.
        auto status = entry.symlink_status(statusError);
        if (!fs::is_regular_file(status) && !fs::is_symlink(status)) continue;
        if (entry.path().extension() != ".json") continue;
        found.emplace_back(entry.last_write_time(statusError), entry.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> paths;
    for (auto& [time, path] : found) paths.push_back(std::move(path));
    return paths;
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
    std::set_terminate(installedHandler->previous);
    delete installedHandler;
    installedHandler = nullptr;
}

void CrashReporter::start() {
    if (!endpoint_) return;
    if (reportUncaughtExceptions_ && !installed_ && !installedHandler) {
        installedHandler = new InstalledHandler{directory_, release_, nullptr};
        installedHandler->previous = std::set_terminate(&onTerminate);
        installed_ = true;
    }
    sendPending();
}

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
    std::string id = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    nlohmann::json report{{"id", id},
                          {"time", utcNow()},
                          {"release", release},
                          {"exception", {{"type", type}, {"message", message}}}};
    std::error_code ignored;
    fs::create_directories(directory, ignored);
    fs::permissions(directory, fs::perms::owner_all, ignored);
    return writeWhole(directory / (id + ".json"), report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void CrashReporter::sendPending() {
    std::vector<fs::path> reports = storedReports(directory_);
    std::error_code ignored;
    while (reports.size() > maxStored) {
        fs::remove(reports.front(), ignored);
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
    auto task = [](QPointer<CrashReporter> self, HttpSession& session, CrashEndpoint endpoint,
                   std::vector<fs::path> reports) -> QCoro::Task<> {
        int sent = 0;
        for (const fs::path& file : reports) {
            std::error_code ignored;
            auto stored = readSmallFile(file, maxReportBytes);
            auto body = stored ? requestBody(*stored) : std::nullopt;
            if (!body) {
                fs::remove(file, ignored);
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
            if (!self) co_return;
            if (!answer) {
                self->log_.notice("Crash reports were not sent: " + answer.error().description);
                break;
            }
            int status = answer->status.value_or(0);
            if (status / 100 == 2) {
                fs::remove(file, ignored);
                ++sent;
                continue;
            }
            // A report the service refuses now it will refuse again; anything else may pass later.
            bool refused = status / 100 == 4 && status != 408 && status != 429;
            self->log_.notice("The crash service answered with status " + std::to_string(status));
            if (!refused) break;
            fs::remove(file, ignored);
        }
        if (self) emit self->pendingSent(sent);
    };
    task(QPointer<CrashReporter>(this), *session_, *endpoint_, std::move(reports));
}

}  // namespace inkslate
