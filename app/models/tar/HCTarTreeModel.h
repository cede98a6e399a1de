#pragma once
// The tree model of the tar family: a root without packed sizes, size sums
// up the tree, and the tar hooks of the extract and add requests.
#include "HCTreeModel.h"

#include <QSet>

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

protected:
    void initializeRootAndNodes() override;

private:
    void addDiskItem(const QString& path, const QString& parentFullName, bool preserveMac, bool foldersOnly);
    bool confirmOverwrite(VFNode* existing, const QString& name);
    QSet<QString> m_pendingNames;
};
