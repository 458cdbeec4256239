#include "app/shell/system/SingleInstance.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace inkslate {

namespace {

constexpr const char* reopenMessage = "reopen\n";
// "address <url>\n": the URL in its encoded form, so it holds no space or line break.
constexpr const char* addressPrefix = "address ";
// What the running instance answers once it has acted on the line.
constexpr const char* takenAnswer = "ok\n";
constexpr int connectTimeoutMs = 2000;
// How long a launch waits for the answer to one line before it tries again.
constexpr int answerTimeoutMs = 5000;
// Between two tries for the lock and the socket of an instance that takes no hand-off.
constexpr auto retryInterval = std::chrono::milliseconds(20);

// The folder `path`, made when missing, when it is a real folder of this user's that nobody
// else can enter (a mode wider than 0700 on our own folder is narrowed); empty otherwise. Never
// follows a link: another program could point one anywhere.
QString privateFolder(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return {};
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    bool usable = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
                  ((info.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return usable ? path : QString();
}

// Where the socket lives when there is no runtime folder: in the user's own cache folder,
// never in the shared temporary folder, where another user could own the name first.
QString fallbackFolder() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache) || !QDir().mkpath(cache)) return {};
    return privateFolder(cache + QStringLiteral("/inkslate"));
}

// Whether the program at the other end of a connected local socket runs as this user.
bool peerIsThisUser(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

// How one try to hand a line over went.
enum class HandOver {
    taken,     // the instance answered that it acted on the line
    declined,  // nothing listens, or the connection closed unanswered: starting or quitting
    failed,    // a listener of another user, or a socket that cannot be used at all
};

// Hands one line to the running instance with plain socket calls, so that a launch that only
// hands over needs no application object at all, and waits at most timeout for its answer. The
// line may carry a sign-in code: it goes only to a listener of this user's.
HandOver sendLine(const QString& path, const QByteArray& line, std::chrono::milliseconds timeout, std::string& why) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(name.size()) >= sizeof address.sun_path) {
        why = "the socket's path is too long";
        return HandOver::failed;
    }
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = Error::fromErrno("socket", errno).describe();
        return HandOver::failed;
    }
    // Bounds the connect (a full backlog), every write and the wait for the answer.
    const timeval patience{connectTimeoutMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    const auto millis = std::max<std::int64_t>(timeout.count(), 1);
    const timeval answerPatience{static_cast<time_t>(millis / 1000), static_cast<suseconds_t>(millis % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &answerPatience, sizeof answerPatience);
    HandOver result = HandOver::declined;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why = Error::fromErrno(path.toStdString(), errno).describe();
    } else {
        struct ucred credentials {};
        socklen_t length = sizeof credentials;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::getuid()) {
            why = path.toStdString() + " belongs to another user";
            result = HandOver::failed;
        } else {
            bool sent = true;
            for (qsizetype done = 0; done < line.size();) {
                const ssize_t written =
                    ::send(fd, line.constData() + done, std::size_t(line.size() - done), MSG_NOSIGNAL);
                if (written < 0 && errno == EINTR) continue;
                if (written <= 0) {
                    why = Error::fromErrno("writing to " + path.toStdString(), errno).describe();
                    sent = false;
                    break;
                }
                done += written;
            }
            // The answer: one short line, or the connection closed without one.
            std::string answer;
            while (sent && answer.size() < 16 && answer.find('\n') == std::string::npos) {
                char buffer[16];
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                    why = got == 0 ? "it closed the connection without taking the line" : "it did not answer in time";
                    break;
                }
                answer.append(buffer, std::size_t(got));
            }
            if (answer == takenAnswer) result = HandOver::taken;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path dataDirectory, QObject* parent)
    : QObject(parent), dataDirectory_(std::move(dataDirectory)) {}

SingleInstance::~SingleInstance() {
    // Its connections count themselves out as they go: let them while this is whole.
    server_.reset();
    if (lockFd_ >= 0) ::close(lockFd_);
}

QString SingleInstance::socketPath() const {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || !QDir(folder).exists()) folder = fallbackFolder();
    if (folder.isEmpty()) return {};
    QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(dataDirectory_.lexically_normal().string()),
                                                 QCryptographicHash::Sha256)
                            .toHex()
                            .left(16);
    return folder + QStringLiteral("/inkslate-") + QString::fromLatin1(digest) + QStringLiteral(".socket");
}

