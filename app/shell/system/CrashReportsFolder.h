#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace inkslate {

// The open crash reports folder. Every file in it is reached through this descriptor with
// O_NOFOLLOW, openat and unlinkat, so that neither the folder nor a file in it, when replaced
// by a link, leads anywhere else.
class CrashReportsFolder {
public:
    // The folder, made (mode 0700) when `create` asks and it is missing; none when it is not a
    // real folder of this user's. A link in its place is refused, never followed.
    static std::shared_ptr<CrashReportsFolder> open(const std::filesystem::path& directory, bool create);

    explicit CrashReportsFolder(int fd) : fd_(fd) {}
    ~CrashReportsFolder();
    CrashReportsFolder(const CrashReportsFolder&) = delete;
    CrashReportsFolder& operator=(const CrashReportsFolder&) = delete;

    // Writes the file whole under a temporary name, then renames it into place.
    bool writeWhole(const std::string& name, const std::string& bytes) const;
    // The whole file when it is a regular file of at most `limit` bytes.
    std::optional<std::string> readSmallFile(const std::string& name, std::uintmax_t limit) const;
    // Removes the entry itself (a link, never its target).
    void remove(const std::string& name) const;
    // The names of the reports (".json") waiting in the folder, oldest first. Links are listed
    // so that they get removed.
    std::vector<std::string> storedReports() const;

private:
    int fd_;
};

}  // namespace inkslate
