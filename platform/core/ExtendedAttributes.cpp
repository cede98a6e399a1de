#include "ExtendedAttributes.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

XattrBackend::~XattrBackend() = default;

int XattrBackend::getAt(int, const char*, const QString& path, const char* name, QByteArray* value) const
{
    return get(path, name, value);
}

namespace {
// getxattrat(2) reads an attribute of a folder's item in one call; older
// kernels and C libraries lack it, and the path is read instead.
#if defined(SYS_getxattrat)
constexpr long kGetXattrAt = SYS_getxattrat;
#elif defined(__x86_64__) || defined(__aarch64__)
constexpr long kGetXattrAt = 464;
#else
constexpr long kGetXattrAt = -1;
#endif
std::atomic<bool> getXattrAtMissing{kGetXattrAt < 0};

struct XattrArgs {
    std::uint64_t value;
    std::uint32_t size;
    std::uint32_t flags;
};
}  // namespace

int PosixXattrBackend::getAt(int folder, const char* item, const QString& path, const char* name, QByteArray* value) const
{
    if (!m_limits.supported)
        return ENOTSUP;
    if (!value || getXattrAtMissing.load(std::memory_order_relaxed))
        return get(path, name, value);
    // Small values, such as the Finder's 32 bytes, in a single call.
    char buffer[256];
    XattrArgs args{std::uint64_t(reinterpret_cast<std::uintptr_t>(buffer)), sizeof buffer, 0};
    const long got = *item ? ::syscall(kGetXattrAt, folder, item, AT_SYMLINK_NOFOLLOW, name, &args, sizeof args)
                           : ::fgetxattr(folder, name, buffer, sizeof buffer);
    if (got >= 0) {
        *value = QByteArray(buffer, qsizetype(got));
        return 0;
    }
    const int error = errno;
    if (error == ENOSYS)
        getXattrAtMissing.store(true, std::memory_order_relaxed);
    // A larger value, a call this kernel does not know or a sandbox refuses:
    // the path way answers.
    if (error == ERANGE || error == ENOSYS || error == EINVAL || error == EPERM)
        return get(path, name, value);
    return error;
}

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
