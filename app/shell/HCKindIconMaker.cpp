/*
 * Finds an icon for a kind by trying theme icon names from the most specific to the most general,
 * and draws one when the theme has none of them. The theme's search path and name are settings of
 * the whole application, so prepareIconTheme has to run before the first lookup if its choice is
 * to count. The lock badge is painted onto pixmaps rendered from a finished icon, so it works the
 * same for themed and drawn ones.
 */
#include "HCKindIconMaker.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>

namespace {
const QString kFolderKind = QStringLiteral("directory");
const QStringList kFallbackThemes = {QStringLiteral("Adwaita"), QStringLiteral("breeze"), QStringLiteral("oxygen")};

// An empty name gives a null icon without asking the theme. iconForKind counts on this, since an
// unknown HFS type puts an empty name in its list.
QIcon themed(const QString& name)
{
    return name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
}

bool themeExists(const QString& name)
{
    // A theme counts as installed when one of the current search paths holds its index.theme, so
    // prepareIconTheme extends the paths before it asks.
    for (const QString& folder : QIcon::themeSearchPaths())
        if (QFileInfo::exists(folder + u'/' + name + QStringLiteral("/index.theme")))
            return true;
    return false;
}

// Our own drawings, for a platform without any icon theme.
QPixmap drawnPage(int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Every coordinate is a fraction of the side. At 32 pixels the page spans x from 5.76 to 26.24
    // and the fold measures 8.
    const qreal s = side;
    const qreal fold = s * 0.25;
    QPainterPath page;
    page.moveTo(s * 0.18, s * 0.06);
    page.lineTo(s * 0.82 - fold, s * 0.06);
    page.lineTo(s * 0.82, s * 0.06 + fold);
    page.lineTo(s * 0.82, s * 0.94);
    page.lineTo(s * 0.18, s * 0.94);
    page.closeSubpath();
    // The outline grows with the icon but stays at least one pixel wide: 1 at side 32, 4 at side
    // 128.
    painter.setPen(QPen(QColor(110, 110, 110), std::max(1.0, s / 32)));
    painter.setBrush(QColor(250, 250, 250));
    painter.drawPath(page);
    QPainterPath corner;
    corner.moveTo(s * 0.82 - fold, s * 0.06);
    corner.lineTo(s * 0.82 - fold, s * 0.06 + fold);
    corner.lineTo(s * 0.82, s * 0.06 + fold);
    painter.setBrush(QColor(215, 215, 215));
    painter.drawPath(corner);
    return pixmap;
}

QPixmap drawnFolder(int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;
    painter.setPen(QPen(QColor(52, 101, 164), std::max(1.0, s / 32)));
    painter.setBrush(QColor(114, 159, 207));
    // The tab goes first, because the body drawn next covers its lower part: the tab ends at 0.38
    // of the side, the body starts at 0.28.
    painter.drawRoundedRect(QRectF(s * 0.06, s * 0.18, s * 0.4, s * 0.2), s * 0.04, s * 0.04);
    painter.drawRoundedRect(QRectF(s * 0.06, s * 0.28, s * 0.88, s * 0.6), s * 0.06, s * 0.06);
    return pixmap;
}

QIcon drawnIcon(QPixmap (*draw)(int))
{
    QIcon icon;
    // Each side is drawn on its own rather than scaled from one picture, so outlines keep their
    // minimum width at the small sizes.
    for (int side : HCKindIconMaker::kIconSides)
        icon.addPixmap(draw(side));
    return icon;
}

void drawLock(QPainter& painter, const QRectF& area)
{
    const qreal w = area.width();
    const qreal h = area.height();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body(area.left() + w * 0.1, area.top() + h * 0.45, w * 0.8, h * 0.52);
    QPen outline(QColor(60, 50, 20), std::max(1.0, w / 10));
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    const QRectF shackle(area.left() + w * 0.25, area.top() + h * 0.08, w * 0.5, h * 0.7);
    // Qt counts arc angles in sixteenths of a degree from three o'clock, so this is the upper half
    // of the ellipse. Its ends lie at 0.43 of the height and the two lines carry them down to the
    // body at 0.45.
    painter.drawArc(shackle, 0, 180 * 16);
    painter.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), body.top()));
    painter.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), body.top()));
    painter.setBrush(QColor(230, 180, 40));
    painter.drawRoundedRect(body, w * 0.08, w * 0.08);
}
}  // namespace

QString HCKindIconMaker::prepareIconTheme()
{
    QStringList paths = QIcon::themeSearchPaths();
    QStringList dataFolders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    dataFolders.prepend(QDir::homePath() + QStringLiteral("/.local/share"));
    for (const QString& folder : std::as_const(dataFolders)) {
        // Cleaned so that one folder spelt in two ways is recognised as already listed. The home
        // folder may come up twice in dataFolders and is then added once.
        const QString icons = QDir::cleanPath(folder + QStringLiteral("/icons"));
        if (!paths.contains(icons) && QFileInfo(icons).isDir())
            paths << icons;
    }
    QIcon::setThemeSearchPaths(paths);
    const QString current = QIcon::themeName();
    // The hicolor theme counts as no choice. The first installed fallback in list order wins; with
    // none installed the name stays as it was.
    if (current.isEmpty() || current == QLatin1String("hicolor")) {
        for (const QString& theme : kFallbackThemes)
            if (themeExists(theme)) {
                QIcon::setThemeName(theme);
                break;
            }
    }
    if (QIcon::fallbackThemeName().isEmpty())
        QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
    return QIcon::themeName();
}

