#pragma once
// The column view of the archive window: the column browser with columns
// that also take Ctrl+Delete as the delete command.

#include "VABrowser.h"
#include "VABrowserMatrix.h"

class HCBrowserMatrix : public VABrowserMatrix {
    Q_OBJECT
public:
    explicit HCBrowserMatrix(VABrowser* browser, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    Qt::DropAction execDrag(QDrag* drag) override;
};

class HCBrowser : public VABrowser {
    Q_OBJECT
public:
    explicit HCBrowser(QWidget* parent = nullptr);

signals:
    void deleteRequested(QWidget* view);
};
