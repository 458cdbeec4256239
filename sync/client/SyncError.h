#pragma once

#include <string>

namespace inkslate {

// The failures of the sync service itself (as opposed to the transport): an error status,
// a revoked session, corrupted bytes or an answer that cannot be read. Each carries the
// English text the user sees.
class SyncError {
public:
    enum class Kind { server, unauthorized, integrity, invalidResponse };

    // The service or the storage answered with a status the client does not accept.
    static SyncError server(int status, std::string message);
    static SyncError unauthorized() { return SyncError(Kind::unauthorized); }
    static SyncError integrity() { return SyncError(Kind::integrity); }
    static SyncError invalidResponse() { return SyncError(Kind::invalidResponse); }

    Kind kind() const { return kind_; }
    // Only meaningful for server errors (0 and "" otherwise).
    int status() const { return status_; }
    const std::string& message() const { return message_; }

    // The message of a server error when it has one, else the fixed text of the case.
    std::string errorDescription() const;

    friend bool operator==(const SyncError&, const SyncError&) = default;

private:
    explicit SyncError(Kind kind) : kind_(kind) {}
    Kind kind_;
    int status_ = 0;
    std::string message_;
};

}  // namespace inkslate
