// The archive window's column view: its cells and the preview column that
// shows the attributes of the file selected in the last column.

#include "HCMainWinController.h"

#include "HCBrowserCell.h"
#include "HCDocController.h"
#include "HCDocument.h"
#include "HCEntryRecord.h"
#include "HCPrefsModel.h"
#include "HCSystemFont.h"
#include "HCTreeModel.h"
#include "VABrowserMatrix.h"

#include <QDateTime>
#include <QScrollBar>

namespace {

// Row 0 speaks for the whole column, since a file's own column holds its preview cell there. A
// null matrix, a missing cell or a cell of another class all give false, because dynamic_cast on a
// null pointer yields null.
bool isPreviewCellAt(VABrowserMatrix* matrix)
{
    const auto* cell = matrix ? dynamic_cast<const HCBrowserCellData*>(matrix->cellDataAtRow(0)) : nullptr;
    return cell && cell->isPreviewCell;
}

}  // namespace

QString HCMainWinController::previewValue(const HCEntryRecord* record, const QString& key) const
{
    // A null record and a key the record does not hold both end as an invalid variant, so both
    // come out as an empty string.
    const QVariant value = record ? record->value(key) : QVariant();
    if (!value.isValid())
        return QString();
    // Dates are handled before the switch, whose default branch would print them in Qt's own
    // format instead of m_dateFormattingString.
    if (value.canConvert<QDateTime>() && value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime().toString(m_dateFormattingString);
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toBool() ? tr("Yes") : tr("No");
    default:
        return value.toString();
    }
}

QStringList HCMainWinController::previewAttrStrings() const
{
    const Document* doc = document();
    return doc ? HCDocument::attributeGUINamesForDocType(doc->fileType()) : QStringList();
}

// Gives one string for each attribute key of the document type, in key order. A missing value
// stays in the list as an empty string, so that later values do not move up against their labels.
QStringList HCMainWinController::previewValueStrings(VFNode* node) const
{
    QStringList values;
    const Document* doc = document();
    if (!doc)
        return values;
    const HCEntryRecord* record = HCRecord(node);
    for (const QString& key : HCDocument::attributeKeysForDocType(doc->fileType()))
        values << previewValue(record, key);
    return values;
}

void HCMainWinController::browserWillDisplayCell(VABrowser* browser, VABrowserCellData& cell, int row, int column)
{
    // The column's node decides what the column is: a folder lists its children by row, while a
    // file has just its preview. The two cases are filled in separately below.
    VFNode* folder = browserColumnNode(browser, column);
    if (!folder)
        return;
    HCPrefsModel* prefs = preferences();
    auto* previewCell = dynamic_cast<HCBrowserCellData*>(&cell);
    // A file's own column holds its preview cell.
    if (HCRecord(folder)->isLeaf()) {
        // Without stored preferences the preview counts as shown; only a setting that is present
        // and off leaves the cell untouched.
        if (!previewCell || (prefs && !prefs->isColumnPreviewShown()))
            return;
        const HCEntryRecord* record = HCRecord(folder);
        previewCell->attrStrings = previewAttrStrings();
        previewCell->valueStrings = previewValueStrings(folder);
        previewCell->image = HCDocController::iconForKind(record->fdType())
                                 .pixmap(int(HCBrowserCell::kIconSize), int(HCBrowserCell::kIconSize));
        previewCell->stringValue = record->name();
        previewCell->leaf = true;
        previewCell->enabled = false;
        // This flag is what isPreviewCellAt reads later to tell a preview column from an ordinary
        // one.
        previewCell->isPreviewCell = true;
        return;
    }
    const HCEntryRecord* record = HCRecord(folder->childAtIndex(row));
    if (!record)
        return;
    cell.stringValue = record->name();
    cell.leaf = record->isLeaf();
    cell.enabled = true;
    cell.font = HCSystemFontOfSize(prefs ? HCClampedTextSize(prefs->columnTextSize()) : 12.0);
    if (!prefs || prefs->isColumnIconShown())
        cell.image = HCDocController::iconForKind(record->fdType()).pixmap(16, 16);
    // If this cell object served as a preview before, a flag left set would make isPreviewCellAt
    // take an ordinary column for the preview.
    if (previewCell)
        previewCell->isPreviewCell = false;
}

