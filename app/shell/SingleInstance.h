#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "platform/Error.h"
#include "platform/Log.h"

class QLocalServer;

namespace inkslate {

// One running instance per data directory. The first launch holds an exclusive lock on a file
// in the data directory (two note stores on one folder would overwrite each other's edits) and
// listens on a local socket that only this user can reach; a later launch finds the lock
// taken, asks the running instance to show its window and stops.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome { primary, handedOver };

    explicit SingleInstance(std::filesystem::path dataDirectory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and listens (primary), or hands "reopen" to the instance that holds it
    // (handedOver). An error when neither works: the folder cannot be locked, or another
    // instance holds it and cannot be reached.
    Result<Outcome> start();

    // The socket's path: in $XDG_RUNTIME_DIR (else a folder of this user's own in the
    // temporary folder), named after the data directory.
    QString socketPath() const;

signals:
    // Another launch asked to show the window.
    void reopenRequested();

private:
    void acceptConnection();

    std::filesystem::path dataDirectory_;
    int lockFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
    Log log_{"org.corvendal.inkslate", "SingleInstance"};
};

}  // namespace inkslate
