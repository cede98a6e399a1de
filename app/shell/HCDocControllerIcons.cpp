// The application's icon cache: loaded at launch, asked by every view,
// refreshed on command, its index written at quit.
#include "HCDocController.h"

#include "HCIconCache.h"
#include "HCKindIconMaker.h"
#include "NotificationCenter.h"
#include "SupportFolder.h"

void HCDocController::loadIconCache()
{
    const QString theme = HCKindIconMaker::prepareIconTheme();
    m_iconCache = std::make_unique<HCIconCache>(SupportFolder::path());
    m_iconCache->load(theme);
}

HCIconCache* HCDocController::iconCache()
{
    if (!m_iconCache)
        loadIconCache();
    return m_iconCache.get();
}

QIcon HCDocController::iconForType(const QString& kind)
{
    return iconCache()->iconForType(kind);
}

QIcon HCDocController::iconForKind(const QString& kind)
{
    if (HCDocController* controller = sharedController())
        return controller->iconForType(kind);
    // Without the application's controller (views on their own): memory only.
    static HCIconCache memoryOnly{QString()};
    static const bool prepared = [] {
        memoryOnly.load(HCKindIconMaker::prepareIconTheme());
        return true;
    }();
    Q_UNUSED(prepared);
    return memoryOnly.iconForType(kind);
}

void HCDocController::refreshIconsAction(QObject*)
{
    iconCache()->refresh();
    NotificationCenter::defaultCenter().post(HCDocControllerIconsRefreshedNotification, this);
}

void HCDocController::writeIconIndex()
{
    if (m_iconCache)
        m_iconCache->writeIndexIfChanged();
}
