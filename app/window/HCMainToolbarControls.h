#pragma once
// The archive window's toolbar controls and the menu items that stand for
// them when the toolbar shows text only. The window controller owns them for
// its whole life; toolbar items only show them.

#include "HCSegmentedControl.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>

#include <memory>

inline const QString HCMainToolbarIdentifier = QStringLiteral("HCMainToolbar");
inline const QString HCMainToolbarBrowseItemIdentifier = QStringLiteral("HCMainToolbarBrowseItem");
// With a lower-case m: saved toolbar configurations hold it so.
inline const QString HCMainToolbarViewItemIdentifier = QStringLiteral("HCmainToolbarViewItem");
inline const QString HCMainToolbarExtractItemIdentifier = QStringLiteral("HCMainToolbarExtractItem");
inline const QString HCMainToolbarExtractAllItemIdentifier = QStringLiteral("HCMainToolbarExtractAllItem");
inline const QString HCMainToolbarAddNewItemIdentifier = QStringLiteral("HCMainToolbarAddNewItem");
inline const QString HCMainToolbarDeleteItemIdentifier = QStringLiteral("HCMainToolbarDeleteItem");
inline const QString HCMainToolbarAddFolderItemIdentifier = QStringLiteral("HCMainToolbarAddFolderItem");
inline const QString HCMainToolbarAddFoldersItemIdentifier = QStringLiteral("HCMainToolbarAddFoldersItem");
inline const QString HCMainToolbarSearchItemIdentifier = QStringLiteral("HCMainToolbarSearchItem");

struct HCMainToolbarControls {
    QPointer<HCSegmentedControl> browseControl;
    QPointer<HCSegmentedControl> viewControl;
    QPointer<HCSegmentedControl> extractControl;
    QPointer<HCSegmentedControl> extractAllControl;
    QPointer<HCSegmentedControl> archiveNewControl;
    QPointer<HCSegmentedControl> deleteControl;
    QPointer<QLineEdit> searchTextField;

    std::unique_ptr<QMenu> browseMenu;
    std::unique_ptr<QMenu> viewMenu;
    std::unique_ptr<QAction> browseControlMenuRep;
    std::unique_ptr<QAction> viewControlMenuRep;
    std::unique_ptr<QAction> extractControlMenuRep;
    std::unique_ptr<QAction> extractAllControlMenuRep;
    std::unique_ptr<QAction> archiveNewControlMenuRep;
    std::unique_ptr<QAction> deleteControlMenuRep;

    // The controls may sit in the window when it goes; whichever goes first,
    // nothing is deleted twice.
    ~HCMainToolbarControls()
    {
        for (QWidget* control : {static_cast<QWidget*>(browseControl), static_cast<QWidget*>(viewControl),
                                 static_cast<QWidget*>(extractControl), static_cast<QWidget*>(extractAllControl),
                                 static_cast<QWidget*>(archiveNewControl), static_cast<QWidget*>(deleteControl),
                                 static_cast<QWidget*>(searchTextField)})
            delete control;
    }
};
