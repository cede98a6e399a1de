// The node getters of the bridge: they read one key of a browsed entry's
// record and need nothing else of the object side.

#include "HalcyonCMBridge.h"

#include "VFNode.h"
#include "VFNodeContent.h"

namespace {

QVariant nodeValue(VFNode* node, const char* key)
{
    if (!node || !node->content())
        return {};
    return node->content()->value(QString::fromLatin1(key));
}

}  // namespace

extern "C" {

QList<VFNodePtr> CopyChildrenForNode(VFNode* node)
{
    return node ? node->children() : QList<VFNodePtr>();
}

QString GetNameForNode(VFNode* node)
{
    return nodeValue(node, "HCName").toString();
}

std::uint32_t GetCommandIDForNode(VFNode* node)
{
    return std::uint32_t(nodeValue(node, "HCCommandID").toULongLong());
}

int GetInvisibleCountForNode(VFNode* node)
{
    return nodeValue(node, "HCInvisibleCount").toInt();
}

QString GetTypeForNode(VFNode* node)
{
    return nodeValue(node, "HCFDType").toString();
}

int GetLeafForNode(VFNode* node)
{
    return nodeValue(node, "HCLeaf").toBool() ? 1 : 0;
}

int IsNodeInvisible(VFNode* node)
{
    return nodeValue(node, "HCInvisible").toBool() ? 1 : 0;
}

}  // extern "C"
