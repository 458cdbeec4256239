#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "app/shell/system/CrashEndpoint.h"
#include "platform/Log.h"

namespace inkslate {

class HttpSession;

// A minimal crash reporter. Without a valid endpoint it does nothing at all. With one, an
// exception that nothing caught is written as a small report into the reports folder before
// the process ends, and the next launch posts the reports it finds there to the endpoint
// (https only, bounded in count, size and time) and deletes each one the service accepted.
// A report holds the exception's type and message, the release, the time and an id: nothing
// else of the user's is read or sent.
class CrashReporter : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The deployment address; none or malformed leaves the reporter inert.
        std::optional<std::string> endpoint;
        // Whether an uncaught exception writes a report.
        bool reportUncaughtExceptions = true;
    };

    // Reports sent per launch; the rest wait for the next one.
    static constexpr std::size_t maxSentPerLaunch = 5;
    // Reports kept waiting; older ones are deleted unsent.
    static constexpr std::size_t maxStored = 20;
    // A report file larger than this is not one of ours and is deleted unsent.
    static constexpr std::uintmax_t maxReportBytes = 16 * 1024;
    // The exception message is cut to this many bytes.
    static constexpr std::size_t maxMessageBytes = 1024;

    CrashReporter(Options options, std::filesystem::path reportsDirectory, std::string release,
                  QObject* parent = nullptr);
    // Puts back the handler that was there before start().
    ~CrashReporter() override;

    bool isEnabled() const { return endpoint_.has_value(); }

    // When enabled: takes over uncaught exceptions (if asked) and starts sending the reports that
    // earlier runs left; pendingSent() follows. When inert: nothing.
    void start();

    // Writes the report of an exception into the folder; what the terminate handler does.
    static bool writeReport(const std::filesystem::path& directory, const std::string& release,
                            std::exception_ptr error);

signals:
    // Sending the waiting reports has ended; `sent` of them were accepted.
    void pendingSent(int sent);

private:
    void sendPending();

    std::optional<CrashEndpoint> endpoint_;
    bool reportUncaughtExceptions_;
    std::filesystem::path directory_;
    std::string release_;
    bool installed_ = false;
    std::unique_ptr<HttpSession> session_;
    Log log_{"org.corvendal.inkslate", "CrashReporter"};
};

}  // namespace inkslate
