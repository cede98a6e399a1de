#pragma once
// Extended attributes of files. The calls go through a replaceable backend so
// that tests can stand in for file systems that have no user attributes or
// that limit their size, whatever the machine's own file system does.

#include <QByteArray>
#include <QString>

#include <memory>

class XattrBackend {
public:
    virtual ~XattrBackend();
    // Each call answers 0 or an errno value. Links are never followed: the
    // metadata belongs to the item at the path, and a link planted by an
    // archive must not lead writes outside the folder it came in.
    // With a null `value`, get only asks whether the attribute exists.
    virtual int get(const QString& path, const char* name, QByteArray* value) const = 0;
    // The same for the item `item` of a folder held open (or AT_FDCWD), or
    // with an empty `item` for the item open as `folder` itself; `path`
    // names that item too, for backends that work by path.
    virtual int getAt(int folder, const char* item, const QString& path, const char* name, QByteArray* value) const;
    virtual int set(const QString& path, const char* name, const QByteArray& value) = 0;
    virtual int remove(const QString& path, const char* name) = 0;
};

class PosixXattrBackend : public XattrBackend {
public:
    // A file system's limits, for simulating one in tests: without support
    // every call answers ENOTSUP; a size limit refuses larger values with
    // ENOSPC, as ext4 does when a value outgrows its block.
    struct Limits {
        bool supported = true;
        qint64 maxValueSize = -1;
    };

    PosixXattrBackend() = default;
    explicit PosixXattrBackend(Limits limits) : m_limits(limits) {}

    int get(const QString& path, const char* name, QByteArray* value) const override;
    // One look-up from the folder where the kernel can, instead of walking the whole path twice.
    int getAt(int folder, const char* item, const QString& path, const char* name, QByteArray* value) const override;
    int set(const QString& path, const char* name, const QByteArray& value) override;
    int remove(const QString& path, const char* name) override;

private:
    Limits m_limits;
};

namespace ExtendedAttributes {

// The process-wide backend; setBackend(nullptr) restores the real one.
std::shared_ptr<XattrBackend> backend();
void setBackend(std::shared_ptr<XattrBackend> backend);

// True for the errors by which a file system refuses user attributes at all
// or refuses a value of that size; anything else is a real failure.
bool isRefusal(int error);
// True when the error only says the attribute is not there to be read.
bool isAbsent(int error);

}  // namespace ExtendedAttributes

// Puts a backend in place for the life of a scope, as tests do to stand in
// for another file system.
class ScopedXattrBackend {
public:
    explicit ScopedXattrBackend(std::shared_ptr<XattrBackend> backend)
    {
        ExtendedAttributes::setBackend(std::move(backend));
    }
    ~ScopedXattrBackend() { ExtendedAttributes::setBackend(nullptr); }
    ScopedXattrBackend(const ScopedXattrBackend&) = delete;
    ScopedXattrBackend& operator=(const ScopedXattrBackend&) = delete;
};
