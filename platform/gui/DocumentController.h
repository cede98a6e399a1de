#pragma once
// Keeps the open documents and the table of document types.
//
// Registering a document type: give its name, the file extensions (without
// the dot) and MIME types that select it, and a factory that makes an empty
// document of the class that handles it:
//
//     controller->registerDocumentType({"ZIP Archive", {"zip"}, {"application/zip"},
//                                       [] { return new HCDocument; }});
//
// Files are then opened by extension (or, failing that, by MIME type, and
// then by what a type's recogniser finds in the file) and new untitled
// documents are made by type name. A type registered without a factory is
// known by name and extension but opens nothing.
//
// The first controller created is the shared one.

#include "Document.h"

#include <QList>
#include <QPair>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class WindowController;

struct DocumentType {
    QString name;
    QStringList extensions;
    QStringList mimeTypes;
    std::function<Document*()> factory;
    // Wildcard patterns of further extensions that select the type, in any
    // letter case ("z[0-9][0-9]" for numbered volumes); the Open panel does
    // not offer them.
    QStringList extensionPatterns = {};
};

class DocumentController : public QObject {
    Q_OBJECT
public:
    explicit DocumentController(QObject* parent = nullptr);
    ~DocumentController() override;

    static DocumentController* sharedDocumentController();

    // A type registered again under its name replaces the earlier entry.
    void registerDocumentType(const DocumentType& type);
    // How to tell a file of the type by its content, for files whose name
    // and MIME type tell nothing (a MacBinary file called ".bin").
    void setContentRecognizer(const QString& typeName, std::function<bool(const QString& path)> recognizes);
    const QList<DocumentType>& documentTypes() const { return m_types; }
    const DocumentType* documentType(const QString& name) const;
    // The type whose extensions hold `extension`; an exact match wins over one
    // that differs in letter case ("Z" and "z" may name different types), and
    // either over a type's extension patterns.
    QString typeFromFileExtension(const QString& extension) const;
    QString typeForFile(const QString& path) const;
    QStringList fileExtensionsFromType(const QString& name) const;

    // A new document of the type from its factory; nullptr when the type is
    // unknown or has no document class.
    virtual Document* makeDocumentOfType(const QString& name) const;
    virtual Document* openUntitledDocumentOfType(const QString& name, bool display);
    // Opens the file as a document of the type that its name selects; the
    // document of a file that is open already (and not closing) comes to the
    // front instead.
    // nullptr when it cannot be opened; errors the document did not report
    // itself are shown.
    virtual Document* openDocumentWithContentsOfFile(const QString& path, bool display);

    void addDocument(Document* document);
    void removeDocument(Document* document);
    QList<Document*> documents() const { return m_documents; }
    Document* documentForFileName(const QString& path) const;
    Document* documentForWindow(const QWidget* window) const;
    WindowController* windowControllerForWindow(const QWidget* window) const;

    // Shows a message that does not stop the event loop.
    virtual void presentError(const QString& message);

public slots:
    // An untitled document of the first registered type that can make one.
    virtual void newDocument(QObject* sender);
    // Asks for files with the registered extensions and opens them.
    virtual void openDocument(QObject* sender);

signals:
    void documentAdded(Document* document);
    void documentRemoved(Document* document);

private:
    QList<DocumentType> m_types;
    QList<QPair<QString, std::function<bool(const QString&)>>> m_recognizers;
    QList<Document*> m_documents;
};
