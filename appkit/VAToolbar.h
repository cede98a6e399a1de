#pragma once
// A toolbar that tells its delegate when it is shown or hidden, builds its
// items through the delegate and draws a baseline separator on request.

#include "VADelegatePointer.h"
#include "VAToolbarDelegate.h"

#include <QToolBar>

class VAToolbarItem;

extern const QString VAToolbarSeparatorItemIdentifier;
extern const QString VAToolbarSpaceItemIdentifier;
extern const QString VAToolbarFlexibleSpaceItemIdentifier;

class VAToolbar : public QToolBar {
    Q_OBJECT
public:
    enum DisplayMode { DisplayModeDefault = 0, DisplayModeIconAndLabel = 1, DisplayModeIconOnly = 2, DisplayModeLabelOnly = 3 };

    explicit VAToolbar(const QString& identifier, QWidget* parent = nullptr);
    ~VAToolbar() override;

    QString identifier() const { return m_identifier; }

    // Not owned. A toolbar without items gets the delegate's default items.
    void setDelegate(VAToolbarDelegate* delegate);
    VAToolbarDelegate* delegate() const { return m_delegate.get(); }

    // Asks the delegate for the item and inserts it at `index` (-1 appends).
    VAToolbarItem* insertItemWithItemIdentifier(const QString& identifier, int index = -1);
    QList<VAToolbarItem*> items() const;
    void validateVisibleItems();

    DisplayMode displayMode() const { return m_displayMode; }
    void setDisplayMode(DisplayMode mode);

    void setVisible(bool visible) override;

    bool showsBaselineSeparator() const { return m_showsBaseline; }
    void setShowsBaselineSeparator(bool shows);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_identifier;
    VADelegatePointer<VAToolbarDelegate> m_delegate;
    DisplayMode m_displayMode = DisplayModeDefault;
    bool m_showsBaseline = true;
};
