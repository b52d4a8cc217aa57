// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace {

constexpr int kAskTimeoutMs = 3000;
const QByteArray kRaise = QByteArrayLiteral("raise\n");

QString lockDirectory()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

// Another copy answers on the socket; give it a moment, since it may be between taking
// the lock and listening.
bool askRunningCopy(const QString &socketPath)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kAskTimeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(500)) {
            socket.write(kRaise);
            socket.waitForBytesWritten(500);
            socket.waitForReadyRead(500); // the answer only tells us the request arrived
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

} // namespace

SingleInstance::SingleInstance(QString key, QObject *parent)
    : QObject(parent), m_key(std::move(key))
{ }

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultKey()
{
    // Per display, so copies on separate X servers (parallel tests, two seats) are separate.
    QByteArray display = qgetenv("WAYLAND_DISPLAY");
    if (display.isEmpty())
        display = qgetenv("DISPLAY");
    // ":1" and ":1.0" are the same display.
    if (const qsizetype dot = display.lastIndexOf('.'); dot > display.lastIndexOf(':'))
        display.truncate(dot);
    const QByteArray hash
        = QCryptographicHash::hash(display, QCryptographicHash::Sha256).toHex().left(12);
    return QStringLiteral("orvane-rs232c-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

bool SingleInstance::claim(std::function<void()> onRaise)
{
    // Both live in the user's private runtime directory, out of reach of other users.
    const QString base = lockDirectory() + u'/' + m_key;
    m_socketPath = base + QStringLiteral(".sock");
    m_lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0); // only a dead holder makes a lock stale, never its age
    if (!m_lock->tryLock(0)) {
        askRunningCopy(m_socketPath);
        return false;
    }
    m_onRaise = std::move(onRaise);
    // We hold the lock, so a socket of that name is a leftover of a crashed copy.
    QLocalServer::removeServer(m_socketPath);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.listen(m_socketPath);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server.nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().contains(kRaise) && m_onRaise)
                    m_onRaise();
                peer->write(QByteArrayLiteral("ok\n"));
                peer->flush();
            });
        }
    });
    return true;
}
