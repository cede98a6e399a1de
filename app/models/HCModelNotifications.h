#pragma once
// Notifications of the archive models, posted on the main thread on the
// default local centre with the posting model as object. The window reads
// status and progress back from the object.

#include <QString>

// Both models.
inline const QString HCDocumentModelsStatusInfoChangedNotification = QStringLiteral("HCDocumentModelsStatusInfoChanged");

// Tree model.
inline const QString HCTreeModelShowInvisibleFilesChangedNotification = QStringLiteral("CTreeModelShowInvisibleFilesChanged");
inline const QString HCTreeModelOverwriteInfoNotification = QStringLiteral("HCTreeModelOverwriteInfo");
inline const QString HCTreeModelDefaultPreviewAppInfoNotification = QStringLiteral("HCTreeModelDefaultPreviewAppInfo");
inline const QString HCTreeModelFileArchivedNotification = QStringLiteral("HCTreeModelFileArchived");
inline const QString HCTreeModelSearchResultUpdatedNotification = QStringLiteral("HCTreeModelSearchResultUpdated");

// Disk model; the four below carry their text under "description".
inline const QString HCDocumentModelsProgressInfoChangedNotification = QStringLiteral("HCDocumentModelsProgressInfoChanged");
inline const QString HCDiskModelFileIOErrorNotification = QStringLiteral("HCDiskModelFileIOError");
inline const QString HCDiskModelProcessWarningNotification = QStringLiteral("HCDiskModelProcessWarning");
inline const QString HCDiskModelPasswordRequestedNotification = QStringLiteral("HCDiskModelPasswordRequested");
inline const QString HCDiskModelOpenWarningNotification = QStringLiteral("HCDiskModelOpenWarning");
