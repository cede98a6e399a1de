// Builds, sorts, copies, archives and unarchives an entry tree of a million
// nodes (or the count given) and prints the time of each step, in all and per
// node, and the memory per node.

#include "BenchEntryRecord.h"
#include "VFNode.h"

#include <QElapsedTimer>
#include <QHash>
#include <QIODevice>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <random>
#include <sys/resource.h>
#include <vector>

namespace {

// Records copy these strings, and a QString copy shares its characters, so the kind adds no text
// per node.
const QString kFolderKind = QStringLiteral("directory");
const QString kFileKinds[] = {QStringLiteral("JPEG image"), QStringLiteral("Plain text"),
                              QStringLiteral("PDF document"), QStringLiteral("C source")};
const char* const kStems[] = {"IMG_", "document-", "notes ", "report_final_", "main", "Screenshot 2007-03-"};
const char* const kExtensions[] = {".jpg", ".txt", ".pdf", ".c"};

// Adds the blocks malloc maps separately (hblkhd) to those in its arenas (uordblks); large arrays,
// such as a big hash table, would otherwise be missed.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// Linux gives ru_maxrss in KiB. It is a high-water mark and does not fall when memory is freed.
qint64 peakResidentBytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// Derives the full name from the parent's record but leaves attaching the node to the caller.
// Without a parent, or directly under "/", the full name is the bare name, so there is no leading
// slash: "Folder 7", then "Folder 7/Folder 6". The parent's content must be a BenchEntryRecord, as
// the cast is unchecked.
VFNodePtr makeNode(VFNode* parent, QString name, bool leaf, qint64 index, QRandomGenerator& random)
{
    auto record = std::make_unique<BenchEntryRecord>();
    const auto* parentRecord = parent ? static_cast<const BenchEntryRecord*>(parent->content()) : nullptr;
    // Exact sizes, as names converted from an engine's bytes come.
    if (!parentRecord || parentRecord->fullName == u"/") {
        record->fullName = name;
    } else {
        // Reserving the final length first avoids spare room from growing, which would inflate the
        // bytes per node.
        record->fullName.reserve(parentRecord->fullName.size() + 1 + name.size());
        record->fullName.append(parentRecord->fullName).append(u'/').append(name);
    }
    name.squeeze();
    record->name = std::move(name);
    record->leaf = leaf;
    record->index = index;
    record->kind = leaf ? kFileKinds[random.bounded(4)] : kFolderKind;
    record->size = leaf ? random.bounded(1 << 24) : 0;
    record->packed = record->size / 2;
    record->modified = 1170000000 + random.bounded(100000000);
    record->created = record->modified - random.bounded(1000000);
    record->attributes = leaf ? 0100644 : 040755;
    return VFNode::treeNodeWithContent(std::move(record));
}

// Folders eight wide and four deep, then files spread over the deepest
// folders in shuffled order, so that sorting has real work to do.
VFNodePtr buildTree(qint64 total, qint64* folders, QHash<QString, VFNode*>* paths)
{
    // The fixed seeds here and in the shuffle give the same tree for the same total, so that runs
    // can be compared.
    QRandomGenerator random(42);
    VFNodePtr root = makeNode(nullptr, QStringLiteral("/"), false, -1, random);
    static_cast<BenchEntryRecord*>(root->content())->fullName = QStringLiteral("/");
    qint64 count = 1;
    std::vector<VFNode*> level{root.get()};
    // The levels hold 8, 64, 512 and 4096 folders, 4681 with the root. A smaller total stops the
    // loops early: with 5 there are the root, four folders and no files. count is also the index
    // of the next node.
    for (int depth = 0; depth < 4 && count < total; ++depth) {
        std::vector<VFNode*> next;
        for (VFNode* parent : level)
            for (int i = 0; i < 8 && count < total; ++i, ++count) {
                // Names run from 7 down to 0, so the folders start in reverse order.
                VFNodePtr folder = makeNode(parent, QStringLiteral("Folder %1").arg(7 - i), false, count, random);
                parent->addChild(folder);
                next.push_back(folder.get());
            }
        level = std::move(next);
    }
    *folders = count;
    std::vector<qint64> order(size_t(total - count));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = qint64(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (size_t i = 0; i < order.size(); ++i, ++count) {
        // Deals the files out in turn: a million nodes leave 995319 files for 4096 folders, 242 or
        // 243 each.
        VFNode* parent = level[i % level.size()];
        const qint64 n = order[i];
        // The number makes each file name unique; n = 13 gives stem 1 and extension 1,
        // "document-13.txt".
        const QString name = QString::fromLatin1(kStems[n % 6]) + QString::number(n) + QString::fromLatin1(kExtensions[n % 4]);
        parent->addChild(makeNode(parent, name, true, count, random));
    }
    if (paths) {
        // A second walk fills the map, whose plain pointers are valid just as long as the returned
        // tree lives.
        std::vector<VFNode*> pending{root.get()};
        paths->reserve(total);
        while (!pending.empty()) {
            VFNode* n = pending.back();
            pending.pop_back();
            paths->insert(static_cast<const BenchEntryRecord*>(n->content())->fullName, n);
            for (int i = 0; i < n->numberOfChildren(); ++i)
                pending.push_back(n->childAtIndex(i));
        }
    }
    return root;
}

// As the tree model sorts: a snapshot of the children, sorted by name,
// put back in place of the old order.
void sortTree(VFNode* root)
{
    std::vector<VFNode*> pending{root};
    while (!pending.empty()) {
        VFNode* n = pending.back();
        pending.pop_back();
        if (static_cast<const BenchEntryRecord*>(n->content())->leaf)
            continue;
        // This list's own pointers keep the children alive between removeAllChildren() and
        // insertChildren().
        QList<VFNodePtr> children = n->children();
        std::sort(children.begin(), children.end(), [](const VFNodePtr& a, const VFNodePtr& b) {
            return static_cast<const BenchEntryRecord*>(a->content())->name.compare(
                       static_cast<const BenchEntryRecord*>(b->content())->name, Qt::CaseInsensitive) < 0;
        });
        n->removeAllChildren();
        n->insertChildren(children, 0);
        for (const VFNodePtr& c : children)
            pending.push_back(c.get());
    }
}

// Walks with a stack of its own; main() uses the count to check that a copied or decoded tree is
// complete.
qint64 countNodes(const VFNode* root)
{
    qint64 count = 0;
    std::vector<const VFNode*> pending{root};
    while (!pending.empty()) {
        const VFNode* n = pending.back();
        pending.pop_back();
        ++count;
        for (int i = 0; i < n->numberOfChildren(); ++i)
            pending.push_back(n->childAtIndex(i));
    }
    return count;
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that is no number reads as 0 and, like any count below 2, is raised to 2.
    const qint64 total = argc > 1 ? std::max<qint64>(2, std::atoll(argv[1])) : 1000000;
    // Has to come before the unarchive step, which needs the decoder to rebuild the records.
    BenchEntryRecord::registerDecoder();
    QElapsedTimer timer;
    auto step = [&](const char* what, qint64 ns) {
        std::printf("%-10s %8.3f s %8.0f ns per node\n", what, double(ns) / 1e9, double(ns) / double(total));
    };

    // Read before the build and again after it; this first tree is built without the path map, so
    // the difference is the cost of the nodes alone.
    const qint64 heapBefore = heapInUse();
    qint64 folders = 0;
    timer.start();
    VFNodePtr root = buildTree(total, &folders, nullptr);
    step("build", timer.nsecsElapsed());
    const qint64 treeBytes = heapInUse() - heapBefore;

    timer.restart();
    sortTree(root.get());
    step("sort", timer.nsecsElapsed());

    timer.restart();
    VFNodePtr copy = root->copy();
    step("copy", timer.nsecsElapsed());
    if (countNodes(copy.get()) != total)
        return 1;
    // Dropped before archiving, so that the decoded tree is the second one alive and not the
    // third.
    copy = nullptr;

    QByteArray archive;
    timer.restart();
    {
        // The inner scope ends the writer before the array is measured and read back.
        QDataStream out(&archive, QIODevice::WriteOnly);
        root->encodeWithCoder(out);
    }
    step("archive", timer.nsecsElapsed());
    const qint64 archiveBytes = archive.size();

    timer.restart();
    QDataStream in(archive);
    VFNodePtr decoded = VFNode::initWithCoder(in);
    step("unarchive", timer.nsecsElapsed());
    if (!decoded || countNodes(decoded.get()) != total)
        return 1;
    decoded = nullptr;
    archive = QByteArray();

    timer.restart();
    root = nullptr;
    step("free", timer.nsecsElapsed());

    // The tree model also keeps a map from full names to nodes.
    QHash<QString, VFNode*> paths;
    // Read after the first tree and the archive are gone, so the difference covers the new tree
    // and its map; what it exceeds the first figure by is the price of the map.
    const qint64 heapBeforeMapped = heapInUse();
    VFNodePtr mapped = buildTree(total, &folders, &paths);
    const qint64 mappedBytes = heapInUse() - heapBeforeMapped;

    std::printf("nodes      %lld (%lld folders)\n", static_cast<long long>(total), static_cast<long long>(folders));
    std::printf("tree       %lld bytes per node (heap in use after building)\n",
                static_cast<long long>(treeBytes / total));
    std::printf("with map   %lld bytes per node (tree and full-name map)\n",
                static_cast<long long>(mappedBytes / total));
    std::printf("archive    %lld bytes per node\n", static_cast<long long>(archiveBytes / total));
    std::printf("peak RSS   %lld bytes per node (whole run; at the peak two trees and an archive are alive)\n",
                static_cast<long long>(peakResidentBytes() / total));
    std::printf("node       %zu bytes, record %zu bytes\n", sizeof(VFNode), sizeof(BenchEntryRecord));
    return 0;
}
