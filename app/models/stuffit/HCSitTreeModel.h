#pragma once
// The tree model of the classic Mac archives: a root with packed sizes,
// packed and unpacked sums up the tree (a file's sizes hold both forks), and
// the work list of extraction requests. Read-only: no add or rename hooks.

#include "HCTreeModel.h"

class HCSitTreeModel : public HCTreeModel {
    Q_OBJECT
public:
    explicit HCSitTreeModel(HCModelDocument* document);
    ~HCSitTreeModel() override;

    void calculateSizesForAllNodes() override;
    // The node's total, written into its number and display keys and into
    // those of every node below it.
    quint64 allCompressedSizesForNode(VFNode* node);
    quint64 allUncompressedSizesForNode(VFNode* node);

    void prepareExtractedNodesWithNodes(const QList<VFNodePtr>& nodes, const QString& destination) override;

protected:
    void initializeRootAndNodes() override;
};
