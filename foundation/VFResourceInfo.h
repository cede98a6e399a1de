#pragma once
// One resource of a resource file, known by type and index; its id, name and
// data are loaded when first asked for.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class ResourceMap;

class VFResourceInfo {
public:
    // Of the current resource file.
    static VFResourceInfo resourceInfoWithType(quint32 type, qint16 index);
    VFResourceInfo(std::shared_ptr<const ResourceMap> map, quint32 type, qint16 index);

    quint32 resourceType() const { return m_type; }
    qint16 resourceIndex() const { return m_index; }
    // 0 and an empty name, with a log line, when the resource cannot be found.
    qint16 resourceId() const;
    QString name() const;
    // nullopt, with a log line, when the data cannot be read.
    std::optional<QByteArray> data() const;
    QString description() const;

    void setTypeIndex(quint32 type, qint16 index);

private:
    bool getResourceInfo() const;

    std::shared_ptr<const ResourceMap> m_map;
    quint32 m_type = 0;
    qint16 m_index = 0;  // 1-based among the resources of the type
    mutable std::optional<qint16> m_id;
    mutable QString m_name;
    mutable std::optional<QByteArray> m_data;
};

// A four-character code as the Finder shows a file type: 'TEXT'.
QString fileTypeText(quint32 type);
