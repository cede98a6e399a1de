// Promised files are made once, after a drop that a target took; a drag that
// ends any other way makes none and leaves no folder behind.
#include "VAPromisedFilesMimeData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
struct Maker {
    int calls = 0;
    VAPromisedFilesMimeData::Provider provider()
    {
        return [this](const QUrl& destination) {
            ++calls;
            QFile made(destination.toLocalFile() + "/a.txt");
            made.open(QIODevice::WriteOnly);
            return QStringList{"a.txt"};
        };
    }
};

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}
}  // namespace

TEST(VAPromisedFiles, ATargetThatLooksBeforeTheDropSeesTheNamesButNoFiles)
{
    QTemporaryDir parent;
    Maker maker;
    VAPromisedFilesMimeData data(maker.provider(), parent.path(), {"txt"}, {"a.txt"});
    const QList<QUrl> seen = data.urls();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(QFileInfo(seen[0].toLocalFile()).fileName(), "a.txt");
    EXPECT_FALSE(QFileInfo::exists(seen[0].toLocalFile()));
    EXPECT_EQ(maker.calls, 0);

    data.dragEnded(Qt::CopyAction);
    EXPECT_EQ(data.urls(), seen) << "the files come where the names said";
    EXPECT_TRUE(QFileInfo::exists(seen[0].toLocalFile()));
    data.urls();
    EXPECT_EQ(maker.calls, 1) << "made once per drag";
}

TEST(VAPromisedFiles, ADragThatEndsWithoutATakenDropMakesNothingAndLeavesNoFolder)
{
    for (const bool lookedAt : {false, true}) {
        QTemporaryDir parent;
        Maker maker;
        {
            VAPromisedFilesMimeData refused(maker.provider(), parent.path(), {"txt"}, {"a.txt"});
            if (lookedAt)
                refused.urls();
            refused.dragEnded(Qt::IgnoreAction);
            EXPECT_TRUE(refused.urls().isEmpty()) << lookedAt;
            // A late ending changes nothing.
            refused.dragEnded(Qt::CopyAction);
            EXPECT_TRUE(refused.urls().isEmpty()) << lookedAt;
        }
        {
            // Gone before the drag ended (the drag was dropped on nothing).
            VAPromisedFilesMimeData dropped(maker.provider(), parent.path(), {"txt"}, {"a.txt"});
            if (lookedAt)
                dropped.urls();
        }
        EXPECT_EQ(maker.calls, 0) << lookedAt;
        EXPECT_TRUE(entriesOf(parent.path()).isEmpty()) << lookedAt;
    }
}

TEST(VAPromisedFiles, ATakenDropWhoseFilesCouldNotBeMadeLeavesNoFolder)
{
    QTemporaryDir parent;
    int calls = 0;
    {
        // The provider fails: it makes nothing and names nothing.
        VAPromisedFilesMimeData failed([&calls](const QUrl&) { ++calls; return QStringList(); }, parent.path(), {"txt"},
                                       {"a.txt"});
        ASSERT_EQ(failed.urls().size(), 1);
        failed.dragEnded(Qt::CopyAction);
        EXPECT_TRUE(failed.urls().isEmpty());
        EXPECT_EQ(calls, 1);
    }
    EXPECT_TRUE(entriesOf(parent.path()).isEmpty());

    // One that made its files keeps them for the target to copy.
    Maker maker;
    {
        VAPromisedFilesMimeData made(maker.provider(), parent.path(), {"txt"});
        made.dragEnded(Qt::CopyAction);
        ASSERT_EQ(made.urls().size(), 1);
    }
    ASSERT_EQ(entriesOf(parent.path()).size(), 1);
    EXPECT_EQ(entriesOf(parent.path() + u'/' + entriesOf(parent.path())[0]), QStringList{"a.txt"});
}
