// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace app {

// A plain Unix socket rather than QLocalServer: Qt Network and the libraries it pulls in
// cost a tenth of the start-up time and 1.6 MiB of memory for one line of traffic.

namespace {

// A later copy gives up on the running one after this long: a running copy that is stuck
// (stopped in a debugger, swapped out) must not keep the user's new start waiting.
constexpr int kAskTimeoutMs = 1000;
// "raise\n", or "raise TOKEN\n" with an activation token for the running copy's window.
constexpr char kRaise[] = "raise";
constexpr std::size_t kMaxRequest = 300;

// A directory only this user can enter: a directory of the user's, not a link, 0700.
bool isPrivate(const QByteArray &dir)
{
    struct stat st
    {
    };
    return ::lstat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 077) == 0;
}

// Where the lock and the socket live. Another user must not be able to plant either: that
// would make every start of ours give way to a "running copy" that is not ours. Without
// XDG_RUNTIME_DIR (sudo -u, su) a directory of our own under /tmp is made and checked.
QString lockDirectory()
{
    if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!runtime.isEmpty() && isPrivate(QFile::encodeName(runtime)))
            return runtime;
    }
    const QByteArray own = QFile::encodeName(QDir::tempPath())
        + QByteArrayLiteral("/orvane-rs232c-") + QByteArray::number(::getuid());
    if (::mkdir(own.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return isPrivate(own) ? QFile::decodeName(own) : QString();
}

bool peerIsUs(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool fillAddress(const QByteArray &path, sockaddr_un &addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(path.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    return true;
}

// Non-blocking: a running copy that does not accept (stuck, or flooded by other copies) fills
// its backlog, and a blocking connect() would then wait for it.
int connectTo(const QByteArray &path)
{
    sockaddr_un addr;
    if (!fillAddress(path, addr))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The running copy may be between taking the lock and listening: give it a moment.
bool askRunningCopy(const QByteArray &socketPath, const QString &token)
{
    QByteArray request = kRaise;
    if (!token.isEmpty())
        request += ' ' + token.toUtf8();
    request += '\n';
    if (static_cast<std::size_t>(request.size()) > kMaxRequest)
        request = QByteArray(kRaise) + '\n';
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kAskTimeoutMs) {
        if (const int fd = connectTo(socketPath); fd >= 0) {
            // Only a copy of this user's is asked; anything else listening there is not one.
            const bool sent = peerIsUs(fd)
                && ::send(fd, request.constData(), static_cast<std::size_t>(request.size()),
                          MSG_NOSIGNAL)
                    > 0;
            const int left = static_cast<int>(std::max<qint64>(0, kAskTimeoutMs - clock.elapsed()));
            pollfd pfd{fd, POLLIN, 0};
            char answer[4] = {};
            const bool answered = sent && ::poll(&pfd, 1, left) == 1
                && ::recv(fd, answer, sizeof answer, 0) == 3 && std::memcmp(answer, "ok\n", 3) == 0;
            ::close(fd);
            return answered;
        }
        QThread::msleep(20);
    }
    return false;
}

} // namespace

SingleInstance::SingleInstance(QString key, QObject *parent)
    : QObject(parent), m_key(std::move(key))
{ }

SingleInstance::~SingleInstance()
{
    while (!m_clients.empty())
        drop(m_clients.front());
    if (m_listener >= 0) {
        ::close(m_listener);
        ::unlink(m_socketPath.constData());
    }
}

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

bool SingleInstance::claim(std::function<void(const QString &)> onRaise, const QString &token)
{
    // Both live in a directory private to the user, out of reach of other users.
    const QString dir = lockDirectory();
    if (dir.isEmpty())
        return true; // no safe place for a guard: run unguarded rather than not at all
    const QString base = dir + u'/' + m_key;
    m_socketPath = QFile::encodeName(base + QStringLiteral(".sock"));
    m_lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0); // only a dead holder makes a lock stale, never its age
    if (!m_lock->tryLock(0)) {
        m_answered = askRunningCopy(m_socketPath, token);
        return false;
    }
    m_onRaise = std::move(onRaise);

    sockaddr_un addr;
    if (!fillAddress(m_socketPath, addr))
        return true; // still the only copy; later copies just cannot call us forward
    // We hold the lock, so a socket of that name is a leftover of a crashed copy.
    ::unlink(m_socketPath.constData());
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const mode_t old = ::umask(0077);
    const bool bound = m_listener >= 0
        && ::bind(m_listener, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    ::umask(old);
    if (!bound || ::listen(m_listener, 16) != 0) {
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        return true;
    }
    m_notifier = new QSocketNotifier(m_listener, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::acceptAll);
    return true;
}

// A later copy that connected and has not yet said its line. Nothing waits for it: the window's
// thread goes on, and the line is read when it comes.
struct SingleInstance::Client
{
    int fd = -1;
    QSocketNotifier *notifier = nullptr;
    QTimer *timeout = nullptr;
    QByteArray got;
};

void SingleInstance::acceptAll()
{
    // Bounded per wake-up; what is left is taken at the next one.
    for (int n = 0; n < kMaxClients; ++n) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        if (!peerIsUs(fd)) {
            ::close(fd);
            continue;
        }
        if (static_cast<int>(m_clients.size()) >= kMaxClients)
            drop(m_clients.front()); // one that keeps quiet must not shut the others out
        auto *c = new Client;
        c->fd = fd;
        c->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        c->timeout = new QTimer(this);
        c->timeout->setSingleShot(true);
        connect(c->notifier, &QSocketNotifier::activated, this, [this, c] { serve(c); });
        connect(c->timeout, &QTimer::timeout, this, [this, c] { drop(c); });
        c->timeout->start(kClientMs);
        m_clients.push_back(c);
    }
}

void SingleInstance::serve(Client *c)
{
    char buf[kMaxRequest];
    const ssize_t n = ::recv(c->fd, buf, kMaxRequest - static_cast<std::size_t>(c->got.size()), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n > 0)
        c->got.append(buf, n);
    if (n > 0 && !c->got.contains('\n') && static_cast<std::size_t>(c->got.size()) < kMaxRequest)
        return; // the rest of the line is still coming
    // Whatever it says beyond "raise" is only ever a token, and the token is checked where it
    // is used.
    QByteArray line = c->got;
    const bool asked = line.endsWith('\n') && line.startsWith(kRaise)
        && (line.size() == sizeof kRaise || line.at(sizeof kRaise - 1) == ' ');
    if (asked) {
        line.chop(1);
        const QString token = QString::fromUtf8(line.mid(sizeof kRaise)).trimmed();
        ::send(c->fd, "ok\n", 3, MSG_NOSIGNAL);
        drop(c);
        if (m_onRaise)
            m_onRaise(token);
        return;
    }
    drop(c);
}

void SingleInstance::drop(Client *c)
{
    const auto it = std::find(m_clients.begin(), m_clients.end(), c);
    if (it == m_clients.end())
        return;
    m_clients.erase(it);
    c->notifier->setEnabled(false);
    c->notifier->deleteLater();
    c->timeout->stop();
    c->timeout->deleteLater();
    ::close(c->fd);
    delete c;
}

} // namespace app
