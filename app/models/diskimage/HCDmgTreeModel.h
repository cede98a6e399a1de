#pragma once
// The tree model of the disk-image types: a root without packed sizes,
// folder sizes summed up the tree, and the hooks that turn selected entries
// into work on the attached volume.

#include "HCTreeModel.h"

class HCDmgTreeModel : public HCTreeModel {
    Q_OBJECT
public:
    explicit HCDmgTreeModel(HCModelDocument* document);
    ~HCDmgTreeModel() override;

    void calculateSizesForAllNodes() override;
    // The node's total, written into the size keys of it and every node below.
    quint64 allSizesForNode(VFNode* node);

    void prepareExtractedNodesWithNodes(const QList<VFNodePtr>& nodes, const QString& destination) override;
    void addChildWithName(const QString& path, VFNode* parent, bool foldersOnly) override;
    void renameNodeWithParentName(VFNode* node, const QString& parentFullName) override;

    // Keys of the rename record.
    static const QString kOldFileNameKey;
    static const QString kNewFileNameKey;

protected:
    void initializeRootAndNodes() override;

private:
    void addDiskItem(const QString& path, const QString& parentFullName, bool foldersOnly);
};
