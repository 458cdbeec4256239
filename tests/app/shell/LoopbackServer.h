/*
 * Bytes from each connection gather in a buffer of their own until a request's head and declared
 * body are complete; the request is then recorded, answered from the table, and the connection
 * closed. Everything happens in Qt signal handlers, so the caller must keep an event loop running.
 * A test fills in the answers before it triggers a request and reads the records afterwards.
 */
#pragma once

#include <map>
#include <vector>

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

namespace inkslate::test {

// A tiny HTTP/1.1 server on 127.0.0.1 answering requests from a table of paths; every other
// path gets 404. Records the paths asked for, and each request whole.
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
        // The system picks the port during construction. The path needs its leading slash, and
        // since it is inserted last, percent signs in it are left alone.
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }

    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray head;
        QByteArray body;
        // The value of a header field, matched without regard to case.
        QByteArray header(const QByteArray& name) const {
            // Splitting at the newline leaves a carriage return on each line, which the trimming
            // of the value removes.
            for (const QByteArray& line : head.split('\n')) {
                qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                    return line.mid(colon + 1).trimmed();
            }
            return {};
        }
    };

    std::map<QByteArray, Answer> answers;
    std::vector<QByteArray> requested;
    std::vector<Request> received;

private:
    void serve(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        Request request;
        request.head = buffer.left(headEnd);
        request.method = buffer.split(' ').value(0);
        request.path = buffer.split(' ').value(1);
        qsizetype length = request.header("Content-Length").toLongLong();
        // A request may arrive in pieces, so this waits for the rest. With a 50-byte head, 4 bytes
        // of blank line and a Content-Length of 10, nothing is answered below 64 bytes; without
        // the field the length is 0.
        if (buffer.size() < headEnd + 4 + length) return;
        request.body = buffer.mid(headEnd + 4, length);
        // The buffer reference dangles from here on, so everything needed has been copied out
        // before.
        buffers_.erase(socket);
        QByteArray path = request.path;
        requested.push_back(path);
        received.push_back(std::move(request));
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
