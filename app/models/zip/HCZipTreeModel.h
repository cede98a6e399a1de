#pragma once
// The tree model of the ZIP family: a root with packed sizes, packed and
// unpacked sums up the tree (a folder's packed total also counts its own
// AppleDouble partner), and the ZIP hooks of the requests.

#include "HCTreeModel.h"

class HCZipTreeModel : public HCTreeModel {
    Q_OBJECT
public:
    explicit HCZipTreeModel(HCDocument* document);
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
};
