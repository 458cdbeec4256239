#include "app/shell/SingleInstance.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

namespace inkslate {

namespace {

constexpr const char* reopenMessage = "reopen\n";
constexpr int connectTimeoutMs = 2000;

// A folder only this user can use, for the socket when there is no runtime folder.
QString privateTempFolder() {
    QString path = QDir::tempPath() + QStringLiteral("/inkslate-%1").arg(getuid());
    ::mkdir(path.toLocal8Bit().constData(), 0700);
    struct stat info {};
    if (::lstat(path.toLocal8Bit().constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0)
        return {};
    return path;
}

bool peerIsThisUser(QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path dataDirectory, QObject* parent)
    : QObject(parent), dataDirectory_(std::move(dataDirectory)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

QString SingleInstance::socketPath() const {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || !QDir(folder).exists()) folder = privateTempFolder();
    QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(dataDirectory_.lexically_normal().string()),
                                                 QCryptographicHash::Sha256)
                            .toHex()
                            .left(16);
    return folder + QStringLiteral("/inkslate-") + QString::fromLatin1(digest) + QStringLiteral(".socket");
}

Result<SingleInstance::Outcome> SingleInstance::start() {
    std::error_code error;
    std::filesystem::create_directories(dataDirectory_, error);
    auto lockPath = dataDirectory_ / ".inkslate.lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return failure(Error::fromErrno("Could not open " + lockPath.string(), errno));
    QString path = socketPath();
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        int lockError = errno;
        ::close(lockFd_);
        lockFd_ = -1;
        if (lockError != EWOULDBLOCK) return failure(Error::fromErrno("Could not lock " + lockPath.string(), lockError));
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(connectTimeoutMs))
            return failure(Error::because("Another Inkslate uses " + dataDirectory_.string() +
                                          " and does not answer: " + socket.errorString().toStdString()));
        socket.write(reopenMessage);
        socket.waitForBytesWritten(connectTimeoutMs);
        socket.disconnectFromServer();
        return Outcome::handedOver;
    }
    if (path.isEmpty()) {
        log_.error("No private folder for the instance socket; a second launch cannot reach this one");
        return Outcome::primary;
    }
    // We hold the lock, so a socket left at this path is a dead instance's.
    QLocalServer::removeServer(path);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    if (!server_->listen(path)) log_.error("Could not listen on " + path.toStdString() + ": " + server_->errorString().toStdString());
    return Outcome::primary;
}

void SingleInstance::acceptConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One short line is all a launch sends; anything longer is dropped.
            if (socket->bytesAvailable() > 64) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine()) return;
            if (socket->readLine().trimmed() == "reopen") emit reopenRequested();
            socket->disconnectFromServer();
        });
    }
}

}  // namespace inkslate
