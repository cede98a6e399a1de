/*
 * Runs the model against a second process, the peer program, which prints a ready line, reports
 * changes on its standard output and acts on a set line from its input. The first test sends a
 * change in each direction over the session bus; the second leaves the peer alone without a bus
 * and expects it to hear its own change. Waiting for ready comes first, so that no change is made
 * before the peer is listening.
 */
#include "shell_PrefsTestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

TEST(SharedPreferences, ASetterInOneProcessNotifiesBothAndTheOtherReadsTheValue)
{
    if (!DistributedNotificationCenter::defaultCenter().isDistributing())
        GTEST_SKIP() << "no session bus";
    PrefsFixture f;
    f.start();
    NotificationRecorder recorder;
    QProcess peer;
    // Keeps error output out of the text searched for lines, yet available for the failure
    // message.
    peer.setProcessChannelMode(QProcess::SeparateChannels);
    peer.start(HALCYON_PREFS_PEER, QStringList());
    ASSERT_TRUE(peer.waitForStarted());
    QByteArray output;
    ASSERT_TRUE(waitForLine(peer, "ready", output)) << output.toStdString() << peer.readAllStandardError().toStdString();

    // Here to there.
    f.model->setShowInvisibleFiles(true);
    EXPECT_TRUE(waitForLine(peer, "HCPrefsModelShowInvisibleFilesChanged true", output)) << output.toStdString();
    EXPECT_TRUE(recorder.settle().contains(HCPrefsModelShowInvisibleFilesChangedNotification));

    // There to here.
    peer.write("set\n");
    peer.waitForBytesWritten(1000);
    EXPECT_TRUE(waitForLine(peer, "HCPrefsModelZipCompressionLevelChanged 3", output)) << output.toStdString();
    EXPECT_TRUE(recorder.settle().contains(HCPrefsModelZipCompressionLevelChangedNotification));
    EXPECT_EQ(f.model->zipCompressionLevel(), 3);
    EXPECT_TRUE(f.model->showInvisibleFiles());
    // The peer may have ended already, and waitForFinished returns false for a process that is not
    // running, so the state is checked first.
    EXPECT_TRUE(peer.state() == QProcess::NotRunning || peer.waitForFinished(halcyon::test::kHangMs));
    EXPECT_EQ(peer.exitCode(), 0);
}

TEST(SharedPreferences, WithoutASessionBusAChangeStillReachesItsOwnProcess)
{
    halcyon::test::IsolatedHome home;
    QProcess peer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Where no session bus answers.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/halcyon-test-bus");
    peer.setProcessEnvironment(env);
    peer.start(HALCYON_PREFS_PEER, QStringList());
    ASSERT_TRUE(peer.waitForStarted());
    QByteArray output;
    ASSERT_TRUE(waitForLine(peer, "ready", output)) << output.toStdString();
    peer.write("set\n");
    EXPECT_TRUE(waitForLine(peer, "HCPrefsModelZipCompressionLevelChanged 3", output)) << output.toStdString();
    EXPECT_TRUE(peer.waitForFinished(halcyon::test::kHangMs));
    EXPECT_EQ(peer.exitCode(), 0);
}
