#pragma once
// A tiny icon theme for Qt tests, drawn on the spot: one plain colour per
// icon so a test can tell which one it got. Include only in Qt GUI tests.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QString>

namespace halcyon::test {

inline const QString kTestIconThemeName = QStringLiteral("HalcyonTest");

struct TestIcon {
    const char* context;
    const char* name;
    QRgb colour;
};

inline const TestIcon kTestIcons[] = {
    {"places", "folder", qRgb(0, 0, 255)},
    {"mimetypes", "text-plain", qRgb(0, 200, 0)},
    {"mimetypes", "application-zip", qRgb(255, 0, 0)},
    {"mimetypes", "image-jpeg", qRgb(255, 255, 0)},
    {"mimetypes", "text-x-generic", qRgb(128, 128, 128)},
    {"mimetypes", "application-x-generic", qRgb(128, 128, 128)},
};

// Writes the theme under `folder` and answers the folder to put on the
// icon theme search path.
inline QString writeTestIconTheme(const QString& folder)
{
    const QString root = folder + QStringLiteral("/icons");
    const QString theme = root + u'/' + kTestIconThemeName;
    QDir().mkpath(theme + QStringLiteral("/48x48/places"));
    QDir().mkpath(theme + QStringLiteral("/48x48/mimetypes"));
    QFile index(theme + QStringLiteral("/index.theme"));
    if (index.open(QIODevice::WriteOnly))
        index.write("[Icon Theme]\nName=HalcyonTest\nComment=test\nDirectories=48x48/places,48x48/mimetypes\n\n"
                    "[48x48/places]\nSize=48\nContext=Places\nType=Fixed\n\n"
                    "[48x48/mimetypes]\nSize=48\nContext=MimeTypes\nType=Fixed\n");
    for (const TestIcon& icon : kTestIcons) {
        QImage image(48, 48, QImage::Format_ARGB32);
        image.fill(icon.colour);
        image.save(theme + QStringLiteral("/48x48/%1/%2.png").arg(icon.context, icon.name));
    }
    return root;
}

inline void useTestIconTheme(const QString& root)
{
    QIcon::setThemeSearchPaths({root});
    QIcon::setThemeName(kTestIconThemeName);
}

// The colour in the middle of the icon at 48 points.
inline QRgb centreColour(const QIcon& icon)
{
    return icon.pixmap(QSize(48, 48), 1.0).toImage().pixel(24, 24);
}

}  // namespace halcyon::test
