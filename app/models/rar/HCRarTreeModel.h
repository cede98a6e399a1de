#pragma once
// The tree model of RAR and comic-book RAR archives: a root with packed
// sizes, packed and unpacked sums up the tree (a folder's packed total also
// counts its own AppleDouble partner), the extraction work list by folder
// in the archive, and previews that each extract into a fresh folder.

#include "HCTreeModel.h"

class HCRarTreeModel : public HCTreeModel {
    Q_OBJECT
public:
    explicit HCRarTreeModel(HCModelDocument* document);
    ~HCRarTreeModel() override;

    void calculateSizesForAllNodes() override;
    // The node's total, written into its number and display keys and into
    // those of every node below it.
    quint64 allCompressedSizesForNode(VFNode* node);
    quint64 allUncompressedSizesForNode(VFNode* node);

    void prepareExtractedNodesWithNodes(const QList<VFNodePtr>& nodes, const QString& destination) override;
    void extractNodesOpenWithApp(const QList<VFNodePtr>& nodes, const QString& application) override;

protected:
    void initializeRootAndNodes() override;
};
