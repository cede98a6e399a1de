/*
 * Maps files to document types and keeps the list of open documents. Opening a file first looks
 * for a document already on it, then picks a type by name or content, has that type's factory make
 * the document and lets it read; only then is it listed and given windows. Documents leave the
 * list through removeDocument(), which Document::close() calls. Lookups walk the types in
 * registration order, so the earlier of two equal matches wins.
 */
#include "DocumentController.h"

#include "AlertTitle.h"
#include "PlainText.h"

#include "WindowController.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QRegularExpression>

namespace {
QPointer<DocumentController>& sharedController()
{
    // The guarded pointer turns null when the shared controller is destroyed, so the next one
    // constructed takes its place.
    static QPointer<DocumentController> shared;
    return shared;
}
}  // namespace

DocumentController::DocumentController(QObject* parent)
    : QObject(parent)
{
    if (!sharedController())
        sharedController() = this;
}

DocumentController::~DocumentController() = default;

DocumentController* DocumentController::sharedDocumentController()
{
    return sharedController();
}

void DocumentController::registerDocumentType(const DocumentType& type)
{
    for (DocumentType& existing : m_types) {
        if (existing.name == type.name) {
            // Replacing in place keeps the type's rank in the lookups.
            existing = type;
            return;
        }
    }
    m_types << type;
}

// The pointer leads into m_types: a later registration may move or overwrite the entry, so it
// should not be kept.
const DocumentType* DocumentController::documentType(const QString& name) const
{
    for (const DocumentType& type : m_types)
        if (type.name == name)
            return &type;
    return nullptr;
}

void DocumentController::setContentRecognizer(const QString& typeName, std::function<bool(const QString&)> recognizes)
{
    // The old entry goes first, so a type has at most one recognizer and an empty function just
    // removes it. Setting one again moves it to the end of the order in which they are tried.
    m_recognizers.removeIf([&](const auto& entry) { return entry.first == typeName; });
    if (recognizes)
        m_recognizers.append({typeName, std::move(recognizes)});
}

// Makes three passes over the types, so a better kind of match in a later type beats a weaker one
// in an earlier type. With one type listing "z" and a later one "Z", the extension "Z" gives the
// later one; "Z01" fails both list passes and fits the pattern "z[0-9][0-9]" in the third.
QString DocumentController::typeFromFileExtension(const QString& extension) const
{
    if (extension.isEmpty())
        return {};
    for (const DocumentType& type : m_types)
        if (type.extensions.contains(extension))
            return type.name;
    for (const DocumentType& type : m_types)
        if (type.extensions.contains(extension, Qt::CaseInsensitive))
            return type.name;
    for (const DocumentType& type : m_types)
        for (const QString& pattern : type.extensionPatterns)
            if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                   QRegularExpression::CaseInsensitiveOption)
                    .match(extension)
                    .hasMatch())
                return type.name;
    return {};
}

QString DocumentController::typeForFile(const QString& path) const
{
    // suffix() is the part after the last dot: "a.tar.gz" is looked up as "gz".
    const QString byExtension = typeFromFileExtension(QFileInfo(path).suffix());
    if (!byExtension.isEmpty())
        return byExtension;
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);
    // inherits() also accepts parent types, so a type that lists a general MIME type takes in the
    // more special ones.
    for (const DocumentType& type : m_types)
        for (const QString& name : type.mimeTypes)
            if (mime.inherits(name))
                return type.name;
    // A recognizer may be set before its type is registered; until then it is passed over.
    for (const auto& [name, recognizes] : m_recognizers)
        if (documentType(name) && recognizes(path))
            return name;
    return {};
}

QStringList DocumentController::fileExtensionsFromType(const QString& name) const
{
    const DocumentType* type = documentType(name);
    return type ? type->extensions : QStringList();
}

Document* DocumentController::makeDocumentOfType(const QString& name) const
{
    const DocumentType* type = documentType(name);
    if (!type || !type->factory)
        return nullptr;
    return type->factory();
}

