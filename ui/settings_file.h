// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// A small settings file in QSettings' INI format (ports.conf, window.conf), read and written
// only as a regular file of this user. Its folder may be writable by someone else (a config
// folder handed to root through sudo -E, a shared home), so a link, a FIFO, a device or
// another user's file there is left alone and said so, never read through or replaced; and a
// file that did not change is not written at all.

#include <QMap>
#include <QString>
#include <QVariant>

namespace ui {

class SettingsFile
{
public:
    static constexpr qint64 kLimit = 64 * 1024; // bytes: a settings file is a few lines

    // Reads `path` at once (an empty path: no file, nothing read or written). Never blocks:
    // a FIFO is not waited on.
    explicit SettingsFile(QString path);

    // Why the file was left alone ("<path> was not read: it is a link"), or empty when it was
    // read or does not exist. A file left alone reads as empty and is never written.
    const QString &problem() const { return m_problem; }
    bool exists() const { return m_exists; }

    QVariant value(const QString &key, const QVariant &otherwise = {}) const;
    bool contains(const QString &key) const { return m_values.contains(key); }
    // Kept as text, as the file holds it.
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Writes what changed since the file was read: a new file in the same folder, then
    // renamed over the old name, so a crash leaves one or the other and a link put there is
    // replaced, never followed. True when written or nothing changed; false with `error`.
    bool save(QString *error = nullptr);

private:
    QString m_path;
    QString m_problem;
    bool m_exists = false;
    bool m_changed = false;
    QByteArray m_raw; // the file as read
    QMap<QString, QVariant> m_values;
};

// Why the folder `path` is not one of this user's to keep files in (a link, not a folder,
// another user's), or empty when it is.
QString FolderProblem(const QString &path);

} // namespace ui