QString HCKindIconMaker::iconNameForHFSType(const QString& quotedType)
{
    // Keys carry the quotes and all four characters of the type, including a padding space as in
    // 'RTF ', and are matched with case.
    static const QHash<QString, QString> names = {
        {QStringLiteral("'TEXT'"), QStringLiteral("text-plain")},
        {QStringLiteral("'ttro'"), QStringLiteral("text-plain")},
        {QStringLiteral("'utxt'"), QStringLiteral("text-plain")},
        {QStringLiteral("'RTF '"), QStringLiteral("text-rtf")},
        {QStringLiteral("'PDF '"), QStringLiteral("application-pdf")},
        {QStringLiteral("'JPEG'"), QStringLiteral("image-jpeg")},
        {QStringLiteral("'GIFf'"), QStringLiteral("image-gif")},
        {QStringLiteral("'PNGf'"), QStringLiteral("image-png")},
        {QStringLiteral("'TIFF'"), QStringLiteral("image-tiff")},
        {QStringLiteral("'PICT'"), QStringLiteral("image-x-generic")},
        {QStringLiteral("'MooV'"), QStringLiteral("video-x-generic")},
        {QStringLiteral("'MPG3'"), QStringLiteral("audio-mpeg")},
        {QStringLiteral("'AIFF'"), QStringLiteral("audio-x-aiff")},
        {QStringLiteral("'APPL'"), QStringLiteral("application-x-executable")},
        {QStringLiteral("'ZIP '"), QStringLiteral("application-zip")},
        {QStringLiteral("'SIT!'"), QStringLiteral("application-x-stuffit")},
        {QStringLiteral("'SITD'"), QStringLiteral("application-x-stuffit")},
        {QStringLiteral("'slnk'"), QStringLiteral("inode-symlink")},
        {QStringLiteral("'fold'"), QStringLiteral("folder")},
    };
    return names.value(quotedType);
}

QIcon HCKindIconMaker::iconForKind(const QString& kind)
{
    if (kind == kFolderKind) {
        const QIcon folder = themed(QStringLiteral("folder"));
        return folder.isNull() ? drawnIcon(drawnFolder) : folder;
    }
    QStringList names;
    // A single quote character both starts and ends with a quote, hence the length check before it
    // is taken for a type.
    if (kind.size() >= 2 && kind.startsWith(u'\'') && kind.endsWith(u'\'')) {
        names << iconNameForHFSType(kind);
    } else if (!kind.isEmpty()) {
        static const QMimeDatabase database;
        // Only the made-up name is matched and no file is opened: "pdf" is looked up as "x.pdf".
        // The default type means the extension is unknown, and then only the generic names below
        // are tried.
        const QMimeType type = database.mimeTypeForFile(QStringLiteral("x.") + kind, QMimeDatabase::MatchExtension);
        if (!type.isDefault())
            names << type.iconName() << type.genericIconName();
    }
    names << QStringLiteral("application-x-generic") << QStringLiteral("text-x-generic");
    for (const QString& name : std::as_const(names)) {
        const QIcon icon = themed(name);
        if (!icon.isNull())
            return icon;
    }
    return drawnIcon(drawnPage);
}

QIcon HCKindIconMaker::lockBadged(const QIcon& icon)
{
    QIcon badged;
    for (int side : kIconSides) {
        // A ratio of 1.0 asks for exactly this many pixels, whatever the screen's scaling.
        QPixmap pixmap = icon.pixmap(QSize(side, side), 1.0);
        if (pixmap.isNull()) {
            pixmap = QPixmap(side, side);
            pixmap.fill(Qt::transparent);
        } else if (pixmap.size() != QSize(side, side)) {
            // A theme may only have a smaller picture. It is centred, not stretched: a 16-pixel
            // one at side 24 starts at 4.
            QPixmap square(side, side);
            square.fill(Qt::transparent);
            QPainter centred(&square);
            centred.drawPixmap((side - pixmap.width()) / 2, (side - pixmap.height()) / 2, pixmap);
            centred.end();
            pixmap = square;
        }
        pixmap.setDevicePixelRatio(1);
        QPainter painter(&pixmap);
        // The lock takes half the side but at least 8 pixels: 8 high at side 16, 64 high and 51.2
        // wide at side 128.
        const qreal badge = std::max(8.0, side * 0.5);
        drawLock(painter, QRectF(0, side - badge, badge * 0.8, badge));
        painter.end();
        badged.addPixmap(pixmap);
    }
    return badged;
}
