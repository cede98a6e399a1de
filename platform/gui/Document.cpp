/*
 * Keeps a document's file name, its window controllers and its one-time close. The base read and
 * write report failure, so a subclass has to override them before a file can be opened or saved. A
 * close can start here or from the last window, and m_closed keeps the two paths from running each
 * other twice.
 */
#include "Document.h"

#include "DocumentController.h"
#include "PlainText.h"
#include "WindowController.h"

#include <QFileInfo>

Document::Document(QObject* parent)
    : QObject(parent)
{
}

Document::~Document() = default;

QString Document::displayName() const
{
    return m_fileName.isEmpty() ? tr("Untitled") : QFileInfo(m_fileName).fileName();
}

bool Document::readFromFile(const QString&, const QString&)
{
    return false;
}

bool Document::writeToFile(const QString&, const QString&)
{
    return false;
}

bool Document::saveToFile(const QString& path, const QString& type)
{
    // Kept absolute, so a later change of the working directory does not alter which file is
    // meant.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!writeToFile(absolute, type))
        return false;
    m_fileName = absolute;
    // window() would create a window that is not there yet, hence the isWindowLoaded() test.
    for (WindowController* controller : m_windowControllers)
        if (controller->isWindowLoaded())
            controller->window()->setWindowTitle(PlainText::windowTitle(displayName()));
    return true;
}

void Document::addWindowController(WindowController* controller)
{
    if (!controller || m_windowControllers.contains(controller))
        return;
    controller->setParent(this);
    controller->setDocument(this);
    m_windowControllers << controller;
}

void Document::removeWindowController(WindowController* controller)
{
    m_windowControllers.removeAll(controller);
}

void Document::showWindows()
{
    for (WindowController* controller : m_windowControllers)
        controller->showWindow();
}

void Document::close()
{
    if (m_closed)
        return;
    m_closed = true;
    // Each closing controller removes itself from m_windowControllers, so the loop walks a copy.
    const QList<WindowController*> controllers = m_windowControllers;
    for (WindowController* controller : controllers)
        controller->close();
    if (DocumentController* controller = DocumentController::sharedDocumentController())
        controller->removeDocument(this);
    emit closed(this);
    deleteLater();
}
