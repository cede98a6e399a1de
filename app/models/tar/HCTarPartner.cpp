#include "HCTarPartner.h"

#include "HCTarDiskModel.h"
#include "Tar.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray privateFolderIn(const QString& parent)
{
    QDir().mkpath(parent);
    QByteArray pattern = QFile::encodeName(parent) + "/.Partner-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}
}  // namespace

bool HCTarIsFolder(const _tar* handle)
{
    // The engine's mode tells folders by their type, mode field or name, as peers read them.
    return S_ISDIR(tar_header_get_mode(handle));
}

qint64 HCTarEntrySize(_tar* handle)
{
    return std::max<int64_t>(tar_header_get_size(handle), 0);
}

quint64 HCTarEntryHoles(const _tar* handle)
{
    if (!tar_header_is_sparse(handle))
        return 0;
    const quint64 size = quint64(std::max<int64_t>(tar_header_get_size(handle), 0));
    quint64 stored = 0;
    for (const tar_sparse_segment& segment : handle->sparse_map)
        stored += quint64(std::max<int64_t>(segment.length, 0));
    return size - std::min(size, stored);
}

HCTarPartnerReader::~HCTarPartnerReader()
{
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

QByteArray HCTarPartnerReader::read(_tar* handle, bool* failed)
{
    if (failed)
        *failed = false;
    const int64_t size = tar_header_get_size(handle);
    // Links, pipes and devices named "._" carry nothing to read.
    if (!tar_header_is_regular(handle) || handle->header.typeflag == '7' || size <= 0)
        return {};
    // Too large to take: its file goes without, and is named for it.
    if (size > HCTarDiskModel::kPartnerLimit) {
        if (failed)
            *failed = true;
        return {};
    }
    if (m_folder.isEmpty()) {
        m_folder = QFile::decodeName(privateFolderIn(m_scratchFolder));
        if (m_folder.isEmpty()) {
            if (failed)
                *failed = true;
            return {};
        }
    }
    const std::string kept = handle->destination;
    const QByteArray folder = QFile::encodeName(m_folder);
    const QByteArray target = folder + "/partner";
    tar_set_destination(handle, folder.constData());
    const int result = tar_extract_to_file(handle, target.constData());
    tar_set_destination(handle, kept.c_str());
    QByteArray data;
    if (result >= 0) {
        // Stored modes may deny the owner reading.
        ::chmod(target.constData(), 0600);
        QFile file(QFile::decodeName(target));
        if (file.open(QIODevice::ReadOnly))
            data = file.read(HCTarDiskModel::kPartnerLimit);
        else if (failed)
            *failed = true;
    } else if (failed) {
        *failed = true;
    }
    ::unlink(target.constData());
    return data;
}

HCTarPartnerFile::HCTarPartnerFile(const QByteArray& data, const QString& scratchFolder)
{
    const QString& parent = scratchFolder;
    QDir().mkpath(parent);
    QByteArray pattern = QFile::encodeName(parent) + "/ResFork-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd == -1)
        return;
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, std::size_t(data.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
    if (written != data.size()) {
        ::unlink(pattern.constData());
        return;
    }
    m_path = pattern;
}

HCTarPartnerFile::~HCTarPartnerFile()
{
    if (!m_path.isEmpty())
        ::unlink(m_path.constData());
}
