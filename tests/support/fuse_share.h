#pragma once

// A FUSE file system mounted by the test itself (Linux, as root of the test sandbox's
// namespaces), standing in for a network share: the kernel reports it as FUSE, as it does
// gvfs's and sshfs's mounts. Answering, it serves one folder with one plain file; silent,
// it never answers at all, as a share whose host has gone, so that every call that reaches
// it waits until hangUp().

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fixture {

class FuseShare final
{
public:
    enum class Mode
    {
        Answering,
        Silent
    };

    // The one file an answering share holds, in its root folder.
    static QString fileName() { return QStringLiteral("kestavo.json"); }

    FuseShare(const QString &mountPoint, Mode mode) : m_mountPoint(mountPoint)
    {
        m_fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_fuse < 0) {
            m_error = QStringLiteral("/dev/fuse: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            return;
        }
        const QByteArray options = QStringLiteral("fd=%1,rootmode=40000,user_id=%2,group_id=%3")
                                       .arg(m_fuse)
                                       .arg(::geteuid())
                                       .arg(::getegid())
                                       .toLatin1();
        if (::mount("ardelo-share", QFile::encodeName(mountPoint).constData(), "fuse.ardelo-share",
                    MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            m_error = QStringLiteral("mount: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            ::close(m_fuse);
            m_fuse = -1;
            return;
        }
        m_mounted = true;
        if (mode == Mode::Answering) {
            if (::pipe2(m_stop, O_CLOEXEC) == 0)
                m_server = std::thread([this] { serve(); });
        }
    }
    ~FuseShare()
    {
        if (m_server.joinable()) {
            const char stop = 0;
            [[maybe_unused]] const auto written = ::write(m_stop[1], &stop, 1);
            m_server.join();
            ::close(m_stop[0]);
            ::close(m_stop[1]);
        }
        hangUp();
        if (m_mounted)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    }
    FuseShare(const FuseShare &) = delete;
    FuseShare &operator=(const FuseShare &) = delete;

    // Why the share could not be mounted, or empty when it is.
    QString error() const { return m_error; }

    // Ends the connection: every call still waiting on the share fails at once, as later
    // ones do.
    void hangUp()
    {
        if (m_fuse >= 0)
            ::close(m_fuse);
        m_fuse = -1;
    }

private:
    static constexpr uint64_t fileNode = 2;

    static void fill(fuse_attr &attr, uint64_t node)
    {
        attr = {};
        attr.ino = node;
        attr.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0644);
        attr.nlink = node == FUSE_ROOT_ID ? 2 : 1;
        attr.size = node == FUSE_ROOT_ID ? 0 : 3;
        attr.uid = ::geteuid();
        attr.gid = ::getegid();
        attr.blksize = 4096;
    }

    void reply(uint64_t unique, int error, const void *body = nullptr, size_t size = 0)
    {
        fuse_out_header header{};
        header.len = uint32_t(sizeof(header) + size);
        header.error = -error;
        header.unique = unique;
        std::vector<char> message(sizeof(header) + size);
        std::memcpy(message.data(), &header, sizeof(header));
        if (size)
            std::memcpy(message.data() + sizeof(header), body, size);
        [[maybe_unused]] const auto written = ::write(m_fuse, message.data(), message.size());
    }

    void answer(const fuse_in_header &request, const char *body)
    {
        switch (request.opcode) {
        case FUSE_INIT: {
            const auto &in = *reinterpret_cast<const fuse_init_in *>(body);
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = FUSE_KERNEL_MINOR_VERSION;
            out.max_readahead = in.max_readahead;
            out.max_write = 4096;
            reply(request.unique, 0, &out, sizeof(out));
            return;
        }
        case FUSE_LOOKUP: {
            if (request.nodeid != FUSE_ROOT_ID || QString::fromUtf8(body) != fileName())
                return reply(request.unique, ENOENT);
            fuse_entry_out out{};
            out.nodeid = fileNode;
            out.entry_valid = 1;
            out.attr_valid = 1;
            fill(out.attr, fileNode);
            return reply(request.unique, 0, &out, sizeof(out));
        }
        case FUSE_GETATTR: {
            fuse_attr_out out{};
            out.attr_valid = 1;
            fill(out.attr, request.nodeid);
            return reply(request.unique, 0, &out, sizeof(out));
        }
        case FUSE_STATFS: {
            fuse_statfs_out out{};
            out.st.bsize = 4096;
            out.st.frsize = 4096;
            out.st.namelen = 255;
            return reply(request.unique, 0, &out, sizeof(out));
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            return; // never answered
        default:
            return reply(request.unique, ENOSYS);
        }
    }

    void serve()
    {
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 128 * 1024);
        while (true) {
            pollfd waits[2] = {{m_fuse, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 && errno != EINTR)
                return;
            if (waits[1].revents)
                return;
            if (!waits[0].revents)
                continue;
            const ssize_t size = ::read(m_fuse, buffer.data(), buffer.size());
            if (size < 0 && (errno == EINTR || errno == ENOENT))
                continue; // a request taken back before it was read
            if (size < ssize_t(sizeof(fuse_in_header)))
                return; // unmounted
            fuse_in_header request{};
            std::memcpy(&request, buffer.data(), sizeof(request));
            answer(request, buffer.data() + sizeof(request));
        }
    }

    QString m_mountPoint;
    QString m_error;
    int m_fuse = -1;
    bool m_mounted = false;
    int m_stop[2] = {-1, -1};
    std::thread m_server;
};

} // namespace fixture
