#include "HCNewTopItems.h"

#include "HCNativeNames.h"
#include "WorkFolders.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {
// Links and all: nothing a link points at is removed.
void removeTree(const QByteArray& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ignored);
}
}  // namespace

HCNewTopItems::HCNewTopItems(const QString& destination)
    : m_destination(destination)
{
}

HCNewTopItems::~HCNewTopItems()
{
    if (m_asideFd != -1)
        ::close(m_asideFd);
}

HCNewTopItems::Place HCNewTopItems::placeOf(const QByteArray& name) const
{
    if (m_aside.contains(name))
        return Place::Aside;
    return m_made.contains(name) ? Place::Made : Place::Free;
}

int HCNewTopItems::putAside(const QByteArray& name)
{
    if (m_asideFd == -1) {
        const QByteArray made = WorkFolders::make(QFile::encodeName(m_destination));
        if (made.isEmpty())
            return -1;
        m_asideFd = ::open(made.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_asideFd == -1) {
            const int error = errno;
            ::rmdir(made.constData());
            errno = error;
            return -1;
        }
        m_asidePath = QFile::decodeName(made);
    }
    m_aside.insert(name);
    return m_asideFd;
}

QString HCNewTopItems::placedPath(const QString& path) const
{
    if (m_aside.isEmpty() || path.size() <= m_destination.size() + 1 || path[m_destination.size()] != u'/'
        || !path.startsWith(m_destination))
        return path;
    const QStringView rest = QStringView(path).sliced(m_destination.size() + 1);
    const qsizetype slash = rest.indexOf(u'/');
    if (!m_aside.contains(HCEncodeNativeName(slash < 0 ? rest : rest.left(slash))))
        return path;
    return m_asidePath + u'/' + rest.toString();
}

void HCNewTopItems::removeAll()
{
    const QByteArray folder = QFile::encodeName(m_destination) + '/';
    for (const QByteArray& name : std::as_const(m_made))
        removeTree(folder + name);
    m_made.clear();
    removeAside();
}

void HCNewTopItems::removeAside()
{
    if (m_asideFd != -1) {
        ::close(m_asideFd);
        m_asideFd = -1;
    }
    if (!m_asidePath.isEmpty())
        removeTree(QFile::encodeName(m_asidePath));
    m_asidePath.clear();
    m_aside.clear();
}
