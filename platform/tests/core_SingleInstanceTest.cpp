#include "SingleInstance.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {
// The second start runs as this very test program, filtered to the test
// below, with the service name in the environment.
const char* const kServiceVariable = "HALCYON_TEST_SINGLE_INSTANCE";
const char* const kPath = "/com/vantor/HalcyonTest";

bool haveBus()
{
    return QDBusConnection::sessionBus().isConnected();
}
}  // namespace

// Runs only as the second start of the tests below.
TEST(SingleInstanceSecondStart, DISABLED_HandsItsFilesOver)
{
    const QString service = qEnvironmentVariable(kServiceVariable);
    ASSERT_FALSE(service.isEmpty()) << kServiceVariable << " names the first start's service";
    SingleInstance second(service, kPath);
    EXPECT_EQ(second.claimOrHandOver({"relative.zip", "/abs/b.tar"}), SingleInstance::Role::HandedOver);
}

TEST(SingleInstance, TheFirstStartReceivesTheFilesOfTheSecond)
{
    if (!haveBus())
        GTEST_SKIP() << "no session bus";
    const QString service = QString("com.vantor.HalcyonTest.p%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(service, kPath);
    ASSERT_EQ(first.claimOrHandOver({}), SingleInstance::Role::Primary);
    QStringList received;
    QObject::connect(&first, &SingleInstance::filesReceived, [&](const QStringList& paths) { received = paths; });

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kServiceVariable, service);
    second.setProcessEnvironment(env);
    second.setWorkingDirectory("/tmp");
    second.start(QCoreApplication::applicationFilePath(), {"--gtest_also_run_disabled_tests", "--gtest_filter=SingleInstanceSecondStart.*"});
    ASSERT_TRUE(second.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    while (second.state() != QProcess::NotRunning && timer.elapsed() < halcyon::test::kHangMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    EXPECT_EQ(received, (QStringList{"/tmp/relative.zip", "/abs/b.tar"}));
}

TEST(SingleInstance, TheHandOverIsAnsweredWhileTheFirstStartIsBusyWithAQuestion)
{
    if (!haveBus())
        GTEST_SKIP() << "no session bus";
    const QString service = QString("com.vantor.HalcyonTest.q%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(service, kPath);
    ASSERT_EQ(first.claimOrHandOver({}), SingleInstance::Role::Primary);

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kServiceVariable, service);
    second.setProcessEnvironment(env);
    second.setWorkingDirectory("/tmp");
    // Opening the files asks a question: its own event loop runs until the
    // second start has ended, as a modal box waits for the user.
    int questions = 0;
    QObject::connect(&first, &SingleInstance::filesReceived, [&](const QStringList&) {
        ++questions;
        QEventLoop question;
        QObject::connect(&second, &QProcess::finished, &question, &QEventLoop::quit);
        if (second.state() != QProcess::NotRunning)
            question.exec();
    });
    second.start(QCoreApplication::applicationFilePath(), {"--gtest_also_run_disabled_tests", "--gtest_filter=SingleInstanceSecondStart.*"});
    ASSERT_TRUE(second.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    while (second.state() != QProcess::NotRunning && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    EXPECT_EQ(questions, 1) << "the files are handed over once";
}
