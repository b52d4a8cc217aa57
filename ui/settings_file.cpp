// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/settings_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

namespace {

// Reads an INI settings file into a key map and writes it back as a replacement file, judging what
// lies under the name both times. The constructor opens the file, checks it through the
// descriptor, reads its bytes into m_raw and lets QSettings parse a temporary copy into m_values.
// Edits touch that map and set m_changed; save() applies the map to a fresh copy of m_raw and
// renames the result into place. A problem met while reading stays in m_problem and makes save()
// fail, so a file that could not be read is not overwritten from an empty map.
struct Tr
{
    Q_DECLARE_TR_FUNCTIONS(SettingsFile)
};

// strerror() answers in the locale's encoding, hence fromLocal8Bit.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why a file found at a settings name is not one to read or replace, or empty. A file too
// large to read may still be replaced.
QString refusal(const struct stat &st, bool toRead)
{
    // Met when the caller looked without following links, as save() does; on the reading side
    // open() has already failed with ELOOP.
    if (S_ISLNK(st.st_mode))
        return Tr::tr("it is a link");
    if (!S_ISREG(st.st_mode))
        return Tr::tr("it is not a regular file");
    if (st.st_uid != ::geteuid())
        return Tr::tr("it belongs to another user");
    // Exactly 65536 bytes still pass, 65537 do not. This also bounds the buffer that the
    // constructor sizes from st_size.
    if (toRead && st.st_size > SettingsFile::kLimit)
        return Tr::tr("it is larger than %1 KiB").arg(SettingsFile::kLimit / 1024);
    return {};
}

// QSettings reads and writes only named files, and a named file is what must not be trusted:
// it works on a private copy, and the bytes are moved by our own descriptors.
class PrivateCopy
{
public:
    explicit PrivateCopy(const QByteArray &raw)
    {
        // The flush makes a full disk show here, in m_ok, rather than in the close below. The file
        // outlives that close: QTemporaryFile removes it when this object goes.
        m_ok = m_file.open() && m_file.write(raw) == raw.size() && m_file.flush();
        m_file.close();
    }
    bool ok() const { return m_ok; }
    QString name() const { return m_file.fileName(); }
    QByteArray read()
    {
        // Opened anew by name, since QSettings may put a new file there instead of rewriting the
        // one m_file had open.
        QFile f(m_file.fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryFile m_file;
    bool m_ok = false;
};

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    // write() may take less than it is offered: if 60 of 100 bytes go, the next turn offers the 40
    // from offset 60.
    while (done < bytes.size()) {
        const ssize_t n
            = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure, or the loop could spin without progress.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

SettingsFile::SettingsFile(QString path) : m_path(std::move(path))
{
    if (m_path.isEmpty())
        return;
    const QByteArray name = QFile::encodeName(m_path);
    // Looked at through the open descriptor, so what is judged is what is read.
    const int fd
        = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // No file yet is not a problem: m_problem stays empty, so save() may create it.
        if (err == ENOENT || err == ENOTDIR)
            return;
        // Something is there but cannot be opened, so exists() says true although no values are
        // loaded.
        m_exists = true;
        m_problem = Tr::tr("%1 was not read: %2")
                        .arg(m_path, err == ELOOP ? Tr::tr("it is a link") : systemError(err));
        return;
    }
    m_exists = true;
    struct stat st
    {
    };
    QString why = ::fstat(fd, &st) == 0 ? refusal(st, true) : systemError(errno);
    if (why.isEmpty()) {
        m_raw.resize(static_cast<qsizetype>(st.st_size));
        qsizetype got = 0;
        // Bounded by the size seen, whatever the file does meanwhile.
        while (got < m_raw.size()) {
            const ssize_t n
                = ::read(fd, m_raw.data() + got, static_cast<size_t>(m_raw.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                why = systemError(errno);
            if (n <= 0)
                break;
            got += n;
        }
        // A file that shrank meanwhile ends early: seen as 300 bytes but ending at 200, it leaves
        // 200 here, without the unread tail of the buffer.
        m_raw.truncate(got);
    }
    ::close(fd);
    if (!why.isEmpty()) {
        m_problem = Tr::tr("%1 was not read: %2").arg(m_path, why);
        m_raw.clear();
        return;
    }
    // An empty file is a valid one without keys; it exists and can be saved to.
    if (m_raw.isEmpty())
        return;
    PrivateCopy copy(m_raw);
    if (!copy.ok()) {
        m_problem = Tr::tr("%1 was not read: no room for a private copy of it").arg(m_path);
        return;
    }
    const QSettings settings(copy.name(), QSettings::IniFormat);
    for (const QString &key : settings.allKeys())
        m_values.insert(key, settings.value(key));
}

QVariant SettingsFile::value(const QString &key, const QVariant &otherwise) const
{
    return m_values.value(key, otherwise);
}

void SettingsFile::setValue(const QString &key, const QVariant &value)
{
    const QString text = value.toString();
    const auto it = m_values.constFind(key);
    // The type counts too: QSettings reads an unquoted comma list as a QStringList, whose
    // toString() is empty for several items, so setting an empty text over it would otherwise pass
    // for no change.
    if (it != m_values.constEnd() && it->typeId() == QMetaType::QString && it->toString() == text)
        return;
    m_values.insert(key, text);
    m_changed = true;
}

void SettingsFile::remove(const QString &key)
{
    // Removing a key that is not there leaves m_changed alone, so it causes no write.
    if (m_values.remove(key) > 0)
        m_changed = true;
}

bool SettingsFile::save(QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (m_path.isEmpty())
        return fail(Tr::tr("There is no settings file to write to."));
    if (!m_problem.isEmpty())
        return fail(m_problem);
    if (!m_changed)
        return true;

    // The new contents: the file as read, with QSettings' own changes (so its format and the
    // keys of others stay as they were).
    PrivateCopy copy(m_raw);
    if (!copy.ok())
        return fail(Tr::tr("Cannot write %1: no room for a private copy of it.").arg(m_path));
    {
        QSettings settings(copy.name(), QSettings::IniFormat);
        // The copy is made from m_raw and still holds the keys that remove() took from the map, so
        // they are dropped here.
        for (const QString &key : settings.allKeys()) {
            if (!m_values.contains(key))
                settings.remove(key);
        }
        for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
            settings.setValue(it.key(), *it);
        // Written out now, so that status() covers the writing too and copy.read() below sees the
        // result.
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return fail(Tr::tr("Cannot write %1.").arg(m_path));
    }
    const QByteArray bytes = copy.read();

    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(Tr::tr("Cannot make the folder of %1.").arg(m_path));
    // Everything below goes through the folder's descriptor: the folder judged is the one
    // written in, whatever its name is made to point at meanwhile.
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return fail(Tr::tr("Cannot write %1: %2").arg(m_path, systemError(errno)));
    // Once the folder is open, each return goes through this, which closes it.
    const auto done = [dir](bool result) {
        ::close(dir);
        return result;
    };
    struct stat st
    {
    };
    if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid())
        return done(
            fail(Tr::tr("%1 was not written: its folder belongs to another user").arg(m_path)));
    const QByteArray name = QFile::encodeName(info.fileName());
    // A new file gets 0644; an existing one hands its mode on to its replacement, so 0600 stays
    // 0600.
    mode_t mode = 0644;
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const QString why = refusal(st, false); !why.isEmpty())
            return done(fail(Tr::tr("%1 was not written: %2").arg(m_path, why)));
        mode = st.st_mode & 07777;
    }
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // In the same folder, because a rename cannot cross file systems. For ports.conf and the
        // random number 46655 the name is .ports.conf.zzz; if it is taken, O_EXCL fails with
        // EEXIST and another number is tried, up to 16 in all.
        temp = '.' + name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::openat(dir, temp.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return done(fail(Tr::tr("Cannot write %1: %2").arg(m_path, systemError(errno))));
    // The file is created 0600 and gets its final mode once its contents are complete; fchmod()
    // ignores the umask. fsync() comes before the rename, so the old file is not given up for data
    // still unwritten.
    bool ok = writeAll(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const int err = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::renameat(dir, temp.constData(), dir, name.constData()) != 0) {
        // With ok still true it was the rename that failed, so errno is its own; it must be read
        // before unlinkat() can change it.
        const int why = ok ? errno : err;
        ::unlinkat(dir, temp.constData(), 0);
        return done(fail(Tr::tr("Cannot write %1: %2").arg(m_path, systemError(why))));
    }
    // The next save() builds on these bytes. A failed save does not get here, so m_changed stays
    // set and a later call tries again.
    m_raw = bytes;
    m_changed = false;
    m_exists = true;
    return done(true);
}

QString FolderProblem(const QString &path)
{
    struct stat st
    {
    };
    // lstat() looks at the link itself, so a link to a folder is reported as a link. A missing
    // folder is a problem too, told in the system's words.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return systemError(errno);
    if (S_ISLNK(st.st_mode))
        return Tr::tr("it is a link");
    if (!S_ISDIR(st.st_mode))
        return Tr::tr("it is not a folder");
    if (st.st_uid != ::geteuid())
        return Tr::tr("it belongs to another user");
    return {};
}

} // namespace ui