QUrl SingleInstance::addressArgument(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.startsWith(u'-')) continue;
        QUrl address(argument, QUrl::TolerantMode);
        // A scheme of one letter would be a drive, not an address; a plain path has none.
        if (address.isValid() && address.scheme().size() > 1) return address;
    }
    return {};
}

Result<SingleInstance::Outcome> SingleInstance::start(const QUrl& address) {
    auto claimed = claim(address);
    if (claimed && *claimed == Outcome::primary) listen();
    return claimed;
}

Result<SingleInstance::Outcome> SingleInstance::claim(const QUrl& address) {
    std::error_code error;
    std::filesystem::create_directories(dataDirectory_, error);
    auto lockPath = dataDirectory_ / ".inkslate.lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return failure(Error::fromErrno("Could not open " + lockPath.string(), errno));
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return Outcome::primary;
    int lockError = errno;
    ::close(lockFd_);
    lockFd_ = -1;
    if (lockError != EWOULDBLOCK) return failure(Error::fromErrno("Could not lock " + lockPath.string(), lockError));

    const QString path = socketPath();
    if (path.isEmpty())
        return failure(Error::because("Another Inkslate uses " + dataDirectory_.string() +
                                      " and there is no private folder to reach it through"));
    const QByteArray encoded = address.toEncoded();
    const QByteArray line = address.isEmpty() || encoded.size() > maxAddressLength
                                ? QByteArray(reopenMessage)
                                : addressPrefix + encoded + '\n';
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        std::string why;
        const HandOver handed = sendLine(path, line, std::min(left, std::chrono::milliseconds(answerTimeoutMs)), why);
        if (handed == HandOver::taken) return Outcome::handedOver;
        const auto giveUp = [&] {
            return failure(Error::because("Another Inkslate uses " + dataDirectory_.string() +
                                          " and does not answer: " + why));
        };
        if (handed == HandOver::failed) return giveUp();
        // Starting (not listening yet) or quitting (listening no more): the lock tells which.
        std::this_thread::sleep_for(retryInterval);
        lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd_ < 0) return failure(Error::fromErrno("Could not open " + lockPath.string(), errno));
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return Outcome::primary;
        lockError = errno;
        ::close(lockFd_);
        lockFd_ = -1;
        if (lockError != EWOULDBLOCK) return failure(Error::fromErrno("Could not lock " + lockPath.string(), lockError));
        if (std::chrono::steady_clock::now() >= deadline) return giveUp();
    }
}

void SingleInstance::listen() {
    if (lockFd_ < 0 || server_) return;
    const QString path = socketPath();
    if (path.isEmpty()) {
        log_.error("No private folder for the instance socket; a second launch cannot reach this one");
        return;
    }
    // We hold the lock, so a socket left at this path is a dead instance's.
    QLocalServer::removeServer(path);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    if (!server_->listen(path)) log_.error("Could not listen on " + path.toStdString() + ": " + server_->errorString().toStdString());
}

void SingleInstance::stopListening() {
    // Its connections go with it, closed unanswered.
    server_.reset();
}

void SingleInstance::acceptConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket) || waitingPeers_ >= maxWaitingPeers) {
            socket->abort();
            continue;
        }
        // A launch writes its line at once: a peer that holds the connection open silently
        // is dropped, so that none can pile up connections.
        ++waitingPeers_;
        connect(socket, &QObject::destroyed, this, [this] { --waitingPeers_; });
        QTimer::singleShot(peerTimeout, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(*socket); });
    }
}

void SingleInstance::readMessage(QLocalSocket& socket) {
    // One line is all a launch sends; anything longer is dropped.
    const qint64 longest = qint64(std::char_traits<char>::length(addressPrefix)) + maxAddressLength + 1;
    if (!socket.canReadLine()) {
        if (socket.bytesAvailable() > longest) socket.abort();
        return;
    }
    QByteArray line = socket.readLine(longest + 1);
    if (line.endsWith('\n')) {
        line.chop(1);
        if (line == "reopen") {
            emit reopenRequested();
        } else if (line.startsWith(addressPrefix)) {
            QUrl address = QUrl::fromEncoded(line.mid(qsizetype(std::char_traits<char>::length(addressPrefix))),
                                             QUrl::StrictMode);
            // The address may carry a sign-in code: it is passed on, never logged.
            if (address.isValid() && !address.scheme().isEmpty()) emit addressReceived(address);
        }
    }
    // The launch ends once it reads this; a line it could not use is taken all the same, as
    // sending it again would not help.
    socket.write(takenAnswer);
    socket.disconnectFromServer();
}

}  // namespace inkslate
