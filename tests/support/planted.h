#pragma once

// Something other than a regular file planted at a name that the panel writes: a symbolic
// link to a file elsewhere, a FIFO, a folder, a device. A write that waits on the FIFO for
// a reader would hang the suite: after a bound the planter opens the FIFO itself, which lets
// any such write through, and says so (hadToUnblock), so that the fault fails the test
// instead. A device is /dev/null bound over the name, which needs the sandbox's own mount
// namespace: where that cannot be had, the row is skipped.

#include "support/files.h"
#include "support/timeouts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fixture {

enum class Planted
{
    Link,   // a symbolic link to a file elsewhere, which holds `outsideText`
    Fifo,   // a FIFO, that nobody reads or writes
    Folder, // an empty folder
    Device, // /dev/null
};

// The word that the panel's failures use for each, as in "A FIFO is in the file's place".
inline QString plantedWord(Planted kind)
{
    switch (kind) {
    case Planted::Link:
#ifdef Q_OS_WIN
        return QStringLiteral("A link");
#else
        return QStringLiteral("A symbolic link");
#endif
    case Planted::Fifo:
        return QStringLiteral("A FIFO");
    case Planted::Folder:
        return QStringLiteral("A folder");
    case Planted::Device:
        return QStringLiteral("A device");
    }
    return {};
}

inline const QByteArray outsideText = "the other user's file";

class PlantedFile final
{
    Q_DISABLE_COPY_MOVE(PlantedFile)
public:
    PlantedFile(Planted kind, QString path) : m_kind(kind), m_path(std::move(path))
    {
        m_outside = m_elsewhere.filePath(QStringLiteral("precious"));
    }
    ~PlantedFile()
    {
        if (m_watch.joinable()) {
            {
                const std::lock_guard lock(m_mutex);
                m_done = true;
            }
            m_wake.notify_all();
            m_watch.join();
        }
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_path});
    }

    // Plants it; false, with the reason in `why`, where this kind cannot be had here.
    bool plant(QString &why)
    {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        switch (m_kind) {
        case Planted::Link:
            if (!writeFile(m_outside, outsideText)) {
                why = QStringLiteral("the file elsewhere cannot be written");
                return false;
            }
#ifdef Q_OS_WIN
            // Qt's links on Windows are shell shortcuts: a real symbolic link, where the
            // system lets this user make one.
            if (!CreateSymbolicLinkW(QDir::toNativeSeparators(m_path).toStdWString().c_str(),
                                     QDir::toNativeSeparators(m_outside).toStdWString().c_str(),
                                     SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
                why = QStringLiteral("no symbolic link can be made here: error %1")
                          .arg(GetLastError());
                return false;
            }
            // Wine 8 says it made one, but leaves an empty file of that name, with no
            // attributes to read.
            if (const DWORD attributes =
                    GetFileAttributesW(QDir::toNativeSeparators(m_path).toStdWString().c_str());
                attributes == INVALID_FILE_ATTRIBUTES ||
                !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                QFile::remove(m_path);
                why = QStringLiteral("the system made no reparse point of the symbolic link");
                return false;
            }
            return true;
#else
            if (!QFile::link(m_outside, m_path)) {
                why = QStringLiteral("the link cannot be made");
                return false;
            }
            return true;
#endif
        case Planted::Fifo:
#ifdef Q_OS_WIN
            why = QStringLiteral("Windows has no FIFOs in its file systems");
            return false;
#else
            if (::mkfifo(QFile::encodeName(m_path).constData(), 0600) != 0) {
                why = QStringLiteral("mkfifo failed: %1").arg(qt_error_string(errno));
                return false;
            }
            m_watch = std::thread([this] { watch(); });
            return true;
#endif
        case Planted::Folder:
            if (!QDir().mkdir(m_path)) {
                why = QStringLiteral("the folder cannot be made");
                return false;
            }
            return true;
        case Planted::Device:
#ifdef Q_OS_WIN
            why = QStringLiteral("no device can be planted in a folder on Windows");
            return false;
#else
            if (!writeFile(m_path, {})) {
                why = QStringLiteral("the file to bind over cannot be made");
                return false;
            }
            m_mounted = QProcess::execute(
                            QStringLiteral("mount"),
                            {QStringLiteral("--bind"), QStringLiteral("/dev/null"), m_path}) == 0;
            if (!m_mounted) {
                QFile::remove(m_path);
                why = QStringLiteral("/dev/null cannot be bound here (outside the sandbox)");
            }
            return m_mounted;
#endif
        }
        return false;
    }

    QString outside() const
    {
        return m_outside;
    }
    // Whether the file elsewhere still holds what it was made with (a link's target).
    bool outsideUntouched() const
    {
        return m_kind != Planted::Link || readAll(m_outside) == outsideText;
    }
    // Whether something waited on the FIFO until the planter opened it after the bound.
    bool hadToUnblock() const
    {
        return m_unblocked;
    }

private:
#ifndef Q_OS_WIN
    // Waits for the bound, then keeps the FIFO open at both ends and drained now and again,
    // which lets a writer or a reader blocked on it go on, until the planter goes.
    void watch()
    {
        std::unique_lock lock(m_mutex);
        const auto bound = std::chrono::milliseconds(scaledTimeout(10000));
        if (m_wake.wait_for(lock, bound, [this] { return m_done; }))
            return;
        m_unblocked = true;
        // A writer let through may write on once it is closed again: not a crash.
        std::signal(SIGPIPE, SIG_IGN);
        const QByteArray name = QFile::encodeName(m_path);
        while (!m_done) {
            const int fd = ::open(name.constData(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) {
                char drain[4096];
                while (::read(fd, drain, sizeof drain) > 0) {
                }
                ::close(fd);
            }
            m_wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_done; });
        }
    }
#endif

    Planted m_kind;
    QString m_path;
    QTemporaryDir m_elsewhere;
    QString m_outside;
    bool m_mounted = false;
    std::thread m_watch;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<bool> m_unblocked = false;
};

// The kinds as rows of a table: "link", "FIFO", "folder", "device".
template <typename AddRow> void forEachPlanted(AddRow addRow)
{
    addRow("link", Planted::Link);
    addRow("FIFO", Planted::Fifo);
    addRow("folder", Planted::Folder);
    addRow("device", Planted::Device);
}

} // namespace fixture

Q_DECLARE_METATYPE(fixture::Planted)
