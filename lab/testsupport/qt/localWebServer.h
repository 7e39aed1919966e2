#pragma once
// A web server on 127.0.0.1 for pages a test serves itself.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace twltest {

// Reads each request up to the end of its head, answers it once through the
// test's function and closes the connection, so no request waits on another.
class LocalWebServer : public QObject {
public:
    struct Reply {
        QByteArray status = "200 OK";
        QByteArray type = "text/html";
        QByteArray extra; // further header lines, each ending in \r\n
        QByteArray body;
    };
    // head: the request line and the header lines, without the blank line.
    using Answerer = std::function<Reply(const QByteArray& head)>;

    explicit LocalWebServer(Answerer answer);
    QString Address() const; // 127.0.0.1:port
    static QByteArray PathOf(const QByteArray& head);

private:
    void Read(QTcpSocket* s);

    Answerer m_answer;
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

} // namespace twltest
