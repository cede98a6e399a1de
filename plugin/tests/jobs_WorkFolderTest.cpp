// An archive job writes its new archive in a hidden work folder beside the
// target; when the job fails, that folder goes with what the job wrote in
// it, and what the user put there comes out beside it.
#include "jobs_Support.h"

#include "HCMZipDiskModel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>

using namespace plugintest;

namespace {

// The user drops a file into the work folder as the new archive is to be
// moved into place, and that move fails.
int moveAfterMeddling(const char* from, const char*)
{
    const QString work = QFileInfo(QFile::decodeName(from)).path();
    writeBytes(work + "/mine.txt", "the user's");
    errno = EIO;
    return -1;
}

TEST(PlugInWorkFolder, AFailedArchiveJobKeepsWhatTheUserPutInItsWorkFolder)
{
    Fixture f;
    writeBytes(f.path("x.txt"), "x");
    const hcm::HCZipDiskModel::MoveFunction saved = hcm::HCZipDiskModel::moveFunction();
    hcm::HCZipDiskModel::moveFunction() = &moveAfterMeddling;
    hcm::HCDocument* document = f.newDocument(HCZipArchiveType, f.path("x.txt.zip"));
    document->addChildren({f.path("x.txt")});
    const JobLog log = f.finish(document);
    hcm::HCZipDiskModel::moveFunction() = saved;
    EXPECT_EQ(log.messages.size(), 1);
    EXPECT_EQ(entries(f.path()), QStringList({"mine.txt", "x.txt"}));
    EXPECT_EQ(readBytes(f.path("mine.txt")), "the user's");
}

}  // namespace
