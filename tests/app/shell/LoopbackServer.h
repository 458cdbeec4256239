#pragma once

#include <map>
#include <vector>

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

namespace inkslate::test {

// A tiny HTTP/1.1 server on 127.0.0.1 answering GET requests from a table of paths; every
// other path gets 404. Records the paths asked for.
class LoopbackServer : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
    };

    LoopbackServer() {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }

    std::map<QByteArray, Answer> answers;
    std::vector<QByteArray> requested;

private:
    void serve(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n")) return;
        QByteArray path = buffer.split(' ').value(1);
        buffers_.erase(socket);
        requested.push_back(path);
        auto found = answers.find(path);
        Answer answer = found == answers.end() ? Answer{404, "<html>Not Found</html>"} : found->second;
        QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Length: " +
                              QByteArray::number(answer.body.size()) +
                              "\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n" + answer.body;
        socket->write(response);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace inkslate::test
