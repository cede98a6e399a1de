#pragma once
// The tree model of the ZIP family: a root with packed sizes, packed and
// unpacked sums up the tree (a folder's packed total also counts its own
// AppleDouble partner), and the ZIP hooks of the requests.

#include "HCTreeModel.h"

#include <QSet>

class HCZipTreeModel : public HCTreeModel {
    Q_OBJECT
public:
    explicit HCZipTreeModel(HCModelDocument* document);
    ~HCZipTreeModel() override;

    void calculateSizesForAllNodes() override;
    // The node's total, written into its number and display keys and into
    // those of every node below it.
    quint64 allCompressedSizesForNode(VFNode* node);
    quint64 allUncompressedSizesForNode(VFNode* node);

    void prepareExtractedNodesWithNodes(const QList<VFNodePtr>& nodes, const QString& destination) override;
    void addChildWithName(const QString& path, VFNode* parent, bool foldersOnly) override;
    void renameNodeWithParentName(VFNode* node, const QString& parentFullName) override;

protected:
    void initializeRootAndNodes() override;

private:
    struct AddOptions {
        bool preserveMac = false;
        bool foldersOnly = false;
        QString comment;
    };
    // One disk item and, for a folder, everything below it.
    void addDiskItem(const QString& path, const QString& parentFullName, const AddOptions& options);
    // Asks whether an existing entry is to be replaced; false keeps it.
    bool confirmOverwrite(VFNode* existing, const QString& name);

    // Full names that this add request has taken already: two dropped items
    // of one name must not both go in. Those of files too: a folder of such
    // a name has nothing to merge into.
    QSet<QString> m_pendingNames;
    QSet<QString> m_pendingFiles;
};
