/*
 * Implements a tree in which every slot of a children array accounts for one reference to its
 * node, counted inside the node itself. Insertions all pass through insertRetained(), which takes
 * those references and sets the parent link; release() gives references back and frees a node when
 * the last one goes. Copying, archiving and freeing walk the tree with an explicit stack, so their
 * depth is bounded by memory and not by the thread's stack. encodeWithCoder() and initWithCoder()
 * share one layout and have to change together.
 */
#include "VFNode.h"

#include "VFNodeAllocator.h"

#include <QHash>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {
constexpr quint32 kArchiveMagic = 0x56464E44;  // "VFND"
constexpr quint32 kArchiveVersion = 1;
// Content tags of the archive: none, a type named once, then its index.
constexpr quint16 kNoContent = 0;
// Cannot clash with an index: indices start at 1, and both writer and reader stop at 0xFFFE types.
constexpr quint16 kNewContentType = 0xFFFF;
}  // namespace

VFNode::VFNode(std::unique_ptr<VFNodeContent> content) : m_content(std::move(content)) {}

void* VFNode::operator new(std::size_t size)
{
    return VFNodeAllocator::poolFor<VFNode>().allocate(size);
}

void VFNode::operator delete(void* block, std::size_t size)
{
    VFNodeAllocator::poolFor<VFNode>().deallocate(block, size);
}

// The count starts at 0 and the returned pointer raises it to 1, so a new node is freed again
// unless the caller keeps the pointer or adds the node to a parent.
VFNodePtr VFNode::treeNodeWithContent(std::unique_ptr<VFNodeContent> content)
{
    return VFNodePtr(new VFNode(std::move(content)));
}

