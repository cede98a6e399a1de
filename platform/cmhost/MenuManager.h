#pragma once
// Menus as a contextual-menu host keeps them: items with a text, attributes,
// a command id, an optional submenu and an optional icon, reached by 1-based
// index. Items that a plug-in adds or inserts itself are marked so, because
// only those are the plug-in's own commands.

#include "CMTypes.h"

#include <QImage>
#include <QString>

#include <memory>
#include <vector>

namespace cm {

inline constexpr std::uint32_t kMenuItemAttrDisabled = 1;
inline constexpr std::uint32_t kMenuItemAttrSubmenuParentChoosable = 4;
inline constexpr std::uint32_t kMenuCGImageRefType = 7;
inline constexpr OSStatus menuItemNotFoundErr = -5620;

// An icon: a theme icon name, an image, or both.
struct MenuIcon {
    QString name;
    QImage image;
    bool isNull() const { return name.isEmpty() && image.isNull(); }
};

class Menu;
using MenuRef = std::shared_ptr<Menu>;

struct MenuItem {
    QString text;
    std::uint32_t attributes = 0;
    std::uint32_t command = 0;
    MenuRef submenu;
    MenuIcon icon;
    bool insertedByPlugIn = false;
    bool separator = false;      // a host item made from a "-" command
    void* plugIn = nullptr;      // the instance whose command list made a host item
    std::uint32_t hostID = 0;    // given by the host when it shows the item
};

class Menu {
public:
    std::vector<std::shared_ptr<MenuItem>> items;
    bool populated = false;  // the host sent its populate event
};

MenuRef CreateNewMenu();
int CountMenuItems(const MenuRef& menu);
// The item at the 1-based index, or nullptr.
std::shared_ptr<MenuItem> menuItem(const MenuRef& menu, int index);
OSStatus CopyMenuItemTextAsCFString(const MenuRef& menu, int index, QString* text);
OSStatus SetMenuItemTextWithCFString(const MenuRef& menu, int index, const QString& text);
OSStatus DeleteMenuItem(const MenuRef& menu, int index);
// Inserts after the 1-based index (0 inserts first).
OSStatus InsertMenuItemTextWithCFString(const MenuRef& menu, const QString& text, int afterIndex,
                                        std::uint32_t attributes, std::uint32_t command);
OSStatus AppendMenuItemTextWithCFString(const MenuRef& menu, const QString& text, std::uint32_t attributes,
                                        std::uint32_t command, int* newIndex);
OSStatus SetMenuItemHierarchicalMenu(const MenuRef& menu, int index, const MenuRef& submenu);
OSStatus SetMenuItemIconHandle(const MenuRef& menu, int index, std::uint32_t iconType, const MenuIcon& icon);

// Host-side: items made from a command list are not the plug-in's.
std::shared_ptr<MenuItem> appendHostItem(const MenuRef& menu, const QString& text, std::uint32_t command);

}  // namespace cm
