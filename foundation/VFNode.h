#pragma once
// The generic tree node of every entry tree. A node owns its children and its
// content; the parent link is weak. Nodes are reference counted, so that a
// snapshot of children keeps them alive while a caller re-sorts the parent,
// and a node may stand in the children more than once.

#include "VFNodeContent.h"

#include <QDataStream>
#include <QList>
#include <QString>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

class VFNode;

// An owning reference to a node.
class VFNodePtr {
public:
    VFNodePtr() = default;
    VFNodePtr(std::nullptr_t) {}
    VFNodePtr(VFNode* node);
    VFNodePtr(const VFNodePtr& other) : VFNodePtr(other.m_node) {}
    VFNodePtr(VFNodePtr&& other) noexcept : m_node(other.m_node) { other.m_node = nullptr; }
    VFNodePtr& operator=(VFNodePtr other) noexcept
    {
        std::swap(m_node, other.m_node);
        return *this;
    }
    ~VFNodePtr();

    VFNode* get() const { return m_node; }
    VFNode* operator->() const { return m_node; }
    VFNode& operator*() const { return *m_node; }
    explicit operator bool() const { return m_node != nullptr; }
    friend bool operator==(const VFNodePtr& a, const VFNodePtr& b) { return a.m_node == b.m_node; }

private:
    friend class VFNode;
    VFNode* m_node = nullptr;
};

inline constexpr char VFNodeContentKey[] = "VFNodeContent";
inline constexpr char VFNodeChildrenKey[] = "VFNodeChildren";

// The index answered when a child is not found.
inline constexpr int VFNotFound = 2147483647;

class VFNode {
public:
    static VFNodePtr treeNodeWithContent(std::unique_ptr<VFNodeContent> content = {});

    VFNode(const VFNode&) = delete;
    VFNode& operator=(const VFNode&) = delete;

    VFNodeContent* content() const { return m_content.get(); }
    void setContent(std::unique_ptr<VFNodeContent> content) { m_content = std::move(content); }

    VFNode* parent() const { return m_parent; }
    void setParent(VFNode* parent) { m_parent = parent; }

    // A snapshot: later changes to this node do not show in it.
    QList<VFNodePtr> children() const;
    // First and last child, or a child by index; nullptr when there is none.
    VFNode* firstChild() const;
    VFNode* lastChild() const;
    VFNode* childAtIndex(int index) const;
    int numberOfChildren() const { return int(m_count); }
    // Nodes are equal only when identical, so both answer the first
    // occurrence of that very node, or VFNotFound.
    int indexOfChild(const VFNode* child) const;
    int indexOfChildIdenticalToChild(const VFNode* child) const;

    void addChild(VFNodePtr child);
    void addChildren(const QList<VFNodePtr>& children);
    // False, changing nothing, when the index is outside 0...numberOfChildren.
    bool insertChild(VFNodePtr child, int index);
    bool insertChildren(const QList<VFNodePtr>& children, int index);

    // Puts the children in a new order: `order[i]` is the present place of
    // the child that goes to place i. Every child gets this node as parent,
    // as when they are inserted again. False, changing nothing, when `order`
    // is not a permutation of the places.
    bool reorderChildren(const std::vector<quint32>& order);

    // Removes every occurrence of the child and clears its parent link; a
    // node that is not a child is left alone.
    void removeChild(const VFNode* child);
    // Former children keep their parent link: re-sorting removes all
    // children and inserts them again, which sets the link anew.
    void removeAllChildren();
    void removeFromParent();

    // A deep copy of the subtree, contents cloned; the copy has no parent.
    VFNodePtr copy() const;

    // Versioned archive of the subtree; the parent is not archived.
    void encodeWithCoder(QDataStream& out) const;
    // nullptr, with the stream's status set, when the data is not an archive
    // of a tree or holds a content type that has no registered decoder.
    static VFNodePtr initWithCoder(QDataStream& in);

    // Nodes are ordered by their contents, never by themselves.
    int compare(const VFNode&) const { return 0; }

    QString description() const;

private:
    friend class VFNodePtr;
    explicit VFNode(std::unique_ptr<VFNodeContent> content);
    ~VFNode() = default;
    // Nodes come from slabs (VFNodeAllocator), not one heap block each.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size);

    static void retain(VFNode* node) { node->m_refs.fetch_add(1, std::memory_order_relaxed); }
    static void release(VFNode* node);
    void reserveFor(quint32 count);
    void insertRetained(VFNode* const* nodes, quint32 count, quint32 index);

    // Kept small: an archive's tree may have millions of nodes.
    std::unique_ptr<VFNodeContent> m_content;
    VFNode* m_parent = nullptr;
    VFNode** m_children = nullptr;
    quint32 m_count = 0;
    quint32 m_capacity = 0;
    std::atomic<quint32> m_refs{0};
};

inline VFNodePtr::VFNodePtr(VFNode* node) : m_node(node)
{
    if (m_node)
        VFNode::retain(m_node);
}

inline VFNodePtr::~VFNodePtr()
{
    if (m_node)
        VFNode::release(m_node);
}
