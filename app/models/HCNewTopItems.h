#pragma once
// The items an extraction writes straight into the destination, beside the
// user's own. Each item at the top is made new there: never over, into or
// through an item of its name that stands there already. What the run made
// is known, so that a stop takes back only that. A name that someone else
// takes meanwhile is written into a hidden folder aside instead, made on
// first need, from which the request puts the item in place as it does from
// its hidden folder: asked about, or under a free name.
//
// The run keeps it while it writes (HCSafeDestination asks it for every name
// at the top); the request keeps it past the run for the items aside and for
// a stop.

#include <QByteArray>
#include <QSet>
#include <QString>

class HCNewTopItems {
public:
    explicit HCNewTopItems(const QString& destination);
    // Closes the folder aside; what it holds stays for the request.
    ~HCNewTopItems();
    HCNewTopItems(const HCNewTopItems&) = delete;
    HCNewTopItems& operator=(const HCNewTopItems&) = delete;

    // Where an item of this name at the top goes: Free, into the destination
    // as a new name; Made, into the destination over what this run made
    // there; Aside, into the folder aside.
    enum class Place { Free, Made, Aside };
    Place placeOf(const QByteArray& name) const;
    void noteMade(const QByteArray& name) { m_made.insert(name); }
    // The item made was removed again (its entry failed): a stop leaves the
    // name alone.
    void forgetMade(const QByteArray& name) { m_made.remove(name); }
    // The name is taken in the destination: from now on its items go aside.
    // The folder aside, open; -1 (errno set) where none can be made.
    int putAside(const QByteArray& name);
    // The folder aside, -1 while there is none.
    int asideFolder() const { return m_asideFd; }
    const QString& asidePath() const { return m_asidePath; }

    // The path of an item under the destination where the run placed it:
    // below the folder aside when its name at the top went there.
    QString placedPath(const QString& path) const;

    // Removes what the run made at the top, links and all, and the folder
    // aside; nothing that the destination held besides.
    void removeAll();
    // Removes the folder aside with whatever it still holds.
    void removeAside();

private:
    QString m_destination;
    QSet<QByteArray> m_made;
    QSet<QByteArray> m_aside;
    QString m_asidePath;
    int m_asideFd = -1;
};
