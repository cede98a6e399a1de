#pragma once
// For Qt tests: points XDG_CONFIG_HOME and XDG_CACHE_HOME into a fresh
// temporary folder for the life of the object, so preference files, caches
// and notifications stay apart from the user's and from other tests.

#include "TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QtGlobal>

namespace halcyon::test {

class IsolatedHome {
public:
    IsolatedHome()
        : m_oldConfig(qgetenv("XDG_CONFIG_HOME"))
        , m_oldCache(qgetenv("XDG_CACHE_HOME"))
    {
        QDir().mkpath(configHome());
        QDir().mkpath(cacheHome());
        qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
        qputenv("XDG_CACHE_HOME", cacheHome().toUtf8());
    }
    ~IsolatedHome()
    {
        restore("XDG_CONFIG_HOME", m_oldConfig);
        restore("XDG_CACHE_HOME", m_oldCache);
    }
    IsolatedHome(const IsolatedHome&) = delete;
    IsolatedHome& operator=(const IsolatedHome&) = delete;

    QString path() const { return QString::fromStdString(m_folder.path()); }
    QString configHome() const { return path() + "/config"; }
    QString cacheHome() const { return path() + "/cache"; }

private:
    static void restore(const char* name, const QByteArray& value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    TempFolder m_folder;
    QByteArray m_oldConfig, m_oldCache;
};

}  // namespace halcyon::test
