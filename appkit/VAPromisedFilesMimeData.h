#pragma once
// Drag data that promises files. The files are made only once the drag has
// been dropped on a target that took it: then the provider makes them in a
// fresh folder and their URIs are handed over. A target that looks at the
// drag before the drop (file managers do, to choose what to offer) sees the
// URIs the files will have, in that folder, which holds nothing yet; a drag
// that is abandoned (refused, or given up with Escape) makes nothing and
// leaves no folder behind.

#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QDrag;

class VAPromisedFilesMimeData : public QMimeData {
    Q_OBJECT
public:
    // Makes the files in the destination folder and answers their names.
    using Provider = std::function<QStringList(const QUrl& destination)>;

    // `parentFolder` holds the folder made for the files; `plannedNames` are
    // the names they will have.
    VAPromisedFilesMimeData(Provider provider, const QString& parentFolder, const QStringList& fileTypes,
                            const QStringList& plannedNames = {});
    ~VAPromisedFilesMimeData() override;

    // Runs the drag (with `run`, or QDrag::exec with `actions`) and tells its
    // promised files, if it carries any, how it ended.
    static Qt::DropAction execDrag(QDrag* drag, Qt::DropActions actions,
                                   const std::function<Qt::DropAction(QDrag*)>& run = {});

    // How the drag ended: a drop that a target took lets the files be made
    // when the target asks for them; any other end makes none, ever.
    void dragEnded(Qt::DropAction action);
    bool isDropAccepted() const { return m_state == State::Dropped; }

    QStringList promisedFileTypes() const { return m_types; }
    bool wereFilesProduced() const { return m_urls.has_value(); }
    // The folder the files go to; empty before a target asked.
    QString destinationFolder() const { return m_destination; }

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    enum class State { Dragging, Dropped, Abandoned };
    bool makeDestination() const;
    QList<QUrl> urlsFor(const QStringList& names) const;
    const QList<QUrl>& produce() const;
    void removeUnusedDestination();

    Provider m_provider;
    QString m_parentFolder;
    QStringList m_types;
    QStringList m_plannedNames;
    State m_state = State::Dragging;
    mutable QString m_destination;
    mutable std::optional<QList<QUrl>> m_urls;
};