void HCMainWinController::browserPathDidChange(const Notification&)
{
    const QString path = m_browser->path();
    VFNode* node = nodeForFullName(path);
    // While m_isSyncDirectories is set, a path change does not feed back into the current
    // directory. Otherwise the directory follows the selection's parent, and only when it differs
    // from the present one.
    if (!m_isSyncDirectories && node && node->parent() && node->parent() != m_currentDirectory.get())
        setCurrentDirectory(node->parent());

    HCPrefsModel* prefs = preferences();
    if (!node || !prefs || !prefs->isColumnPreviewShown() || path.isEmpty() || path.endsWith(QStringLiteral("/ ")))
        return;
    const QModelIndex selected = m_browser->selectedCell();
    const VABrowserCellData* selectedCell = selected.isValid() ? VABrowser::cellForIndex(selected) : nullptr;
    // A preview is added only beside a file selected in the last column. Once the preview column
    // is there, the selection no longer lies in the last column, so a second one is not added.
    if (!selectedCell || !selectedCell->leaf || m_browser->selectedColumn() != m_browser->lastColumn())
        return;

    const qreal height = HCBrowserCell::heightForWidth(m_browser->widthOfColumn(m_browser->lastColumn()),
                                                       previewAttrStrings(), previewValueStrings(node));
    m_browser->addColumn();
    VABrowserMatrix* matrix = m_browser->matrixInColumn(m_browser->lastColumn());
    // The height is rounded up so that the last line of text is not cut: 151.2 becomes 152.
    matrix->setCellSize(QSize(matrix->viewport()->width(), int(std::ceil(height))));
    matrix->setEnabled(false);
    m_browser->reloadColumn(m_browser->lastColumn());
    m_browser->scrollColumnsLeftBy(1);
    m_browser->scrollColumnsLeftBy(1);
}

// Brings the open browser in line with the preview setting. A column is added or dropped only
// while a file is selected; the reload at the end happens in every case, so that cells pick up the
// other column settings too.
void HCMainWinController::updateColumnPreviewShown()
{
    HCPrefsModel* prefs = preferences();
    const QModelIndex selected = m_browser->selectedCell();
    const VABrowserCellData* selectedCell = selected.isValid() ? VABrowser::cellForIndex(selected) : nullptr;
    if (prefs && selectedCell && selectedCell->leaf) {
        if (prefs->isColumnPreviewShown()) {
            if (!isPreviewCellAt(m_browser->matrixInColumn(m_browser->lastColumn()))) {
                m_browser->addColumn();
                VABrowserMatrix* matrix = m_browser->matrixInColumn(m_browser->lastColumn());
                matrix->setCellSize(matrix->viewport()->size());
                matrix->setEnabled(false);
                m_browser->reloadColumn(m_browser->lastColumn());
                m_browser->scrollColumnsLeftBy(1);
            }
        } else if (isPreviewCellAt(m_browser->matrixInColumn(m_browser->lastColumn()))) {
            // The preview is the last column, so moving the end back by one removes it: with
            // columns 0 to 3, column 2 becomes the last.
            m_browser->setLastColumn(m_browser->lastColumn() - 1);
        }
    }
    reloadAllBrowserColumns();
}

void HCMainWinController::viewFrameDidChange(const Notification& notification)
{
    if (!m_browser)
        return;
    VABrowserMatrix* matrix = m_browser->matrixInColumn(m_browser->lastColumn());
    // Frame changes of other views, and of a last column that holds no preview, are ignored here.
    if (!matrix || notification.object != matrix || !isPreviewCellAt(matrix))
        return;
    VFNode* node = nodeForFullName(m_browser->path());
    if (!node)
        return;
    const int width = m_browser->columnContentWidthForColumnWidth(m_browser->widthOfColumn(m_browser->lastColumn()));
    const qreal height = HCBrowserCell::heightForWidth(width, previewAttrStrings(), previewValueStrings(node));
    const QSize size(width, int(std::ceil(height)));
    // An unchanged size ends here, so that a frame change without effect on the preview costs no
    // reload.
    if (matrix->cellSize() == size)
        return;
    matrix->setCellSize(size);
    m_browser->reloadColumn(m_browser->lastColumn());
}
