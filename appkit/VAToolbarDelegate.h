#pragma once
// What a toolbar asks of its delegate. Every method is optional; the defaults
// say "not handled".

#include "NotificationCenter.h"

#include <QString>
#include <QStringList>

class VAToolbar;
class VAToolbarItem;

class VAToolbarDelegate {
public:
    virtual ~VAToolbarDelegate() = default;

    // Identifiers of the items a new toolbar shows, in order.
    virtual QStringList toolbarDefaultItemIdentifiers(VAToolbar* /*toolbar*/) { return {}; }
    virtual QStringList toolbarAllowedItemIdentifiers(VAToolbar* /*toolbar*/) { return {}; }
    // A new item for the identifier, owned by the caller; null for none.
    virtual VAToolbarItem* toolbarItemForItemIdentifier(VAToolbar* /*toolbar*/, const QString& /*identifier*/,
                                                        bool /*willBeInsertedIntoToolbar*/)
    {
        return nullptr;
    }
    virtual void toolbarWillAddItem(VAToolbar* /*toolbar*/, VAToolbarItem* /*item*/) {}

    // Before and after every change of the toolbar's visibility, also when the
    // visibility stays as it was. The notification's object is the toolbar.
    virtual void toolbarWillChangeVisibleStatus(const Notification& /*notification*/) {}
    virtual void toolbarDidChangeVisibleStatus(const Notification& /*notification*/) {}
};
