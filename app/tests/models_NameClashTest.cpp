// A file and a folder at one path in an archive: the window shows one of
// them, as each family always did, and the open warning names what it
// leaves out, in every family.
#include "RarTestUtil.h"
#include "models_SitSupport.h"
#include "models_Support.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace halcyon::test;

namespace {

// An entry of a made archive: a name, and whether it is a folder.
struct Item {
    std::string name;
    bool folder = false;
};

// ZIP and tar archives made by one run of Python, each path's entries in
// the order given.
bool writeByPython(const std::vector<std::pair<std::string, std::vector<Item>>>& archives)
{
    std::string list;
    for (const auto& [path, items] : archives) {
        list += "('" + path + "', [";
        for (const Item& item : items)
            list += "('" + item.name + "', " + (item.folder ? "True" : "False") + "),";
        list += "]),";
    }
    const std::string script = R"PY(
import io, tarfile, zipfile
for path, items in [)PY" + list + R"PY(]:
    if path.endswith('.zip'):
        with zipfile.ZipFile(path, 'w') as z:
            for name, folder in items:
                z.writestr(zipfile.ZipInfo(name + '/') if folder else name, b'' if folder else b'data of ' + name.encode())
        continue
    with tarfile.open(path, 'w', format=tarfile.PAX_FORMAT) as t:
        for name, folder in items:
            i = tarfile.TarInfo(name)
            data = b'' if folder else b'data of ' + name.encode()
            i.type = tarfile.DIRTYPE if folder else tarfile.REGTYPE
            i.size = len(data)
            t.addfile(i, io.BytesIO(data))
)PY";
    return runCommand({"python3", "-c", script}).status == 0;
}

std::string rarOf(const std::vector<Item>& items)
{
    std::vector<rartest::Rar5Item> entries;
    for (const Item& item : items) {
        rartest::Rar5Item entry;
        entry.name = item.name;
        entry.kind = item.folder ? rartest::Rar5Item::Kind::Folder : rartest::Rar5Item::Kind::File;
        entry.mode = item.folder ? 0755 : 0644;
        if (!item.folder)
            entry.data = "data of " + item.name;
        entries.push_back(entry);
    }
    return rartest::BuildRar5(entries);
}

// StuffIt nests: a folder's items follow it until its end mark. Names here
// are "a" or "a/b" only.
std::string sitOf(const std::vector<Item>& items)
{
    sit::SitBuilder builder;
    bool inFolder = false;
    for (const Item& item : items) {
        const bool below = item.name.find('/') != std::string::npos;
        if (inFolder && !below) {
            builder.endFolder();
            inFolder = false;
        }
        if (item.folder) {
            builder.folder(item.name);
            inFolder = true;
        } else {
            builder.file({item.name.substr(item.name.rfind('/') + 1), "data of " + item.name, "", 0, 0});
        }
    }
    if (inFolder)
        builder.endFolder();
    return builder.bytes();
}

// The tree as the window shows it: folders end in "/", and what hangs below
// a file is not there.
QStringList shownTree(const HCTreeModel* tree)
{
    QStringList shown;
    QStringList belowFiles;
    for (const QString& name : fullNames(tree)) {
        if (std::any_of(belowFiles.cbegin(), belowFiles.cend(), [&](const QString& file) { return name.startsWith(file); }))
            continue;
        const bool leaf = recordAt(tree, name)->isLeaf();
        shown << name + (leaf ? "" : "/");
        if (leaf)
            belowFiles << name + u'/';
    }
    return shown;
}

// A file and a folder at one path: each family keeps what it always showed
// (the later record of one key; a file before what hangs below it), and the
// warning after opening names every entry left out. Records of one kind
// given twice are merged as before, without a word.
TEST(NameClash, TheEntryLeftOutOfViewIsNamedInEveryFamily)
{
    struct Case {
        const char* label;
        std::vector<Item> items;
        QStringList shown;
        QString hidden;  // the warning's count and names; empty for none
        bool inSit = true;  // a StuffIt archive can hold it
    };
    const std::vector<Case> cases{
        {"file then entry below", {{"a"}, {"a/b"}}, {"/a"}, "(1): a/b", false},
        {"entry below then file", {{"a/b"}, {"a"}}, {"/a"}, "(1): a/b", false},
        // Only entries are named, not the folders their paths make up.
        {"file then entry deeper", {{"a"}, {"a/b/c"}}, {"/a"}, "(1): a/b/c", false},
        {"file then folder", {{"a"}, {"a", true}, {"a/b"}}, {"/a/", "/a/b"}, "(1): a"},
        {"folder then file", {{"a", true}, {"a/b"}, {"a"}}, {"/a"}, "(2): a, a/b"},
        {"same kind twice", {{"a", true}, {"a/b"}, {"a/b"}, {"c"}, {"c"}}, {"/a/", "/a/b", "/c"}, {}, false},
    };
    const std::vector<std::pair<std::string, QString>> families{
        {".zip", HCZipArchiveType}, {".tar", HCTarArchiveType}, {".rar", HCRarArchiveType},
        {".sit", HCStuffItArchiveType}};
    TempFolder temp;
    const auto pathOf = [&](size_t c, const std::string& extension) {
        return temp.file("case" + std::to_string(c) + extension);
    };
    std::vector<std::pair<std::string, std::vector<Item>>> byPython;
    for (size_t c = 0; c < cases.size(); ++c) {
        byPython.emplace_back(pathOf(c, ".zip"), cases[c].items);
        byPython.emplace_back(pathOf(c, ".tar"), cases[c].items);
        writeFile(pathOf(c, ".rar"), rarOf(cases[c].items));
        if (cases[c].inSit)
            writeFile(pathOf(c, ".sit"), sitOf(cases[c].items));
    }
    ASSERT_TRUE(writeByPython(byPython));
    for (size_t c = 0; c < cases.size(); ++c) {
        for (const auto& [extension, type] : families) {
            if (extension == ".sit" && !cases[c].inSit)
                continue;
            SCOPED_TRACE(std::string(cases[c].label) + extension);
            QuietDocument document;
            ASSERT_TRUE(document.open(qpath(pathOf(c, extension)), type));
            EXPECT_EQ(shownTree(document.treeModel()), cases[c].shown);
            const QString warning = openWarning(document);
            if (cases[c].hidden.isEmpty()) {
                EXPECT_EQ(warning, QString());
            } else {
                EXPECT_TRUE(warning.contains("Entries that share their path with an entry of the other kind, a file "
                                             "with a folder, are not shown " + cases[c].hidden))
                    << warning.toStdString();
            }
        }
    }
}

}  // namespace
