#pragma once
// One column of the archive window's list view as the preferences keep it:
// the entry key it shows, its title, widths and editability. Stored as a
// versioned byte record, one per column, in the column order of the view.

#include <QByteArray>
#include <QString>

#include <optional>

struct HCListColumn {
    QString identifier;  // the entry key shown, e.g. "HCName"
    QString title;
    bool editable = false;
    bool resizable = true;
    double minWidth = 0;
    double width = 0;
    double maxWidth = 0;

    QByteArray archived() const;
    // nullopt for bytes that are not a column record of a known version.
    static std::optional<HCListColumn> unarchived(const QByteArray& data);

    friend bool operator==(const HCListColumn&, const HCListColumn&) = default;
};
