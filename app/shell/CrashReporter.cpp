/*
 * Saves an uncaught exception as a JSON file while the process is ending, and posts saved files to
 * a crash service at a later start. start() installs a terminate handler, which reads its data
 * from a process-wide pointer, and then calls sendPending(). Writing and sending meet only in the
 * reports folder: a file goes once the service accepts or finally refuses it, or when it cannot be
 * used, and stays after a failure that may pass. Without a valid endpoint start() does neither.
 */
#include "app/shell/CrashReporter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <cxxabi.h>
#include <dirent.h>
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

// A terminate handler takes no arguments, so its data has to be reachable from a global. Non-null
// also means that some reporter in this process has installed the handler.
InstalledHandler* installedHandler = nullptr;
std::atomic<bool> terminating{false};

[[noreturn]] void onTerminate() {
    InstalledHandler* handler = installedHandler;
    // A second exception while writing the report must not start another report.
    if (handler && !terminating.exchange(true)) {
        // Null when terminate was called with no exception in flight; no report is written then.
        if (std::exception_ptr error = std::current_exception())
            CrashReporter::writeReport(handler->directory, handler->release, error);
    }
    if (handler && handler->previous) handler->previous();
    std::abort();  // what terminate does when no handler ends the process
}

// Falls back to the raw name when it cannot be demangled. The ABI call returns malloc'ed memory,
// so it is released with free, which accepts null.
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
    // The text takes 20 characters and a terminator, as in 1970-01-01T00:00:00Z.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The open reports folder. Every file in it is reached through this descriptor with
// O_NOFOLLOW, openat and unlinkat, so that neither the folder nor a file in it, when replaced
// by a link, leads anywhere else.
class ReportsFolder {
public:
    // The folder, made (mode 0700) when `create` asks and it is missing; closed when it is not
    // a real folder of this user's. A link in its place is refused, never followed.
    static std::shared_ptr<ReportsFolder> open(const fs::path& directory, bool create) {
        if (create) {
            // Failures here need no handling of their own: if the folder is still missing, the
            // open below fails.
            std::error_code ignored;
            fs::create_directories(directory.parent_path(), ignored);
            ::mkdir(directory.c_str(), 0700);
        }
        int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return nullptr;
        // The object owns the descriptor from here on, so the early returns below close it.
        auto folder = std::make_shared<ReportsFolder>(fd);
        struct stat info {};
        // Checks the opened descriptor, not the path, so the folder that was checked is the one
        // used afterwards.
        if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return nullptr;
        // Takes away access for group and others: 0755 & 077 is 055, not zero, so the mode becomes
        // 0700.
        if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) return nullptr;
        return folder;
    }

    explicit ReportsFolder(int fd) : fd_(fd) {}
    ~ReportsFolder() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    ReportsFolder(const ReportsFolder&) = delete;
    ReportsFolder& operator=(const ReportsFolder&) = delete;

    // Writes under a temporary name, syncs, then renames, so a name ending in ".json" appears only
    // with its full content. A crash midway leaves at most a ".json.tmp" file, which
    // storedReports() does not list.
    bool writeWhole(const std::string& name, const std::string& bytes) const {
        const std::string temporary = name + ".tmp";
        int fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return false;
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
            // An interrupted write is tried again. Any other error, or a write of nothing, ends
            // the loop with `done` short, which makes the result false.
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            done += static_cast<std::size_t>(written);
        }
        bool ok = done == bytes.size() && ::fsync(fd) == 0;
        // close comes first in the expression so that it runs even after a failed write or sync.
        ok = ::close(fd) == 0 && ok;
        if (ok) ok = ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) == 0;
        if (!ok) ::unlinkat(fd_, temporary.c_str(), 0);
        return ok;
    }

    // The whole file when it is a regular file of at most `limit` bytes.
    std::optional<std::string> readSmallFile(const std::string& name, std::uintmax_t limit) const {
        // O_NONBLOCK keeps the open from waiting for a writer if the name belongs to a FIFO; the
        // regular-file test then turns it away.
        int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) return std::nullopt;
        struct stat info {};
        std::optional<std::string> content;
        // The size is tested before the buffer is allocated, so a huge file costs no memory.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) <= limit) {
            std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
            ssize_t got = ::read(fd, bytes.data(), bytes.size());
            // A short read leaves the result empty, and sendPending() then treats the file as
            // unusable.
            if (got == info.st_size) content = std::move(bytes);
        }
        ::close(fd);
        return content;
    }

    // Removes the entry itself (a link, never its target).
    void remove(const std::string& name) const { ::unlinkat(fd_, name.c_str(), 0); }

    // The names of the reports waiting in the folder, oldest first. Links are listed so that
    // they get removed.
    std::vector<std::string> storedReports() const {
        std::vector<std::pair<std::int64_t, std::string>> found;
        // closedir closes the descriptor it was given, so it gets a duplicate and fd_ stays open.
        // Duplicates share one read position, hence the rewind before listing.
        int listing = ::dup(fd_);
        if (listing < 0) return {};
        DIR* dir = ::fdopendir(listing);
        if (!dir) {
            ::close(listing);
            return {};
        }
        ::rewinddir(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // The length test drops a bare ".json" and keeps size() - 5 from wrapping below zero.
            if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
            struct stat info {};
            if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) continue;
            // Seconds and nanoseconds join into one sortable number: 2 s and 5 ns give 2000000005.
            // Files with equal times are ordered by name.
            found.emplace_back(std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec, name);
        }
        ::closedir(dir);
        std::sort(found.begin(), found.end());
        std::vector<std::string> names;
        for (auto& [time, name] : found) names.push_back(std::move(name));
        return names;
    }

private:
    int fd_;
};

