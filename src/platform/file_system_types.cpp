#include "platform/platform.h"

#include <array>
#include <utility>

namespace platform {

std::optional<QString> networkFileSystemName(quint64 type)
{
    // statfs's f_type of the file systems whose files live on another host, as Linux's
    // linux/magic.h numbers them; written out so that every system builds the table. Shared
    // block devices of cluster file systems (GFS2, OCFS2) are local disks and not listed.
    static const std::array<std::pair<quint64, const char *>, 13> networkTypes{{
        {0x6969, "NFS"},
        {0x517B, "SMB"},
        {0xFF534D42, "CIFS"},
        {0xFE534D42, "SMB2"},
        {0x65735546, "FUSE"},
        {0x01021997, "9P"},
        {0x00C36400, "Ceph"},
        {0x5346414F, "AFS"},
        {0x6B414653, "kAFS"},
        {0x73757245, "Coda"},
        {0x564C, "NCP"},
        {0x0BD00BD0, "Lustre"},
        {0x20030528, "OrangeFS"},
    }};
    for (const auto &[magic, name] : networkTypes)
        if (magic == type)
            return QString::fromLatin1(name);
    return std::nullopt;
}

} // namespace platform
