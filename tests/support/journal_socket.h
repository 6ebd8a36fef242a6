#pragma once

// A datagram socket of the test's own at the journal's socket path, reading what
// sd_journal_send sends there in the journal's native protocol: each datagram an entry,
// each field either KEY=VALUE and a line feed, or KEY, a line feed, the value's length as
// 64 bits little-endian, the value and a line feed (the form for values with line feeds).
// Inside scripts/sandbox.sh the path's folder is a tmpfs of the sandbox's own. A thread of
// its own takes the datagrams as they come: the sender blocks once a few wait unread, and
// the panel under test sends from the test's own thread.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <poll.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

namespace fixture {

using JournalEntry = QMap<QByteArray, QByteArray>;

// Parses one datagram; nothing when it breaks the protocol.
inline std::optional<JournalEntry> parseJournalEntry(const QByteArray &datagram)
{
    JournalEntry entry;
    qsizetype at = 0;
    while (at < datagram.size()) {
        const qsizetype end = datagram.indexOf('\n', at);
        if (end < 0)
            return std::nullopt;
        const QByteArray line = datagram.mid(at, end - at);
        const qsizetype equals = line.indexOf('=');
        if (equals >= 0) {
            entry.insert(line.left(equals), line.mid(equals + 1));
            at = end + 1;
            continue;
        }
        // The binary form: the length, the value, a line feed.
        if (end + 1 + 8 > datagram.size())
            return std::nullopt;
        quint64 length = 0;
        std::memcpy(&length, datagram.constData() + end + 1, 8);
        const qsizetype value = end + 1 + 8;
        if (length > quint64(datagram.size() - value - 1) ||
            datagram[value + qsizetype(length)] != '\n')
            return std::nullopt;
        entry.insert(line, datagram.mid(value, qsizetype(length)));
        at = value + qsizetype(length) + 1;
    }
    return entry;
}

class JournalSocket final
{
    Q_DISABLE_COPY_MOVE(JournalSocket)
public:
    static constexpr const char *path = "/run/systemd/journal/socket";

    // `type`: SOCK_STREAM for a socket at the path that is no journal's.
    explicit JournalSocket(int type = SOCK_DGRAM)
    {
        ::unlink(path);
        m_socket = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
        if (m_socket >= 0 &&
            (::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 ||
             (type == SOCK_STREAM && ::listen(m_socket, 1) != 0))) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(m_socket);
            m_socket = -1;
        }
        if (m_socket >= 0 && type == SOCK_DGRAM)
            m_reader = std::thread([this] { read(); });
    }
    ~JournalSocket() { close(); }

    // Closes the socket and takes it from the path.
    void close()
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
        if (m_socket >= 0) {
            ::close(m_socket);
            ::unlink(path);
        }
        m_socket = -1;
    }

    bool isBound() const { return m_socket >= 0; }
    QString error() const { return m_error; }

    // Every entry received so far, in order; a datagram that breaks the protocol counts as
    // an entry holding only "BROKEN".
    QList<JournalEntry> entries() const
    {
        const QMutexLocker locked(&m_mutex);
        return m_entries;
    }

    // The entries whose ARDELO_EVENT is `name`.
    QList<JournalEntry> events(const QByteArray &name) const
    {
        QList<JournalEntry> found;
        for (const JournalEntry &entry : entries())
            if (entry.value("ARDELO_EVENT") == name)
                found << entry;
        return found;
    }

private:
    void read()
    {
        QByteArray datagram(256 * 1024, Qt::Uninitialized);
        while (!m_stop) {
            pollfd ready{m_socket, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t size = ::recv(m_socket, datagram.data(), datagram.size(), 0);
            if (size < 0)
                continue;
            const auto entry = parseJournalEntry(datagram.left(size));
            const QMutexLocker locked(&m_mutex);
            m_entries << entry.value_or(JournalEntry{{"BROKEN", datagram.left(size)}});
        }
    }

    int m_socket = -1;
    QString m_error;
    std::atomic_bool m_stop = false;
    std::thread m_reader;
    mutable QMutex m_mutex;
    QList<JournalEntry> m_entries;
};

} // namespace fixture
