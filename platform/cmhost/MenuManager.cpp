/*
 * Implements menus as shared vectors of shared items that callers address by 1-based index.
 * Operations on an existing item go through menuItem(), which checks the range, so a null menu and
 * a bad index both give menuItemNotFoundErr; adding to a null menu gives paramErr instead. Items
 * enter in two ways: the insert path marks them insertedByPlugIn, while appendHostItem() leaves
 * that flag false, and the flag later decides how a chosen item is carried out.
 */
#include "MenuManager.h"

#include <algorithm>

namespace cm {

MenuRef CreateNewMenu()
{
    return std::make_shared<Menu>();
}

int CountMenuItems(const MenuRef& menu)
{
    return menu ? int(menu->items.size()) : 0;
}

std::shared_ptr<MenuItem> menuItem(const MenuRef& menu, int index)
{
    if (!menu || index < 1 || index > int(menu->items.size()))
        return nullptr;
    return menu->items[std::size_t(index - 1)];
}

OSStatus CopyMenuItemTextAsCFString(const MenuRef& menu, int index, QString* text)
{
    const auto item = menuItem(menu, index);
    if (!item || !text)
        return menuItemNotFoundErr;
    *text = item->text;
    return noErr;
}

OSStatus SetMenuItemTextWithCFString(const MenuRef& menu, int index, const QString& text)
{
    const auto item = menuItem(menu, index);
    if (!item)
        return menuItemNotFoundErr;
    item->text = text;
    return noErr;
}

OSStatus DeleteMenuItem(const MenuRef& menu, int index)
{
    if (!menuItem(menu, index))
        return menuItemNotFoundErr;
    // Later items move down by one index, so a caller deleting several should go from the last to
    // the first.
    menu->items.erase(menu->items.begin() + (index - 1));
    return noErr;
}

OSStatus InsertMenuItemTextWithCFString(const MenuRef& menu, const QString& text, int afterIndex,
                                        std::uint32_t attributes, std::uint32_t command)
{
    if (!menu)
        return paramErr;
    // Out-of-range positions are pulled in: with three items, 9 becomes 3 and appends, and -1
    // becomes 0 and inserts first.
    afterIndex = std::clamp(afterIndex, 0, int(menu->items.size()));
    auto item = std::make_shared<MenuItem>();
    item->text = text;
    item->attributes = attributes;
    item->command = command;
    item->insertedByPlugIn = true;
    menu->items.insert(menu->items.begin() + afterIndex, std::move(item));
    return noErr;
}

OSStatus AppendMenuItemTextWithCFString(const MenuRef& menu, const QString& text, std::uint32_t attributes,
                                        std::uint32_t command, int* newIndex)
{
    if (!menu)
        return paramErr;
    const OSStatus status = InsertMenuItemTextWithCFString(menu, text, int(menu->items.size()), attributes, command);
    // The new item is last, so the count is also its 1-based index.
    if (newIndex)
        *newIndex = int(menu->items.size());
    return status;
}

OSStatus SetMenuItemHierarchicalMenu(const MenuRef& menu, int index, const MenuRef& submenu)
{
    const auto item = menuItem(menu, index);
    if (!item)
        return menuItemNotFoundErr;
    item->submenu = submenu;
    return noErr;
}

OSStatus SetMenuItemIconHandle(const MenuRef& menu, int index, std::uint32_t iconType, const MenuIcon& icon)
{
    const auto item = menuItem(menu, index);
    if (!item)
        return menuItemNotFoundErr;
    // Another icon type leaves the item's present icon as it was.
    if (iconType != kMenuCGImageRefType)
        return paramErr;
    item->icon = icon;
    return noErr;
}

std::shared_ptr<MenuItem> appendHostItem(const MenuRef& menu, const QString& text, std::uint32_t command)
{
    auto item = std::make_shared<MenuItem>();
    item->text = text;
    item->command = command;
    menu->items.push_back(item);
    return item;
}

}  // namespace cm
