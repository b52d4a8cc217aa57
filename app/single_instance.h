// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace app {

// One running copy per user and display. The first copy holds a lock file and listens on a
// Unix socket in the user's private runtime directory; a later copy finds the lock taken,
// asks the first one over the socket to come forward, and then should end. The lock file
// makes the race of several simultaneous starts safe and survives a crash (a stale lock is
// taken over). Requests from another user are refused.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // `key` names the instance; by default it is built from the user and the display.
    explicit SingleInstance(QString key = defaultKey(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // True: this is the only copy; `onRaise` runs whenever a later copy starts, with the
    // activation token that copy handed over (empty when it had none).
    // False: another copy runs and has been asked to come forward (waits up to 1 s), given
    // `token` to do so where the desktop asks for one.
    bool claim(std::function<void(const QString &token)> onRaise, const QString &token = {});

    // After claim() returned false: whether the running copy took the request (it may be
    // too busy, or not ours to ask).
    bool runningCopyAnswered() const { return m_answered; }

    static QString defaultKey();

    // At most this many later copies are listened to at once; a further one replaces the
    // oldest, and each is given up after kClientMs.
    static constexpr int kMaxClients = 8;
    static constexpr int kClientMs = 1000;

private:
    struct Client;
    void acceptAll();
    void serve(Client *client);
    void drop(Client *client);

    QString m_key;
    QByteArray m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    int m_listener = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::function<void(const QString &)> m_onRaise;
    std::vector<Client *> m_clients; // oldest first
    bool m_answered = false;
};

} // namespace app
