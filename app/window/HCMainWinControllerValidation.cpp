// Which commands the window's menu items offer right now.
#include "HCMainWinController.h"

#include "Application.h"
#include "HCDocument.h"

#include <QAction>

bool HCMainWinController::validateMenuItem(QAction* item)
{
    // The result says whether the item is enabled, but some cases also change the item itself: the
    // view types set its check mark and the hidden files item gets a new text.
    const int tag = menuTag(item);
    HCDocument* doc = archiveDocument();
    HCTreeModel* tree = treeModel();
    const bool processing = isDocumentProcessing();
    const bool appendable = doc && doc->areFilesAppendable();
    const bool extractable = !processing && selectionCount() > 0;

    // A range of tags is tested before the switch, with both ends included.
    if (tag >= HCFirstRecentTag && tag <= HCLastFavoriteTag)
        return extractable;
    switch (tag) {
    case HCExtractTag:
    case HCExtractAndOpenTag:
        return extractable;
    case HCExtractAllTag:
        // Needs no selection, only a tree with entries in it.
        return !processing && tree && tree->hasEntries();
    case HCAddTag:
    case HCNewFolderTag:
    case HCAddFoldersTag:
        return !processing && appendable && !m_isSearching;
    case HCDeleteTag:
        return doc && doc->areFilesDeletable() && !processing && selectionCount() > 0;
    case HCRenameTag:
        // A name applies to one entry, so two selected entries turn this off while deleting stays
        // possible.
        return doc && doc->areFilesRenamable() && !processing && selectionCount() == 1;
    case HCIconsViewType:
    case HCListViewType:
    case HCColumnsViewType:
        // An action shows a check mark only when it is checkable, so that comes first.
        item->setCheckable(true);
        item->setChecked(tag == m_viewType);
        return true;
    case HCBackTag:
        return undoManager()->canUndo();
    case HCForwardTag:
        return undoManager()->canRedo();
    case HCToggleHiddenTag:
        item->setText(tree && tree->isShowInvisibleFiles() ? tr("Hide Hidden Files") : tr("Show Hidden Files"));
        return true;
    default:
        return true;
    }
}
