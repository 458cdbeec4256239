#include "app/shell/system/SingleInstance.h"

#include <cerrno>
#include <cstring>
#include <string>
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
constexpr int connectTimeoutMs = 2000;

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

// Hands one line to the running instance with plain socket calls, so that a launch that only
// hands over needs no application object at all. The line may carry a sign-in code: it goes
// only to a listener of this user's.
Result<void> sendLine(const QString& path, const QByteArray& line) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(name.size()) >= sizeof address.sun_path)
        return failure(Error::because("the socket's path is too long"));
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure(Error::fromErrno("socket", errno));
    // Bounds the connect (a full backlog) and every write.
    const timeval patience{connectTimeoutMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    Result<void> result;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        result = failure(Error::fromErrno(path.toStdString(), errno));
    } else {
        struct ucred credentials {};
        socklen_t length = sizeof credentials;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::getuid()) {
            result = failure(Error::because(path.toStdString() + " belongs to another user"));
        } else {
            for (qsizetype done = 0; done < line.size();) {
                const ssize_t written =
                    ::send(fd, line.constData() + done, std::size_t(line.size() - done), MSG_NOSIGNAL);
                if (written < 0 && errno == EINTR) continue;
                if (written <= 0) {
                    result = failure(Error::fromErrno("writing to " + path.toStdString(), errno));
                    break;
                }
                done += written;
            }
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
    if (auto sent = sendLine(path, line); !sent) {
        return failure(Error::because("Another Inkslate uses " + dataDirectory_.string() +
                                      " and does not answer: " + sent.error().describe()));
    }
    return Outcome::handedOver;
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
    socket.disconnectFromServer();
    if (!line.endsWith('\n')) return;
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

}  // namespace inkslate
