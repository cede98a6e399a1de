#include "ExtendedAttributes.h"

#include <QFile>

#include <cerrno>
#include <mutex>
#include <sys/xattr.h>

XattrBackend::~XattrBackend() = default;

int PosixXattrBackend::get(const QString& path, const char* name, QByteArray* value) const
{
    if (!m_limits.supported)
        return ENOTSUP;
    const QByteArray local = QFile::encodeName(path);
    // The value may change between the size query and the read: retry then.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = lgetxattr(local.constData(), name, nullptr, 0);
        if (size < 0)
            return errno;
        if (!value)
            return 0;
        QByteArray buffer(size, Qt::Uninitialized);
        const ssize_t got = lgetxattr(local.constData(), name, buffer.data(), size_t(size));
        if (got >= 0) {
            buffer.truncate(got);
            *value = buffer;
            return 0;
        }
        if (errno != ERANGE)
            return errno;
    }
    return ERANGE;
}

int PosixXattrBackend::set(const QString& path, const char* name, const QByteArray& value)
{
    if (!m_limits.supported)
        return ENOTSUP;
    if (m_limits.maxValueSize >= 0 && value.size() > m_limits.maxValueSize)
        return ENOSPC;
    const QByteArray local = QFile::encodeName(path);
    return lsetxattr(local.constData(), name, value.constData(), size_t(value.size()), 0) == 0 ? 0 : errno;
}

int PosixXattrBackend::remove(const QString& path, const char* name)
{
    if (!m_limits.supported)
        return ENOTSUP;
    const QByteArray local = QFile::encodeName(path);
    return lremovexattr(local.constData(), name) == 0 ? 0 : errno;
}

namespace ExtendedAttributes {
namespace {
std::mutex backendMutex;
std::shared_ptr<XattrBackend>& current()
{
    static std::shared_ptr<XattrBackend> b = std::make_shared<PosixXattrBackend>();
    return b;
}
}  // namespace

std::shared_ptr<XattrBackend> backend()
{
    std::lock_guard lock(backendMutex);
    return current();
}

void setBackend(std::shared_ptr<XattrBackend> b)
{
    std::lock_guard lock(backendMutex);
    current() = b ? std::move(b) : std::make_shared<PosixXattrBackend>();
}

bool isRefusal(int error)
{
    // EPERM: user attributes exist only on regular files and folders.
    return error == ENOTSUP || error == EOPNOTSUPP || error == E2BIG || error == ENOSPC
        || error == ERANGE || error == EPERM;
}

bool isAbsent(int error)
{
    return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

}  // namespace ExtendedAttributes
