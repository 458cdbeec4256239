#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include <QObject>
#include <QString>
#include <QUrl>

#include "platform/Error.h"
#include "platform/Log.h"

class QLocalServer;
class QLocalSocket;

namespace inkslate {

// One running instance per data directory. The first launch holds an exclusive lock on a file
// in the data directory (two note stores on one folder would overwrite each other's edits) and
// listens on a local socket that only this user can reach; a later launch finds the lock
// taken, asks the running instance to show its window and stops once the instance answered. A
// later launch with an address (the browser handing back a sign-in redirect) passes that
// address on instead. An instance that is quitting takes no hand-off, and holds the lock until
// its last write: a launch then waits for the lock and runs on its own.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome { primary, handedOver };

    explicit SingleInstance(std::filesystem::path dataDirectory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The longest address a launch passes on; a longer one is dropped.
    static constexpr int maxAddressLength = 8192;
    // How long a connected launch may take to send its line before it is dropped.
    static constexpr std::chrono::milliseconds peerTimeout{3000};
    // Connections waiting for their line at once; more are refused.
    static constexpr int maxWaitingPeers = 8;
    // How long a launch waits for the instance that holds the folder to take its line or to let
    // the folder go (it may be starting, busy or quitting).
    std::chrono::milliseconds patience{30000};

    // Takes the lock (primary), or hands "reopen" (or the address, when one is given) to the
    // instance that holds it and has answered that it took it (handedOver). While the holder
    // takes no hand-off (it is starting or quitting) the lock is tried again, for `patience` at
    // most. An error when neither works in time: the folder cannot be locked, or another
    // instance holds it and does not answer. Blocks meanwhile. Needs no application object, so
    // a launch that only hands over can stop before it starts one.
    Result<Outcome> claim(const QUrl& address = {});
    // Once claimed as primary and the application object exists: listens for later launches.
    void listen();
    // Takes no more hand-offs (at quit): launches from now on wait for the lock instead, and
    // connections not answered yet are closed unanswered.
    void stopListening();
    // claim(), then listen() when primary.
    Result<Outcome> start(const QUrl& address = {});

    // The address among the program's arguments ("inkslate <redirect>" from the browser):
    // the first that is not an option and has a URL scheme; empty when there is none.
    static QUrl addressArgument(const QStringList& arguments);

    // The socket's path: in $XDG_RUNTIME_DIR, else in a folder of this user's own (mode 0700)
    // in the cache folder, named after the data directory; empty when there is no such folder.
    QString socketPath() const;

signals:
    // Another launch asked to show the window.
    void reopenRequested();
    // Another launch was given this address.
    void addressReceived(const QUrl& address);

private:
    void acceptConnection();
    void readMessage(QLocalSocket& socket);

    std::filesystem::path dataDirectory_;
    int lockFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
    int waitingPeers_ = 0;
    Log log_{"org.corvendal.inkslate", "SingleInstance"};
};

}  // namespace inkslate