Document* DocumentController::openUntitledDocumentOfType(const QString& name, bool display)
{
    Document* document = makeDocumentOfType(name);
    if (!document)
        return nullptr;
    document->setFileType(name);
    // Listed before its windows are made, so handlers of documentAdded run before
    // makeWindowControllers().
    addDocument(document);
    document->makeWindowControllers();
    if (display)
        document->showWindows();
    return document;
}

Document* DocumentController::openDocumentWithContentsOfFile(const QString& path, bool display)
{
    const QFileInfo info(path);
    // A document that is closing has no window left to show: the file opens anew.
    if (Document* open = documentForFileName(info.absoluteFilePath()); open && !open->isClosing()) {
        if (display)
            open->showWindows();
        return open;
    }
    if (!info.isFile()) {
        presentError(tr("The file “%1” could not be opened because it does not exist.").arg(info.fileName()));
        return nullptr;
    }
    const QString type = typeForFile(path);
    Document* document = makeDocumentOfType(type);
    if (!document) {
        presentError(tr("The document “%1” could not be opened. Halcyon cannot open files of this type.")
                         .arg(info.fileName()));
        return nullptr;
    }
    document->setFileName(info.absoluteFilePath());
    document->setFileType(type);
    // A document that cannot read its file has told the user why.
    if (!document->readFromFile(info.absoluteFilePath(), type)) {
        // It was not listed yet, so it can go at once and no documentRemoved is due.
        delete document;
        return nullptr;
    }
    addDocument(document);
    document->makeWindowControllers();
    if (display)
        document->showWindows();
    return document;
}

void DocumentController::addDocument(Document* document)
{
    if (!document || m_documents.contains(document))
        return;
    if (!document->parent())
        document->setParent(this);
    m_documents << document;
    emit documentAdded(document);
}

void DocumentController::removeDocument(Document* document)
{
    if (m_documents.removeAll(document))
        emit documentRemoved(document);
}

Document* DocumentController::documentForFileName(const QString& path) const
{
    // Canonical paths resolve links and "..", so a document is found under whichever path leads to
    // its file. The result is empty for a file that does not exist, which therefore matches
    // nothing.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return nullptr;
    for (Document* document : m_documents)
        if (!document->fileName().isEmpty() && QFileInfo(document->fileName()).canonicalFilePath() == canonical)
            return document;
    return nullptr;
}

WindowController* DocumentController::windowControllerForWindow(const QWidget* window) const
{
    if (!window)
        return nullptr;
    // isWindowLoaded() is asked first because window() would build a missing window during a mere
    // search.
    for (Document* document : m_documents)
        for (WindowController* controller : document->windowControllers())
            if (controller->isWindowLoaded() && controller->window() == window)
                return controller;
    return nullptr;
}

Document* DocumentController::documentForWindow(const QWidget* window) const
{
    WindowController* controller = windowControllerForWindow(window);
    return controller ? controller->document() : nullptr;
}

void DocumentController::presentError(const QString& message)
{
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Open"), message, QMessageBox::Ok);
    // The message names the file, and a file's name is no markup.
    PlainText::showLiterally(*box);
    // open() returns at once, so the box has to delete itself when it is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    AlertTitle::makeRoomForWholeTitle(*box);
    box->open();
}

void DocumentController::newDocument(QObject*)
{
    for (const DocumentType& type : m_types)
        if (type.factory) {
            openUntitledDocumentOfType(type.name, true);
            return;
        }
}

void DocumentController::openDocument(QObject*)
{
    QStringList patterns;
    for (const DocumentType& type : m_types)
        for (const QString& extension : type.extensions)
            patterns << "*." + extension;
    // Extensions "zip" and "z" give "Archives (*.zip *.z)"; with no extensions, no filter is set.
    const QString filter = patterns.isEmpty() ? QString() : tr("Archives (%1)").arg(patterns.join(' '));
    const QStringList files = QFileDialog::getOpenFileNames(nullptr, tr("Open"), QString(), filter);
    for (const QString& file : files)
        openDocumentWithContentsOfFile(file, true);
}
