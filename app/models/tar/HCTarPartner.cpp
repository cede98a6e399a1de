#include "HCTarPartner.h"

#include "HCTarDiskModel.h"
#include "Tar.h"
#include "VFDestination.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Whole blocks are read: the buffer holds the last one too.
    QByteArray data(qsizetype((size + 511) / 512 * 512), Qt::Uninitialized);
    if (!tar_extract_to_mem(handle, data.data(), data.size())) {
        if (failed)
            *failed = true;
        return {};
    }
    data.truncate(qsizetype(size));
    return data;
}

HCTarPartnerFile::HCTarPartnerFile(const QByteArray& data, const QString& scratchFolder)
{
    QDir().mkpath(scratchFolder);
    // The scratch folder is the model's own: a name taken there is the next
    // name's turn, never entered or replaced.
    VFDestination::Options options;
    options.others = VFDestination::Others::Enter;
    m_scratch = std::make_unique<VFDestination>(QFile::encodeName(scratchFolder).toStdString(), options);
    if (!m_scratch->isOpen())
        return;
    for (int attempt = 0; attempt < 100 && m_name.empty(); ++attempt) {
        unsigned random = 0;
        if (::getrandom(&random, sizeof random, 0) != sizeof random)
            random = unsigned(attempt) * 2654435761u ^ unsigned(::getpid());
        const std::string name = "ResFork-" + QByteArray::number(random, 16).toStdString();
        int error = 0;
        const VFDestination::Result made = m_scratch->makeFile(
            {name},
            [&](int folder, const char* item) {
                const int fd = ::openat(folder, item, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd == -1)
                    return errno;
                m_scratch->madeFrom(fd);
                int failure = 0;
                for (qsizetype written = 0; written < data.size() && failure == 0;) {
                    const ssize_t n = ::write(fd, data.constData() + written, std::size_t(data.size() - written));
                    if (n > 0)
                        written += n;
                    else if (n == 0 || errno != EINTR)
                        failure = n == 0 ? EIO : errno;
                }
                if (::close(fd) != 0 && failure == 0 && errno != EINTR)
                    failure = errno;
                // Taken back by the layer where it could not be written whole.
                return failure;
            },
            &error);
        if (made == VFDestination::Result::Done)
            m_name = name;
        else if (made != VFDestination::Result::Failed || error != EEXIST)
            return;
    }
    if (!m_name.empty())
        m_path = QFile::encodeName(scratchFolder) + '/' + QByteArray::fromStdString(m_name);
}

HCTarPartnerFile::~HCTarPartnerFile()
{
    if (!m_name.empty())
        m_scratch->removeMade({m_name});
}
