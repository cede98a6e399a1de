#pragma once
// A toolbar that tells its delegate when it is shown or hidden, builds its
// items through the delegate and draws a baseline separator on request.
//
// It also does what users expect of a customisable toolbar: its context menu
// switches the display and size modes and opens the Customize dialog (items
// added, removed, reordered, or the default set back), and with autosaving on
// its configuration is kept in the user defaults under
// "NSToolbar Configuration <identifier>": a map of the item identifiers
// ("TB Item Identifiers"), the display mode ("TB Display Mode") and the size
// mode ("TB Size Mode"). Every identifier but separators and spaces appears
// at most once.

#include "VADelegatePointer.h"
#include "VAToolbarDelegate.h"

#include <QToolBar>
#include <QVariantMap>

class VAToolbarItem;

extern const QString VAToolbarSeparatorItemIdentifier;
extern const QString VAToolbarSpaceItemIdentifier;
extern const QString VAToolbarFlexibleSpaceItemIdentifier;
// A button that opens the Customize dialog.
extern const QString VAToolbarCustomizeToolbarItemIdentifier;

extern const QString VAToolbarConfigurationKeyPrefix;       // "NSToolbar Configuration "
extern const QString VAToolbarItemIdentifiersKey;           // "TB Item Identifiers"
extern const QString VAToolbarDisplayModeKey;               // "TB Display Mode"
extern const QString VAToolbarSizeModeKey;                  // "TB Size Mode"

class VAToolbar : public QToolBar {
    Q_OBJECT
public:
    enum DisplayMode { DisplayModeDefault = 0, DisplayModeIconAndLabel = 1, DisplayModeIconOnly = 2, DisplayModeLabelOnly = 3 };
    enum SizeMode { SizeModeDefault = 0, SizeModeRegular = 1, SizeModeSmall = 2 };

    explicit VAToolbar(const QString& identifier, QWidget* parent = nullptr);
    ~VAToolbar() override;

    QString identifier() const { return m_identifier; }

    // Not owned. A toolbar without items gets the delegate's default items.
    void setDelegate(VAToolbarDelegate* delegate);
    VAToolbarDelegate* delegate() const { return m_delegate.get(); }

    // Asks the delegate for the item and inserts it at `index` (-1 appends).
    // Null when the delegate makes none, or when the item is there already.
    VAToolbarItem* insertItemWithItemIdentifier(const QString& identifier, int index = -1);
    void removeItemAtIndex(int index);
    void moveItem(int from, int to);
    QList<VAToolbarItem*> items() const;
    QStringList itemIdentifiers() const;
    // Replaces the items; unknown, disallowed and repeated ones are dropped.
    void setItemIdentifiers(const QStringList& identifiers);
    void validateVisibleItems();

    DisplayMode displayMode() const { return m_displayMode; }
    void setDisplayMode(DisplayMode mode);
    SizeMode sizeMode() const { return m_sizeMode; }
    void setSizeMode(SizeMode mode);

    bool allowsUserCustomization() const { return m_allowsUserCustomization; }
    void setAllowsUserCustomization(bool allows) { m_allowsUserCustomization = allows; }
    // Turning autosaving on applies a saved configuration at once.
    bool autosavesConfiguration() const { return m_autosaves; }
    void setAutosavesConfiguration(bool autosaves);
    QVariantMap configurationDictionary() const;
    void setConfigurationFromDictionary(const QVariantMap& configuration);

    // The Customize dialog, window-modal on the toolbar's window.
    void runCustomizationPalette();
    QDialog* customizationPalette() const;

    void setVisible(bool visible) override;

    bool showsBaselineSeparator() const { return m_showsBaseline; }
    void setShowsBaselineSeparator(bool shows);

    // The menu of the toolbar's context menu, built afresh.
    QMenu* makeContextMenu(QWidget* parent);
    // Where an item dropped at the point (in the toolbar) goes: the index of
    // the first item whose middle lies beyond it, or the count.
    int dropIndexAt(const QPoint& point) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // While the Customize dialog is open, items dragged from it drop here.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool isUniqueIdentifier(const QString& identifier) const;
    bool takesDrag(const QDropEvent* event) const;
    void applyPresentation(VAToolbarItem* item);
    void configurationChanged();

    QString m_identifier;
    VADelegatePointer<VAToolbarDelegate> m_delegate;
    DisplayMode m_displayMode = DisplayModeDefault;
    SizeMode m_sizeMode = SizeModeDefault;
    bool m_showsBaseline = true;
    bool m_allowsUserCustomization = false;
    bool m_autosaves = false;
    bool m_applyingConfiguration = false;
    QPointer<QDialog> m_palette;
};
