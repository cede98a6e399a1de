#pragma once
// Drag data that promises files: their URIs exist only once a drop target
// asks for them. Then the provider makes the files in a fresh folder and the
// URIs are handed over; a drag that is abandoned makes nothing.

#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class VAPromisedFilesMimeData : public QMimeData {
    Q_OBJECT
public:
    // Makes the files in the destination folder and answers their names.
    using Provider = std::function<QStringList(const QUrl& destination)>;

    // `parentFolder` holds the folder made for the files.
    VAPromisedFilesMimeData(Provider provider, const QString& parentFolder, const QStringList& fileTypes);

    QStringList promisedFileTypes() const { return m_types; }
    bool wereFilesProduced() const { return m_urls.has_value(); }
    // The folder the files went to; empty before they are asked for.
    QString destinationFolder() const { return m_destination; }

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    const QList<QUrl>& produce() const;

    Provider m_provider;
    QString m_parentFolder;
    QStringList m_types;
    mutable QString m_destination;
    mutable std::optional<QList<QUrl>> m_urls;
};
