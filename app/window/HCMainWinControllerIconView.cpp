// The icon view's settings as the preferences hold them.
#include "HCMainWinController.h"

#include "HCPrefsModel.h"
#include "HCSystemFont.h"

namespace {
constexpr int kBackgroundColourTag = 27014;
constexpr int kBackgroundPictureTag = 27015;
}  // namespace

void HCMainWinController::applyIconViewPreferences()
{
    HCPrefsModel* prefs = preferences();
    if (!prefs || !m_iconView)
        return;
    const QSize iconSize = prefs->iconsIconSize().toSize();
    if (iconSize.isValid() && !iconSize.isEmpty())
        m_iconView->setIconSize(iconSize);
    m_iconView->setLabelFont(HCSystemFontOfSize(prefs->iconsTextSize()));
    m_iconView->setLabelPosition(prefs->iconsLabelPosition());
    const int choice = prefs->iconsBackgroundColourChoice();
    // The plain choice is the theme's own background, so dark themes stay readable.
    m_iconView->setBackgroundColor(choice == kBackgroundColourTag ? prefs->iconsBackgroundColour() : QColor());
    m_iconView->setDrawsPicture(choice == kBackgroundPictureTag);
    m_iconView->setPicture(choice == kBackgroundPictureTag ? prefs->iconsBackgroundPicture() : QString());
}
