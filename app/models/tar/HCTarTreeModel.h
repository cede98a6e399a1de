#pragma once
// The tree model of the tar family: a root without packed sizes, size sums
// up the tree, and the tar hooks of the extract and add requests.
#include "HCTreeModel.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <vector>

class HCTarTreeModel : public HCTreeModel {
    Q_OBJECT
public:
    explicit HCTarTreeModel(HCModelDocument* document);
    ~HCTarTreeModel() override;

    void calculateSizesForAllNodes() override;
    // The node's total, written into its size keys and those below it.
    quint64 allSizesForNode(VFNode* node);
    static QString stringForMode(unsigned int mode);

    void prepareExtractedNodesWithNodes(const QList<VFNodePtr>& nodes, const QString& destination) override;
    void addChildWithName(const QString& path, VFNode* parent, bool foldersOnly) override;

    // Where each of the add request's new files is, beside its path: the
    // folder and the name in the file system's bytes, so that writing them
    // looks up each folder once.
    struct AddedSource {
        QByteArray folder;
        QByteArray name;
        unsigned type = 0;  // the kind of item the walk saw (S_IFMT bits)
    };
    const std::vector<AddedSource>& addedSources() const { return m_addedSources; }
    void releaseAddedSources() { m_addedSources = {}; }

protected:
    void initializeRootAndNodes() override;

private:
    void addDiskItem(const QString& path, const QString& parentFullName, bool preserveMac, bool foldersOnly);
    bool confirmOverwrite(VFNode* existing, const QString& name);
    QSet<QString> m_pendingNames;
    // Those of m_pendingNames that are files: a folder of such a name has
    // nothing to merge into.
    QSet<QString> m_pendingFiles;
    // The request's items are written as the walk meets them.
    bool m_writingWhileWalking = false;
    // m_pendingNames holds every name taken, not only the chosen items'.
    bool m_allNamesPending = false;
    // While written as met: the new folders by full name. What goes into
    // one of them hangs below its node at once; only the chosen items wait
    // in the request's list to join the tree.
    QHash<QString, VFNode*> m_newFolders;
    std::vector<AddedSource> m_addedSources;
};
