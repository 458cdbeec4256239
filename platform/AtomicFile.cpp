#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace inkslate::AtomicFile {

namespace {

std::unexpected<Error> failed(const std::string& what, const std::filesystem::path& path, int error) {
    return failure(Error::fromErrno(what + " " + path.string(), error));
}

std::string temporaryName(const std::filesystem::path& path) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::ostringstream name;
    name << "." << path.filename().string() << ".tmp-" << std::hex << random();
    return name.str();
}

void syncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

Result<void> write(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path folder = path.parent_path();
    std::filesystem::path temporary;
    int fd = -1;
    // A process killed while writing leaves its temporary file behind, and a forked process
    // draws the same names as its parent: a name already taken only means trying another.
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        temporary = folder / temporaryName(path);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return failed("cannot create", temporary, errno);
    auto abandon = [&](const char* what) {
        int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return failed(what, path, error);
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("cannot write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon("cannot sync");
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return failed("cannot close", path, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return failed("cannot replace", path, error);
    }
    syncFolder(folder);
    return {};
}

Result<std::string> read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return failed("cannot open", path, errno);
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return failed("cannot read", path, errno);
    return content.str();
}

}  // namespace inkslate::AtomicFile
