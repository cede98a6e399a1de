// The plug-in's menu driven as the Finder drives it: examine a selection,
// open submenus, choose items, clean up. The object side is a stand-in that
// records what the menu side asked of it.

#include "HalcyonCMMenu.h"
#include "HalcyonCMPlugIn.h"
#include "MenuSession.h"
#include "ProcessManager.h"
#include "StandInBridge.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives each test a fresh folder of sample files and one plug-in instance, and keeps the menus
// opened through open() alive until TearDown or until the test clears them.
class MenuHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StandInBridge::instance().reset();
        cm::setHostIdentity({});
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkdir(QStringLiteral("Photos"));
        for (const char* name : {"a.tar.gz", "b.zip", "A.zip", "x.txt", "notes.ZIP", "zip"}) {
            QFile file(path(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // The factory hands over one reference and the query below adds a second. Releasing the
        // first afterwards leaves the instance held by its interface reference alone, so it must
        // not be released before the query succeeded.
        m_instance = HalcyonCMPlugInFactory(nullptr, &cm::kContextualMenuTypeID());
        ASSERT_NE(m_instance, nullptr);
        void* menuInterface = nullptr;
        ASSERT_EQ(cm::interfaceOf(m_instance)->QueryInterface(m_instance, cm::kContextualMenuInterfaceID(), &menuInterface), cm::S_OK);
        HalcyonCMPlugInRelease(m_instance);
    }

    void TearDown() override
    {
        // The sessions were given the instance, so they go before its last reference does. The
        // loop then releases until the count reported is zero, whatever number of references a
        // test left.
        m_sessions.clear();
        while (HalcyonCMPlugInRelease(m_instance) > 0) {
        }
    }

    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

    // Opens a menu on the named files of the sample folder. Submenus are not filled yet; the tests
    // do that with populateAll.
    cm::MenuSession& open(const QStringList& names)
    {
        QStringList paths;
        for (const QString& name : names)
            paths.append(path(name));
        cm::LoadedPlugIn plugIn;
        plugIn.bundle.browseMarker = HCMContentsMarker;
        plugIn.instance = m_instance;
        // Held by pointer so that the reference returned stays valid when a second menu makes the
        // vector grow.
        m_sessions.push_back(std::make_unique<cm::MenuSession>(QList<cm::LoadedPlugIn>{plugIn}, paths));
        m_sessions.back()->open();
        return *m_sessions.back();
    }

    // Searches depth first and returns the first item with that exact title, so an item in an
    // earlier submenu wins over a later one at the top. The holder is set to the menu that
    // directly contains the item. A null menu counts as empty, which ends the descent at items
    // without a submenu.
    static std::shared_ptr<cm::MenuItem> find(const cm::MenuRef& menu, const QString& title, cm::MenuRef* holder = nullptr)
    {
        for (const auto& item : menu ? menu->items : std::vector<std::shared_ptr<cm::MenuItem>>()) {
            if (item->text == title) {
                if (holder)
                    *holder = menu;
                return item;
            }
            if (auto inner = find(item->submenu, title, holder))
                return inner;
        }
        return nullptr;
    }

    // Chooses an item by its title, passing the menu that holds it as well. A title that is not
    // found ends only this helper and not the calling test, so callers check afterwards that a
    // call was recorded.
    void choose(cm::MenuSession& session, const QString& title)
    {
        cm::MenuRef holder;
        const auto item = find(session.root(), title, &holder);
        ASSERT_TRUE(item) << qPrintable(title);
        session.choose(item, holder);
    }

    QTemporaryDir m_dir;
    void* m_instance = nullptr;
    std::vector<std::unique_ptr<cm::MenuSession>> m_sessions;
};

// The menu as text: one line per item, indented by depth; submenus that have
// not been populated show as " >".
QStringList dump(const cm::MenuRef& menu, int depth = 0)
{
    QStringList lines;
    for (const auto& item : menu->items) {
        // Two spaces for each level: an entry of docs inside a.tar.gz is at depth 2 and starts
        // with four.
        QString line = QString(depth * 2, QLatin1Char(' ')) + item->text;
        if (item->attributes & cm::kMenuItemAttrDisabled)
            line += QStringLiteral(" (disabled)");
        if (item->submenu)
            line += QStringLiteral(" >");
        lines.append(line);
        if (item->submenu)
            lines += dump(item->submenu, depth + 1);
    }
    return lines;
}

// A root with the folder docs, holding readme.txt, and the file top.txt beside it. The files have
// ids just above 10,000,000, while the folder has 9,990,000, below that block, so choosing a
// folder exercises an id outside the range of the files.
VFNodePtr sampleTree()
{
    VFNodePtr root = standInNode(QStringLiteral("/"), 0, false);
    VFNodePtr docs = standInNode(QStringLiteral("docs"), 10000000 - 10000, false);
    docs->addChild(standInNode(QStringLiteral("readme.txt"), 10000001, true));
    root->addChild(docs);
    root->addChild(standInNode(QStringLiteral("top.txt"), 10000002, true));
    return root;
}

// Limits on a clock that stands still: what is listed depends on the data alone.
cm::EagerLimits untimed()
{
    // The other limits keep their defaults, so a test for the number of entries still meets the
    // usual maximum.
    cm::EagerLimits limits;
    limits.clock = [] { return qint64(0); };
    return limits;
}

// The end of the Halcyon submenu, indented by one level. The cases put it after different commands
// to show that it comes last there whatever is selected.
const QStringList lastCommands = {QStringLiteral("  -"), QStringLiteral("  Check For Updates..."),
                                  QStringLiteral("  Preferences..."), QStringLiteral("  Help")};

TEST_F(MenuHostTest, TheMenuForEachKindOfSelection)
{
    struct Case {
        const char* name;
        QStringList selection;
        std::function<void(StandInBridge&)> setUp;
        QStringList present;  // lines expected, in this order
        QStringList absent;
    };
    const QString tgz = path(QStringLiteral("a.tar.gz"));
    const QList<Case> cases = {
        {"one folder", {QStringLiteral("Photos")}, nullptr,
         QStringList{QStringLiteral("-"), QStringLiteral("Halcyon >"), QStringLiteral("  Archive >"),
                     QStringLiteral("    ZIP"), QStringLiteral("  Make Image >"), QStringLiteral("    ISO Disk Image")}
             + lastCommands + QStringList{QStringLiteral("-")},
         {QStringLiteral("  Extract"), QStringLiteral("  Compress >"), QStringLiteral("  Open")}},
        {"a.tar.gz browsed", {QStringLiteral("a.tar.gz")},
         [&](StandInBridge& b) { b.roots.insert(tgz, sampleTree()); },
         QStringList{QStringLiteral("  Extract"), QStringLiteral("  Extract To >"), QStringLiteral("    Choose..."),
                     QStringLiteral("    -"), QStringLiteral("    Recent >"), QStringLiteral("    Favorites >"),
                     QStringLiteral("  Compress >"), QStringLiteral("    GZIP"), QStringLiteral("  Open")}
             + lastCommands
             + QStringList{QStringLiteral("a.tar.gz >"), QStringLiteral("  docs >"), QStringLiteral("    readme.txt"),
                           QStringLiteral("  top.txt"), QStringLiteral("-")},
         {}},
        {"two archives sorted case-sensitively", {QStringLiteral("b.zip"), QStringLiteral("A.zip")}, nullptr,
         {QStringLiteral("Selected Archives >"), QStringLiteral("  A.zip >"), QStringLiteral("  b.zip >")}, {}},
        {"notes.ZIP is an archive, zip is not", {QStringLiteral("notes.ZIP"), QStringLiteral("zip")}, nullptr,
         {QStringLiteral("  Extract"), QStringLiteral("notes.ZIP >")}, {QStringLiteral("Selected Archives >")}},
        {"browse menu off", {QStringLiteral("b.zip")}, [](StandInBridge& b) { b.browseMenu = false; },
         {QStringLiteral("  Extract")}, {QStringLiteral("b.zip >")}},
        {"application not installed", {QStringLiteral("b.zip")}, [](StandInBridge& b) { b.appInstalled = false; },
         {QStringLiteral("  Extract")}, {QStringLiteral("  Open")}},
        {"empty Recent", {QStringLiteral("b.zip")}, nullptr, {QStringLiteral("    Recent >"), QStringLiteral("    Favorites >")},
         {QStringLiteral("      ")}},
        {"recent destinations", {QStringLiteral("b.zip")},
         [](StandInBridge& b) { b.recent = {QStringLiteral("/tmp/one"), QStringLiteral("/srv/two")}; },
         {QStringLiteral("    Recent >"), QStringLiteral("      one"), QStringLiteral("      two")}, {}},
        {"Not an archive", {QStringLiteral("b.zip")}, nullptr,
         {QStringLiteral("b.zip >"), QStringLiteral("  Not an archive (disabled)")}, {}},
        {"Archive is open protected", {QStringLiteral("b.zip")},
         [&](StandInBridge& b) { b.roots.insert(path(QStringLiteral("b.zip")), standInNode(QStringLiteral("._."), 0, false)); },
         {QStringLiteral("b.zip >"), QStringLiteral("  Archive is open protected (disabled)")}, {}},
        {"an empty archive is an empty submenu", {QStringLiteral("b.zip")},
         [&](StandInBridge& b) { b.roots.insert(path(QStringLiteral("b.zip")), standInNode(QStringLiteral("/"), 0, false)); },
         {QStringLiteral("b.zip >"), QStringLiteral("-")}, {QStringLiteral("  Not an archive (disabled)")}},
        {"Path Finder", {QStringLiteral("a.tar.gz")},
         [&](StandInBridge& b) {
             // The tree is the same as in the browsed case; only the identity of the host differs.
             // One more check for this case follows after the line comparison.
             b.roots.insert(tgz, sampleTree());
             cm::setHostIdentity({cm::fourCC("APPL"), cm::fourCC("PFdR"), cm::noErr});
         },
         {QStringLiteral("    Recent >"), QStringLiteral("a.tar.gz >"), QStringLiteral("  top.txt")}, {}},
        {"a pipe or a link to nothing named like an archive is none", {QStringLiteral("pipe.zip"), QStringLiteral("gone.zip")},
         [&](StandInBridge&) {
             // An assertion that fails in here leaves only this lambda. The pipe and the link stay
             // in the folder afterwards, which is harmless as no later case selects them.
             ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe.zip"))).constData(), 0644), 0);
             // The target does not exist, so the name ends in .zip but there is no file behind it
             // to list.
             ASSERT_EQ(::symlink("nowhere.zip", QFile::encodeName(path(QStringLiteral("gone.zip"))).constData()), 0);
         },
         {QStringLiteral("Halcyon >")},
         {QStringLiteral("  Extract"), QStringLiteral("pipe.zip >"), QStringLiteral("gone.zip >"),
          QStringLiteral("Selected Archives >"), QStringLiteral("  Open")}},
        {"a refused host", {QStringLiteral("b.zip")},
         [](StandInBridge&) { cm::setHostIdentity({cm::fourCC("APPL"), cm::fourCC("PFdR") + 1, cm::noErr}); }, {},
         {QStringLiteral("Halcyon >")}},
        {"a failing process query counts as accepted", {QStringLiteral("b.zip")},
         [](StandInBridge&) { cm::setHostIdentity({0, 0, cm::procNotFound}); }, {QStringLiteral("Halcyon >")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the setUp of the case before changed, such as a missing application or a
        // refused host.
        StandInBridge::instance().reset();
        cm::setHostIdentity({});
        if (c.setUp)
            c.setUp(StandInBridge::instance());
        cm::MenuSession& session = open(c.selection);
        // No verdict cache is passed, so nothing learned about an archive in one case can answer
        // for the same path in the next.
        session.populateAll(untimed(), nullptr);
        const QStringList lines = dump(session.root());
        qsizetype at = 0;
        // The search goes on behind the line last found, which is what enforces the order. After a
        // miss the position stays where it was, so one missing line does not make all the
        // following ones fail too.
        for (const QString& line : c.present) {
            const qsizetype found = lines.indexOf(line, at);
            EXPECT_GE(found, 0) << qPrintable(line) << "\n" << qPrintable(lines.join(QLatin1Char('\n')));
            at = found < 0 ? at : found + 1;
        }
        // Comparing beginnings makes one entry cover several lines: "  Extract" forbids "  Extract
        // To >" as well.
        for (const QString& line : c.absent)
            for (const QString& shown : lines)
                EXPECT_FALSE(shown.startsWith(line) && (line.trimmed().size() > 0 || shown.trimmed().isEmpty()))
                    << qPrintable(shown);
        if (QString::fromLatin1(c.name) == QStringLiteral("Path Finder")) {
            EXPECT_TRUE(find(session.root(), QStringLiteral("a.tar.gz"))->insertedByPlugIn);
        }
        // Closing has to take the handler away again, in the refused case too. A handler left over
        // would be counted here, in the case that caused it.
        session.close();
        m_sessions.clear();
        EXPECT_EQ(cm::installedHandlerCount(), 0);
    }
}

TEST_F(MenuHostTest, ChosenCommandsReachTheirBridgeFunctions)
{
    StandInBridge& bridge = StandInBridge::instance();
    bridge.recent = {QStringLiteral("/tmp/one")};
    bridge.favorites = {QStringLiteral("/tmp/f0"), QStringLiteral("/tmp/f1")};
    bridge.roots.insert(path(QStringLiteral("b.zip")), sampleTree());
    struct Case {
        QString title;
        QString function;
        QString type;
        QStringList paths;
        qint64 number;
    };
    // A folder, an archive and a plain file together show which paths a command takes. Archiving
    // takes all three, compressing leaves out the folder, and extracting and opening take only
    // b.zip.
    const QStringList selection = {QStringLiteral("Photos"), QStringLiteral("b.zip"), QStringLiteral("x.txt")};
    const QStringList all = {path(selection[0]), path(selection[1]), path(selection[2])};
    // For extractions the number tells the destination: -1 for plain Extract, 28009 for Choose...,
    // 28010 for the first recent folder and 28021 for the second favorite. For entries of the
    // archive it is the id of the node in the sample tree.
    const QList<Case> cases = {
        {QStringLiteral("ZIP"), QStringLiteral("AddDocumentAndArchive"), QStringLiteral("ZIP Archive"), all, 0},
        {QStringLiteral("UNIX Compressed TAR"), QStringLiteral("AddDocumentAndArchive"), QStringLiteral("UNIX Compressed File"), all, 0},
        {QStringLiteral("ISO Disk Image"), QStringLiteral("AddDocumentAndArchive"), QStringLiteral("ISO Disk Image"), all, 0},
        {QStringLiteral("BZIP2"), QStringLiteral("AddDocumentAndCompress"), QStringLiteral("BZIP2 Compressed File"), {all[1], all[2]}, 0},
        {QStringLiteral("Extract"), QStringLiteral("AddDocumentsAndExtract"), {}, {all[1]}, -1},
        {QStringLiteral("Choose..."), QStringLiteral("AddDocumentsAndExtract"), {}, {all[1]}, 28009},
        {QStringLiteral("one"), QStringLiteral("AddDocumentsAndExtract"), {}, {all[1]}, 28010},
        {QStringLiteral("f1"), QStringLiteral("AddDocumentsAndExtract"), {}, {all[1]}, 28021},
        {QStringLiteral("Open"), QStringLiteral("OpenWithApp"), {}, {all[1]}, 0},
        {QStringLiteral("Help"), QStringLiteral("OpenHelp"), {}, {}, 0},
        {QStringLiteral("Preferences..."), QStringLiteral("ShowPreferences"), {}, {}, 0},
        {QStringLiteral("Check For Updates..."), QStringLiteral("CheckForUpdates"), {}, {}, 0},
        {QStringLiteral("readme.txt"), QStringLiteral("ExtractNodeWithCommandID"), {}, {}, 10000001},
        {QStringLiteral("docs"), QStringLiteral("ExtractNodeWithCommandID"), {}, {}, 10000000 - 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.title));
        cm::MenuSession& session = open(selection);
        session.populateAll(untimed(), nullptr);
        // Filling the menu makes calls of its own, such as the one that lists b.zip. They are
        // dropped here so that the first call left is the one made by the choice.
        bridge.calls.clear();
        choose(session, c.title);
        // Has to stop the test, because first() below must not be called on an empty list.
        ASSERT_FALSE(bridge.calls.isEmpty());
        const StandInCall& call = bridge.calls.first();
        EXPECT_EQ(call.function, c.function);
        EXPECT_EQ(call.type, c.type);
        EXPECT_EQ(call.paths, c.paths);
        EXPECT_EQ(call.number, c.number);
        // A command of the host never reaches the browse extraction.
        if (c.function != QStringLiteral("ExtractNodeWithCommandID")) {
            // Only the first call is compared in full above; this goes through whatever else the
            // choice set off.
            for (const StandInCall& made : bridge.calls) {
                EXPECT_NE(made.function, QStringLiteral("ExtractNodeWithCommandID"));
            }
        }
        session.close();
        m_sessions.clear();
    }
}

// Both sessions use the same plug-in instance, so the handler and the count of open menus are
// shared between them, while each must keep the selection it was opened with.
TEST_F(MenuHostTest, TwoMenusOpenAtOnceKeepTheHandlerAndTheirOwnSelections)
{
    StandInBridge& bridge = StandInBridge::instance();
    bridge.recent = {QStringLiteral("/tmp/one")};
    cm::MenuSession& first = open({QStringLiteral("b.zip")});
    first.populateAll(untimed(), nullptr);
    cm::MenuSession& second = open({QStringLiteral("A.zip")});
    second.populateAll(untimed(), nullptr);
    // One handler serves both menus. A second one would make a single choice arrive twice.
    EXPECT_EQ(cm::installedHandlerCount(), 1);
    EXPECT_EQ(HCMPlugInState::openMenuCount(), 2);

    second.close();
    EXPECT_EQ(cm::installedHandlerCount(), 1) << "the first menu is still open";
    bridge.calls.clear();
    // The menu on A.zip was opened later and closed again, yet the choice in the first menu must
    // extract b.zip. A selection kept only for the latest menu would give the wrong path or none.
    choose(first, QStringLiteral("one"));
    ASSERT_FALSE(bridge.calls.isEmpty());
    EXPECT_EQ(bridge.calls.first().paths, QStringList{path(QStringLiteral("b.zip"))});
    first.close();
    EXPECT_EQ(cm::installedHandlerCount(), 0);
    EXPECT_EQ(HCMPlugInState::openMenuCount(), 0);
    // With the last menu closed there is no selection at all, which is told by a null pointer and
    // not by an empty list.
    EXPECT_EQ(HCMPlugInState::selectedArchives(), nullptr);

    // A cleanup without a menu, as after a refused host, leaves the next menu working.
    HalcyonCMPlugInPostMenuCleanup(m_instance);
    // The cleanup that had no menu must not be counted against this one: opening it installs the
    // handler as usual.
    cm::MenuSession& third = open({QStringLiteral("b.zip")});
    EXPECT_EQ(cm::installedHandlerCount(), 1);
    third.close();
}

TEST_F(MenuHostTest, FactoryAndInterfaceCounting)
{
    const cm::UUIDBytes factory = cm::UUIDBytes::fromString(HalcyonCMFactoryIDString);
    // The instance made in SetUp. The count is of instances and not of references, so it goes up
    // by one for the next factory call and stays there while references come and go.
    EXPECT_EQ(cm::instanceCountForFactory(factory), 1);
    cm::UUIDBytes other = cm::kContextualMenuTypeID();
    // One flipped bit gives an id that is not the contextual-menu type, and the factory makes
    // nothing for it.
    other.bytes[0] ^= 1;
    EXPECT_EQ(HalcyonCMPlugInFactory(nullptr, &other), nullptr);

    void* second = HalcyonCMPlugInFactory(nullptr, &cm::kContextualMenuTypeID());
    EXPECT_EQ(cm::instanceCountForFactory(factory), 2);
    // Starts as a value that is not null, so that finding null after the failed query proves the
    // query wrote it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(HalcyonCMPlugInQueryInterface(second, other, &out), cm::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(HalcyonCMPlugInQueryInterface(second, cm::IUnknownUUID(), &out), cm::S_OK);
    // One reference from the factory, one from the successful query and this one make three. The
    // failed query before has added none.
    EXPECT_EQ(HalcyonCMPlugInAddRef(second), 3u);
    EXPECT_EQ(HalcyonCMPlugInRelease(second), 2u);
    EXPECT_EQ(HalcyonCMPlugInRelease(second), 1u);
    // The last reference is gone and the instance with it, as the count on the next line shows, so
    // the pointer must not be used any more.
    EXPECT_EQ(HalcyonCMPlugInRelease(second), 0u);
    EXPECT_EQ(cm::instanceCountForFactory(factory), 1);
}

// Archives that would take too long to fill in ahead get a disabled line in place of their
// entries, and the reason is remembered from one menu to the next.
TEST_F(MenuHostTest, EagerMenusStayWithinTheirLimits)
{
    StandInBridge& bridge = StandInBridge::instance();
    VFNodePtr big = standInNode(QStringLiteral("/"), 0, false);
    // 1,200 entries are over the default maximum, which untimed() leaves as it is.
    for (int i = 0; i < 1200; ++i)
        big->addChild(standInNode(QStringLiteral("f%1").arg(i), std::uint32_t(10000000 + i), true));
    bridge.roots.insert(path(QStringLiteral("a.tar.gz")), big);
    QDir(m_dir.path()).mkdir(QStringLiteral("img"));
    QFile image(path(QStringLiteral("disk.dmg")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.close();

    cm::BrowseVerdictCache cache;
    // Two archives are gathered under Selected Archives, which is why the notices below stand one
    // level deeper than for a single one.
    cm::MenuSession& session = open({QStringLiteral("a.tar.gz"), QStringLiteral("disk.dmg")});
    session.populateAll(untimed(), &cache);
    const QStringList lines = dump(session.root());
    EXPECT_TRUE(lines.contains(QStringLiteral("    Too many entries to list in this menu (disabled)"))) << qPrintable(lines.join('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("    Disk images are not listed in this menu (disabled)")));
    session.close();
    m_sessions.clear();

    // The verdict is remembered: the archive is not listed again.
    bridge.calls.clear();
    cm::MenuSession& again = open({QStringLiteral("a.tar.gz")});
    again.populateAll(untimed(), &cache);
    for (const StandInCall& call : bridge.calls)
        EXPECT_NE(call.function, QStringLiteral("AddAndOpenDocument"));
    again.close();
}

// Time passes here only when an archive is listed, which makes the borders of the budget exact:
// each case sets what its archives cost and then looks at which were shown, refused or never
// tried.
TEST_F(MenuHostTest, TheBudgetIsReadOnTheLimitsClock)
{
    // Each listing moves the clock on by its archive's cost.
    StandInBridge& bridge = StandInBridge::instance();
    QHash<QString, qint64> costs;
    cm::EagerLimits limits;
    // Adds up the costs of all listings recorded so far. It reads the calls and the costs anew
    // each time, so changing either changes the time; an archive without a cost adds nothing.
    limits.clock = [&] {
        qint64 now = 0;
        for (const StandInCall& call : bridge.calls)
            if (call.function == QStringLiteral("AddAndOpenDocument"))
                now += costs.value(call.paths.value(0));
        return now;
    };
    struct Case {
        const char* name;
        bool engineLoaded;  // the host has listed a ZIP archive before
        QStringList selection;
        QHash<QString, qint64> costs;
        QStringList present;
    };
    const QString a = path(QStringLiteral("A.zip"));
    const QString b = path(QStringLiteral("b.zip"));
    // A cost of 300 is still within the budget and 301 is over it. When A.zip uses up all 300,
    // b.zip is not tried even though it would cost only 1. In the last case the 7,000 of A.zip are
    // left out as the first of its kind, and the 200 of b.zip fit.
    const QList<Case> cases = {
        {"a listing within the budget is shown", true, {QStringLiteral("b.zip")}, {{b, 300}},
         {QStringLiteral("b.zip >"), QStringLiteral("  top.txt")}},
        {"a listing over the budget is refused", true, {QStringLiteral("b.zip")}, {{b, 301}},
         {QStringLiteral("b.zip >"), QStringLiteral("  Archive too slow to list in this menu (disabled)")}},
        {"a spent budget leaves the next archive unlisted", true, {QStringLiteral("A.zip"), QStringLiteral("b.zip")},
         {{a, 300}, {b, 1}},
         {QStringLiteral("  A.zip >"), QStringLiteral("    top.txt"), QStringLiteral("  b.zip >"),
          QStringLiteral("    Not listed: this menu took too long (disabled)")}},
        {"a host's first listing of a kind loads its engine and is not counted", false,
         {QStringLiteral("A.zip"), QStringLiteral("b.zip")}, {{a, 7000}, {b, 200}},
         {QStringLiteral("  A.zip >"), QStringLiteral("    top.txt"), QStringLiteral("  b.zip >"),
          QStringLiteral("    top.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.reset();
        bridge.roots.insert(a, sampleTree());
        bridge.roots.insert(b, sampleTree());
        // Stands for what one host remembers: new for each case, but shared by the two menus
        // opened within it.
        cm::BrowseVerdictCache host;
        // Marks the kind as listed before, going by a name that ends in .zip; no such file is
        // needed. Without this the first listing of the case would be free and no budget could run
        // out.
        if (c.engineLoaded)
            host.noteListed(path(QStringLiteral("earlier.zip")));
        costs = c.costs;
        cm::MenuSession& session = open(c.selection);
        session.populateAll(limits, &host);
        QStringList lines = dump(session.root());
        qsizetype at = 0;
        for (const QString& line : c.present) {
            const qsizetype found = lines.indexOf(line, at);
            EXPECT_GE(found, 0) << qPrintable(line) << "\n" << qPrintable(lines.join(QLatin1Char('\n')));
            at = found < 0 ? at : found + 1;
        }
        session.close();
        m_sessions.clear();

        // The next menu, quick this time, lists everything: no verdict on
        // time outlives its menu.
        costs.clear();
        // With the costs cleared the clock stays at zero even for the listings already recorded,
        // so only a remembered verdict could still hold an archive back.
        cm::MenuSession& next = open(c.selection);
        next.populateAll(limits, &host);
        lines = dump(next.root());
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(QStringLiteral("too slow")) || line.contains(QStringLiteral("too long")))
                << qPrintable(line);
        // Each sample tree has exactly one top.txt, so one such line per selected archive means
        // that all of them were listed.
        EXPECT_EQ(lines.filter(QStringLiteral("top.txt")).size(), c.selection.size());
        next.close();
        m_sessions.clear();
    }
}

// A listing in progress is asked to stop as soon as either limit is reached, so the number of
// entries it got to shows which one stopped it and how soon.
TEST_F(MenuHostTest, AListingStopsAsSoonAsItHasTooManyEntriesOrTheMenuIsOutOfTime)
{
    // A compressed tar of 100,000 entries: the listing says how far it got;
    // the clock moves one millisecond per entry listed.
    StandInBridge& bridge = StandInBridge::instance();
    const QString archive = path(QStringLiteral("a.tar.gz"));
    cm::EagerLimits limits;
    // The number of entries listed so far is also the time in milliseconds, so both limits can be
    // read from the same figure.
    limits.clock = [&] { return bridge.listedEntries.value(archive); };
    const struct {
        const char* name;
        qint64 maxEntries;
        qint64 budgetMs;
        qint64 listed;
        QString notice;
    } cases[] = {
        {"the entry limit comes first", 1000, 5000, 1001, QStringLiteral("  Too many entries to list in this menu (disabled)")},
        {"the budget comes first", 5000, 300, 300, QStringLiteral("  Archive too slow to list in this menu (disabled)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.reset();
        bridge.streamed.insert(archive, 100000);
        limits.maxEntries = c.maxEntries;
        limits.budgetMs = c.budgetMs;
        cm::BrowseVerdictCache host;
        // The first listing of a kind is not held against the budget, so this one must not be the
        // first or the second case would never run out of time.
        host.noteListed(path(QStringLiteral("earlier.tar.gz")));
        cm::MenuSession& session = open({QStringLiteral("a.tar.gz")});
        session.populateAll(limits, &host);
        EXPECT_EQ(bridge.listedEntries.value(archive), c.listed);
        const QStringList lines = dump(session.root());
        // Takes the single line after the heading of the archive, so the notice has to be the
        // first thing in the submenu. If the heading is missing, indexOf gives -1 and the first
        // line of the menu is compared, which does not match.
        EXPECT_EQ(lines.mid(lines.indexOf(QStringLiteral("a.tar.gz >")) + 1, 1), QStringList{c.notice})
            << qPrintable(lines.join(QLatin1Char('\n')));
        session.close();
        m_sessions.clear();
    }

    // A "too many" verdict holds for the limit it was made under and lower
    // ones: a file manager with a higher limit lists the archive.
    bridge.reset();
    bridge.streamed.insert(archive, 150);
    cm::BrowseVerdictCache host;
    // The clock stands still from here on, so only the maximum number of entries decides.
    limits.clock = [] { return qint64(0); };
    // The archive has 150 entries. A limit of 100 lists it and finds too many; 50 is lower, so the
    // verdict still holds and nothing is listed; 500 is higher, so it is listed again and fits.
    // The order matters, since 50 is answered by what 100 found.
    for (const qint64 most : {100, 50, 500}) {
        limits.maxEntries = most;
        cm::MenuSession& session = open({QStringLiteral("a.tar.gz")});
        session.populateAll(limits, &host);
        session.close();
        m_sessions.clear();
    }
    const auto listings = std::count_if(bridge.calls.begin(), bridge.calls.end(), [](const StandInCall& call) {
        return call.function == QStringLiteral("AddAndOpenDocument");
    });
    EXPECT_EQ(listings, 2) << "listed for 100 and for 500, answered from memory for 50";
    // The figure is that of the latest listing and not a sum: the one for 500 went through to the
    // end.
    EXPECT_EQ(bridge.listedEntries.value(archive), 150);
}

}  // namespace
