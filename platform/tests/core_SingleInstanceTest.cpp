#include "SingleInstance.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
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

TEST(SingleInstanceSecondStart, HandsItsFilesOver)
{
    const QString service = qEnvironmentVariable(kServiceVariable);
    if (service.isEmpty())
        GTEST_SKIP() << "runs only as the second start of the test below";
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
    second.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SingleInstanceSecondStart.*"});
    ASSERT_TRUE(second.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    while (second.state() != QProcess::NotRunning && timer.elapsed() < halcyon::test::kHangMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    EXPECT_EQ(received, (QStringList{"/tmp/relative.zip", "/abs/b.tar"}));
}