// A missing key and a value that is not a string both give nullopt, so a damaged report causes no
// exception.
std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The body sent for a stored report: only the fields a report has, however the file was changed.
std::optional<QByteArray> requestBody(const std::string& stored) {
    // With exceptions turned off, bad JSON parses to a discarded value, which fails the is_object
    // test.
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
    // dump throws on invalid UTF-8 by default. Cutting the message at a byte count can split a
    // character, so bad bytes are replaced instead.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

CrashReporter::CrashReporter(Options options, fs::path reportsDirectory, std::string release, QObject* parent)
    : QObject(parent),
      reportUncaughtExceptions_(options.reportUncaughtExceptions),
      directory_(std::move(reportsDirectory)),
      release_(std::move(release)) {
    // With no endpoint, or one that does not parse, endpoint_ stays empty, and that is what
    // start() tests.
    if (!options.endpoint) return;
    endpoint_ = CrashEndpoint::parse(*options.endpoint);
    // The address carries the key: it is not repeated here.
    if (!endpoint_) log_.error("The crash reporting address is not valid; crash reporting is off");
}

CrashReporter::~CrashReporter() {
    // Only the reporter that installed the handler removes it. The previous handler goes back
    // before the data is freed, so onTerminate is no longer installed when its data goes away.
    if (!installed_) return;
    std::set_terminate(installedHandler->previous);
    delete installedHandler;
    installedHandler = nullptr;
}

void CrashReporter::start() {
    if (!endpoint_) return;
    // A second call, or a second reporter in the process, installs nothing but still sends what is
    // pending.
    if (reportUncaughtExceptions_ && !installed_ && !installedHandler) {
        // The data must be in place before set_terminate, as the handler may run from that moment.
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
        // Rethrowing is the way to look inside an exception_ptr. typeid on the caught reference
        // names the thrown class, not just std::exception.
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        type = demangled(typeid(exception).name());
        message = exception.what();
    } catch (...) {
        // For exceptions outside std::exception, `throw 42` gives the type "int" and an empty
        // message.
        const std::type_info* thrown = abi::__cxa_current_exception_type();
        type = demangled(thrown ? thrown->name() : nullptr);
    }
    if (message.size() > maxMessageBytes) message.resize(maxMessageBytes);
    // Id128 is 32 hex digits without braces or hyphens, so it also serves as the file name.
    std::string id = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    nlohmann::json report{{"id", id},
                          {"time", utcNow()},
                          {"release", release},
                          {"exception", {{"type", type}, {"message", message}}}};
    auto folder = ReportsFolder::open(directory, true);
    return folder &&
           folder->writeWhole(id + ".json", report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void CrashReporter::sendPending() {
    std::error_code missing;
    // symlink_status does not follow links, so even a dangling link counts as present and reaches
    // the refusal below instead of passing for "no reports yet".
    if (!fs::exists(fs::symlink_status(directory_, missing))) {
        // Emitted before start() returns, so a listener has to connect before calling it.
        emit pendingSent(0);
        return;
    }
    std::shared_ptr<ReportsFolder> folder = ReportsFolder::open(directory_, false);
    if (!folder) {
        log_.error("The crash reports folder is not a folder of this user's (a link?); it is left alone");
        emit pendingSent(0);
        return;
    }
    std::vector<std::string> reports = folder->storedReports();
    // The list runs oldest first, so the front is the one to give up.
    while (reports.size() > maxStored) {
        folder->remove(reports.front());
        reports.erase(reports.begin());
    }
    // The newest first: they describe the release the user runs.
    std::reverse(reports.begin(), reports.end());
    // Reports beyond the limit stay on disk for a later start.
    if (reports.size() > maxSentPerLaunch) reports.resize(maxSentPerLaunch);

    if (!session_) {
        HttpSession::Options options;
        options.maxResponseBytes = 64 * 1024;
        options.deadline = std::chrono::seconds(60);
        session_ = std::make_unique<HttpSession>(options);
    }
    // The lambda captures nothing and gets its state as parameters: those are kept in the
    // coroutine frame, whereas captures would vanish with the lambda object when this function
    // returns.
    auto task = [](QPointer<CrashReporter> self, HttpSession& session, CrashEndpoint endpoint,
                   std::shared_ptr<ReportsFolder> folder, std::vector<std::string> reports) -> QCoro::Task<> {
        int sent = 0;
        for (const std::string& file : reports) {
            auto stored = folder->readSmallFile(file, maxReportBytes);
            auto body = stored ? requestBody(*stored) : std::nullopt;
            // A link, an oversized file or a damaged report can never be sent, so it is removed
            // rather than met again at the next start.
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
            // The reporter may have been destroyed during the wait, so this test comes before any
            // use of its members.
            if (!self) co_return;
            if (!answer) {
                self->log_.notice("Crash reports were not sent: " + answer.error().description);
                break;
            }
            // No status counts as 0, which is neither success nor refusal, so sending stops and
            // the file stays.
            int status = answer->status.value_or(0);
            if (status / 100 == 2) {
                folder->remove(file);
                ++sent;
                continue;
            }
            // A report the service refuses now it will refuse again; anything else may pass later.
            bool refused = status / 100 == 4 && status != 408 && status != 429;
            self->log_.notice("The crash service answered with status " + std::to_string(status));
            // After a 503 or a 429 this report and the rest are kept. After a 400 only this one is
            // dropped and the loop goes on.
            if (!refused) break;
            folder->remove(file);
        }
        if (self) emit self->pendingSent(sent);
    };
    // The task is not awaited: it runs up to its first suspension here and continues from the
    // event loop.
    task(QPointer<CrashReporter>(this), *session_, *endpoint_, std::move(folder), std::move(reports));
}

}  // namespace inkslate