// Frees a whole subtree without recursion: archives can nest deeply enough
// to exhaust a worker thread's stack. Children that outlive their parent
// lose the link instead of keeping a dangling one.
void VFNode::release(VFNode* node)
{
    // The release half publishes this thread's writes to the node; the acquire half lets whichever
    // thread drops the last reference see them before it destroys the node.
    if (node->m_refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Leaves skip the work list and its heap allocation. The array may still exist here, as
    // removeChild() lowers the count but keeps the capacity.
    if (node->m_count == 0) {
        std::free(node->m_children);
        delete node;
        return;
    }
    std::vector<VFNode*> dying{node};
    while (!dying.empty()) {
        VFNode* n = dying.back();
        dying.pop_back();
        for (quint32 i = 0; i < n->m_count; ++i) {
            VFNode* child = n->m_children[i];
            // A child that was later inserted under another parent keeps that newer link.
            if (child->m_parent == n)
                child->m_parent = nullptr;
            // A child standing here twice loses one reference per slot, so it reaches zero at its
            // last slot at the earliest and is queued once.
            if (child->m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
                dying.push_back(child);
        }
        std::free(n->m_children);
        n->m_children = nullptr;
        n->m_count = 0;
        delete n;
    }
}

// Doubles from 2, so that adding children one by one stays cheap: a request for 5 on an empty node
// goes 2, 4, 8. Past 0x7FFFFFFF doubling would overflow, and the exact count is taken.
void VFNode::reserveFor(quint32 count)
{
    if (count <= m_capacity)
        return;
    quint32 capacity = m_capacity ? m_capacity : 2;
    while (capacity < count)
        capacity = capacity > 0x7FFFFFFF ? count : capacity * 2;
    // The result goes to a local first: when realloc fails, the old array is still valid and still
    // belongs to the node.
    auto* grown = static_cast<VFNode**>(std::realloc(m_children, sizeof(VFNode*) * capacity));
    if (!grown)
        throw std::bad_alloc();
    m_children = grown;
    m_capacity = capacity;
}

// Callers must have checked that `index` is at most m_count and that no node is null. Growing
// comes first, so a failed allocation throws before any link or count has changed.
void VFNode::insertRetained(VFNode* const* nodes, quint32 count, quint32 index)
{
    reserveFor(m_count + count);
    // Opens the gap: inserting 2 nodes at index 1 of A, B, C moves B and C to places 3 and 4.
    std::memmove(m_children + index + count, m_children + index, sizeof(VFNode*) * (m_count - index));
    for (quint32 i = 0; i < count; ++i) {
        nodes[i]->m_parent = this;
        retain(nodes[i]);
        m_children[index + i] = nodes[i];
    }
    m_count += count;
}

QList<VFNodePtr> VFNode::children() const
{
    QList<VFNodePtr> list;
    list.reserve(m_count);
    for (quint32 i = 0; i < m_count; ++i)
        list.append(VFNodePtr(m_children[i]));
    return list;
}

VFNode* VFNode::firstChild() const
{
    return m_count ? m_children[0] : nullptr;
}

VFNode* VFNode::lastChild() const
{
    return m_count ? m_children[m_count - 1] : nullptr;
}

VFNode* VFNode::childAtIndex(int index) const
{
    return index >= 0 && quint32(index) < m_count ? m_children[index] : nullptr;
}

int VFNode::indexOfChild(const VFNode* child) const
{
    return indexOfChildIdenticalToChild(child);
}

int VFNode::indexOfChildIdenticalToChild(const VFNode* child) const
{
    for (quint32 i = 0; i < m_count; ++i)
        if (m_children[i] == child)
            return int(i);
    return VFNotFound;
}

void VFNode::addChild(VFNodePtr child)
{
    if (child)
        insertRetained(&child.m_node, 1, m_count);
}

void VFNode::addChildren(const QList<VFNodePtr>& children)
{
    insertChildren(children, int(m_count));
}

// A null child at a valid index inserts nothing and still answers true; false only means a bad
// index.
bool VFNode::insertChild(VFNodePtr child, int index)
{
    if (index < 0 || quint32(index) > m_count)
        return false;
    if (child)
        insertRetained(&child.m_node, 1, quint32(index));
    return true;
}

bool VFNode::insertChildren(const QList<VFNodePtr>& children, int index)
{
    if (index < 0 || quint32(index) > m_count)
        return false;
    // Nulls are dropped before the gap is sized, so the count passed on matches the slots that get
    // filled.
    std::vector<VFNode*> nodes;
    nodes.reserve(children.size());
    for (const VFNodePtr& child : children)
        if (child)
            nodes.push_back(child.get());
    insertRetained(nodes.data(), quint32(nodes.size()), quint32(index));
    return true;
}

// The right length, with no place out of range or repeated, proves a permutation. Each node then
// keeps its number of slots, so no reference count changes. With A, B, C and order 2, 0, 1 the
// result is C, A, B.
bool VFNode::reorderChildren(const std::vector<quint32>& order)
{
    if (order.size() != m_count)
        return false;
    std::vector<bool> seen(m_count);
    for (const quint32 place : order) {
        if (place >= m_count || seen[place])
            return false;
        seen[place] = true;
    }
    std::vector<VFNode*> reordered(m_count);
    for (quint32 i = 0; i < m_count; ++i) {
        reordered[i] = m_children[order[i]];
        reordered[i]->m_parent = this;
    }
    std::copy(reordered.begin(), reordered.end(), m_children);
    return true;
}

void VFNode::removeChild(const VFNode* child)
{
    if (indexOfChild(child) == VFNotFound)
        return;
    // Holds the child through the loop, which still compares against it after its slots have been
    // released.
    VFNodePtr keep(const_cast<VFNode*>(child));
    keep->m_parent = nullptr;
    // Closes the gaps in one pass and keeps the order: removing X from A, X, B, X leaves A, B.
    quint32 kept = 0;
    for (quint32 i = 0; i < m_count; ++i) {
        if (m_children[i] == child)
            release(m_children[i]);
        else
            m_children[kept++] = m_children[i];
    }
    m_count = kept;
}

void VFNode::removeAllChildren()
{
    // The node is already empty and consistent before the first release, which may destroy whole
    // subtrees.
    VFNode** old = std::exchange(m_children, nullptr);
    const quint32 count = std::exchange(m_count, 0);
    m_capacity = 0;
    for (quint32 i = 0; i < count; ++i)
        release(old[i]);
    std::free(old);
}

void VFNode::removeFromParent()
{
    if (!m_parent)
        return;
    // If the parent held the last reference, the node is freed when this goes out of scope; a
    // caller that goes on using it needs its own VFNodePtr.
    VFNodePtr keep(this);
    m_parent->removeChild(this);
}

// Each slot is cloned on its own, so a node standing twice among the children becomes two separate
// nodes in the copy.
VFNodePtr VFNode::copy() const
{
    auto cloneOf = [](const VFNode* n) {
        return treeNodeWithContent(n->m_content ? n->m_content->clone() : nullptr);
    };
    VFNodePtr root = cloneOf(this);
    // Plain pointers suffice for the targets: each one is already owned by the root or by its
    // parent in the copy.
    std::vector<std::pair<const VFNode*, VFNode*>> pending{{this, root.get()}};
    while (!pending.empty()) {
        auto [source, target] = pending.back();
        pending.pop_back();
        target->reserveFor(source->m_count);
        for (quint32 i = 0; i < source->m_count; ++i) {
            VFNodePtr child = cloneOf(source->m_children[i]);
            target->addChild(child);
            if (source->m_children[i]->m_count)
                pending.emplace_back(source->m_children[i], child.get());
        }
    }
    return root;
}

void VFNode::encodeWithCoder(QDataStream& out) const
{
    out << kArchiveMagic << kArchiveVersion;
    QHash<QString, quint16> types;
    // Pre-order: each node's content, then its number of children.
    std::vector<const VFNode*> pending{this};
    while (!pending.empty() && out.status() == QDataStream::Ok) {
        const VFNode* n = pending.back();
        pending.pop_back();
        if (!n->m_content) {
            out << kNoContent;
        } else {
            const QString type = n->m_content->archiveTypeName();
            auto known = types.constFind(type);
            if (known != types.constEnd()) {
                out << *known;
            } else {
                // One more type would get the index 0xFFFF, which the reader takes for the start
                // of a new name.
                if (types.size() >= kNewContentType - 1) {
                    out.setStatus(QDataStream::WriteFailed);
                    return;
                }
                // Numbers types from 1 in order of first use. For contents of types A, B, A the
                // tags are 0xFFFF with "A", 0xFFFF with "B", then 1.
                types.insert(type, quint16(types.size() + 1));
                out << kNewContentType << type;
            }
            n->m_content->encode(out);
        }
        out << n->m_count;
        // Pushed last to first, so that the first child is popped, and written, next.
        for (quint32 i = n->m_count; i > 0; --i)
            pending.push_back(n->m_children[i - 1]);
    }
}

VFNodePtr VFNode::initWithCoder(QDataStream& in)
{
    quint32 magic = 0, version = 0;
    in >> magic >> version;
    if (in.status() != QDataStream::Ok || magic != kArchiveMagic || version != kArchiveVersion) {
        if (in.status() == QDataStream::Ok)
            in.setStatus(QDataStream::ReadCorruptData);
        return nullptr;
    }
    QList<QString> types;
    // Each open node with the number of children still to be read; counts
    // are never trusted to size anything, so a short stream just fails.
    std::vector<std::pair<VFNode*, quint32>> open;
    VFNodePtr root;
    bool corrupt = false;
    do {
        quint16 tag = 0;
        in >> tag;
        if (tag == kNewContentType) {
            QString type;
            in >> type;
            if (types.size() >= kNewContentType - 1) {
                corrupt = true;
                break;
            }
            types.append(type);
            // The new name now has the same index the writer gave it, and the checks below serve
            // both kinds of tag.
            tag = quint16(types.size());
        }
        if (in.status() != QDataStream::Ok || tag > types.size()) {
            corrupt = true;
            break;
        }
        std::unique_ptr<VFNodeContent> content;
        if (tag != kNoContent && !(content = VFNodeContent::decode(types[tag - 1], in))) {
            corrupt = true;
            break;
        }
        quint32 childCount = 0;
        in >> childCount;
        if (in.status() != QDataStream::Ok)
            break;
        VFNodePtr node = treeNodeWithContent(std::move(content));
        if (open.empty()) {
            root = node;
        } else {
            // A parent is closed as its last child arrives, before that child is opened itself.
            // For a root with children A and B, where A has child C, the counts read are 2, 1, 0,
            // 0: C closes A, B closes the root, and the loop ends.
            open.back().first->addChild(node);
            if (--open.back().second == 0)
                open.pop_back();
        }
        if (childCount)
            open.emplace_back(node.get(), childCount);
    } while (!open.empty());
    // An error the stream already reports, such as reading past the end, is kept rather than
    // overwritten.
    if (corrupt && in.status() == QDataStream::Ok)
        in.setStatus(QDataStream::ReadCorruptData);
    if (in.status() != QDataStream::Ok)
        return nullptr;
    return root;
}

QString VFNode::description() const
{
    QString children = QStringLiteral("(\n");
    for (quint32 i = 0; i < m_count; ++i) {
        children += QStringLiteral("    ") + m_children[i]->description();
        children += i + 1 < m_count ? QStringLiteral(",\n") : QStringLiteral("\n");
    }
    children += u')';
    const QString self = QStringLiteral("<VFNode: 0x%1>").arg(quintptr(this), 0, 16);
    // The three-argument arg() fills all places in one pass, so a "%1" inside a content's
    // description stays as text.
    return QStringLiteral("VFNode: %1\t\t\t\n\tcontent: %2\t\t\t\n\tchildren: %3")
        .arg(self, m_content ? m_content->description() : QStringLiteral("(null)"), children);
}
