/*
 * Buffers each loopback connection's bytes in m_pending until the blank line that ends the request
 * head. It then hands that head to the test's answerer, writes one complete response with a
 * Content-Length, and closes the connection.
 */
#include "lab/testsupport/qt/localWebServer.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace twltest {

LocalWebServer::LocalWebServer(Answerer answer)
    : m_answer(std::move(answer))
{
    // Port 0 lets the system pick a free port, which Address reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = m_server.nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, s, [this, s] { Read(s); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

QString LocalWebServer::Address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort());
}

QByteArray LocalWebServer::PathOf(const QByteArray& head)
{
    // For "GET /a HTTP/1.1" this gives "/a"; a head without a blank gives an empty array.
    return head.split(' ').value(1);
}

void LocalWebServer::Read(QTcpSocket* s)
{
    QByteArray& buffer = m_pending[s];
    buffer += s->readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    // Bytes after the head are never read; only the head is answered.
    const QByteArray head = buffer.left(end);
    m_pending.remove(s);
    const Reply reply = m_answer(head);
    s->write("HTTP/1.1 " + reply.status + "\r\nContent-Type: " + reply.type + "\r\n" + reply.extra
        + "Connection: close\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body);
    s->disconnectFromHost();
}

} // namespace twltest
