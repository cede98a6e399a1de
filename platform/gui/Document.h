#pragma once
// A document: one file of one document type, with its windows. Subclasses
// read and write the file and make their window controllers; the document
// controller creates them through its type table and keeps them open.

#include <QList>
#include <QObject>
#include <QString>

class WindowController;

class Document : public QObject {
    Q_OBJECT
public:
    explicit Document(QObject* parent = nullptr);
    ~Document() override;

    QString fileName() const { return m_fileName; }
    void setFileName(const QString& path) { m_fileName = path; }
    QString fileType() const { return m_fileType; }
    virtual void setFileType(const QString& type) { m_fileType = type; }
    // The file's name, or "Untitled" before the document has a file.
    QString displayName() const;

    virtual bool readFromFile(const QString& path, const QString& type);
    virtual bool writeToFile(const QString& path, const QString& type);
    // Writes the document to the path and, when that worked, makes it the
    // document's file: its windows take the new name.
    bool saveToFile(const QString& path, const QString& type);
    virtual void makeWindowControllers() {}

    // The document owns its window controllers.
    void addWindowController(WindowController* controller);
    void removeWindowController(WindowController* controller);
    QList<WindowController*> windowControllers() const { return m_windowControllers; }
    void showWindows();

    // Closes every window without asking, leaves the document controller and
    // deletes the document once control returns to the event loop.
    virtual void close();
    bool isClosed() const { return m_closed; }
    // From the moment its close begins (a subclass may wait for work first).
    virtual bool isClosing() const { return m_closed; }

signals:
    void closed(Document* document);

private:
    QString m_fileName;
    QString m_fileType;
    QList<WindowController*> m_windowControllers;
    bool m_closed = false;
};
