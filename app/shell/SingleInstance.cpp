/*
 * Decides which launch owns the data directory and carries the requests of the others to it.
 * start() tries a file lock: the winner listens on a local socket and keeps the lock descriptor
 * open for its lifetime, while a launch that finds the lock taken connects to that socket and
 * writes one text line. In the owner, acceptConnection() checks who is calling and readMessage()
 * turns the line into a signal. Both sides work out socketPath() on their own, so it has to depend
 * only on what they share.
 */
#include "app/shell/SingleInstance.h"

#include <cerrno>
#include <string>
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
// "address <url>\n": the URL in its encoded form, so it holds no space or line break.
constexpr const char* addressPrefix = "address ";
constexpr int connectTimeoutMs = 2000;

// A folder only this user can use, for the socket when there is no runtime folder.
QString privateTempFolder() {
    // mkdir fails when the folder exists already, so its result is not read: the check below
    // judges whatever stands at the path. For user id 1000 and /tmp that is /tmp/inkslate-1000.
    QString path = QDir::tempPath() + QStringLiteral("/inkslate-%1").arg(getuid());
    ::mkdir(path.toLocal8Bit().constData(), 0700);
    struct stat info {};
    // lstat does not follow a symbolic link, so a link under this name fails the folder test. Mode
    // 0700 passes, while 0750 leaves 050 under the mask and is refused.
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
    // The socket goes before the lock. Released first, the lock could let a new launch listen on
    // this path, and close() would then remove that launch's socket file.
    if (server_) server_->close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

QString SingleInstance::socketPath() const {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || !QDir(folder).exists()) folder = privateTempFolder();
    // Normalising makes /a/./b and /a/b give one name; symbolic links are not resolved. Sixteen
    // hex digits keep the name short, as the system limits the length of a socket's path.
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
    std::error_code error;
    std::filesystem::create_directories(dataDirectory_, error);
    auto lockPath = dataDirectory_ / ".inkslate.lock";
    // O_CLOEXEC keeps child programs from inheriting the descriptor and holding the lock after
    // this process ends.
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
        QByteArray encoded = address.toEncoded();
        // The length is counted in encoded bytes, the form that is sent. An address over the limit
        // is dropped, yet the running instance is still asked to reopen.
        if (address.isEmpty() || encoded.size() > maxAddressLength) {
            socket.write(reopenMessage);
        } else {
            socket.write(addressPrefix + encoded + '\n');
        }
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
    // Failing to listen still leaves this the primary, since the lock is what guards the data;
    // later launches then get the error for an instance that does not answer.
    if (!server_->listen(path)) log_.error("Could not listen on " + path.toStdString() + ": " + server_->errorString().toStdString());
    return Outcome::primary;
}

void SingleInstance::acceptConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Connected before the check, so that a refused socket is deleted too once abort()
        // disconnects it.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(*socket); });
    }
}

void SingleInstance::readMessage(QLocalSocket& socket) {
    // One line is all a launch sends; anything longer is dropped.
    const qint64 longest = qint64(std::char_traits<char>::length(addressPrefix)) + maxAddressLength + 1;
    // readyRead can come with only part of a line; the rest is awaited up to the limit.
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
