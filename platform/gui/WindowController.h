#pragma once
// Owns one window of a document. Closing the window asks windowShouldClose()
// first (unless the window is closed without asking); a window that closes
// leaves its document before windowWillClose() runs, and the document closes
// with its last window.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "Document.h"

class WindowController : public QObject {
    Q_OBJECT
public:
    explicit WindowController(QObject* parent = nullptr);
    ~WindowController() override;

    // The window, made by loadWindow() on first use.
    QWidget* window();
    bool isWindowLoaded() const { return !m_window.isNull(); }
    // The document; still set while windowWillClose() runs.
    Document* document() const { return m_document; }
    void setDocument(Document* document) { m_document = document; }

    void showWindow();
    // Closes without asking.
    void close();

public slots:
    // Closes as the user would, asking windowShouldClose() first.
    void performClose(QObject* sender);

protected:
    virtual QWidget* loadWindow();
    virtual bool windowShouldClose() { return true; }
    virtual void windowWillClose() {}
    // The window has become the active one.
    virtual void windowDidBecomeKey() {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowClosing();

    QPointer<QWidget> m_window;
    QPointer<Document> m_document;
    bool m_closingWithoutAsking = false;
    bool m_closed = false;
};
