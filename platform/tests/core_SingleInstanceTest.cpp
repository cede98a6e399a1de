#include "SingleInstance.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {
// The second start runs as this very test program, filtered to the test
// below, with the service name and what it should end as in the environment.
const char* const kServiceVariable = "HALCYON_TEST_SINGLE_INSTANCE";
const char* const kExpectVariable = "HALCYON_TEST_SINGLE_INSTANCE_EXPECT";
const char* const kPath = "/com/vantor/HalcyonTest";

bool haveBus()
{
    return QDBusConnection::sessionBus().isConnected();
}

QString uniqueService(const char* tag)
{
    return QString("com.vantor.HalcyonTest.%1%2").arg(tag).arg(QCoreApplication::applicationPid());
}

// Starts the second start, which hands over relative.zip and /abs/b.tar from
// /tmp and expects to end as `expect` says.
void startSecond(QProcess& second, const QString& service, const QString& expect)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kServiceVariable, service);
    env.insert(kExpectVariable, expect);
    second.setProcessEnvironment(env);
    second.setWorkingDirectory("/tmp");
    second.start(QCoreApplication::applicationFilePath(), {"--gtest_also_run_disabled_tests", "--gtest_filter=SingleInstanceSecondStart.*"});
}

// Handles events until `done`, or until it is clear that the test hangs.
bool processEventsUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < halcyon::test::kHangMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}
}  // namespace

// Runs only as the second start of the tests below.
TEST(SingleInstanceSecondStart, DISABLED_HandsItsFilesOver)
{
    const QString service = qEnvironmentVariable(kServiceVariable);
    ASSERT_FALSE(service.isEmpty()) << kServiceVariable << " names the first start's service";
    SingleInstance second(service, kPath);
    const SingleInstance::Role role = second.claimOrHandOver({"relative.zip", "/abs/b.tar"});
    const QString expect = qEnvironmentVariable(kExpectVariable);
    if (expect == "handed over") {
        EXPECT_EQ(role, SingleInstance::Role::HandedOver);
        EXPECT_TRUE(second.remainingFiles().isEmpty());
    } else {
        // The first start went without the rest: this one opens them.
        EXPECT_EQ(role, SingleInstance::Role::Primary);
        EXPECT_EQ(second.remainingFiles().join(","), expect);
    }
}

TEST(SingleInstance, TheSecondStartEndsOnlyOnceTheFirstHasTakenItsFilesOn)
{
    if (!haveBus())
        GTEST_SKIP() << "no session bus";
    const QString service = uniqueService("p");
    SingleInstance first(service, kPath);
    ASSERT_EQ(first.claimOrHandOver({}), SingleInstance::Role::Primary);
    // A hand-over that comes before there is anyone to take it waits.
    first.OpenFiles({"/early.zip"});
    QCoreApplication::processEvents();

    QStringList received;
    QList<SingleInstance::Answer> answers;
    first.setReceiver([&](const QStringList& paths, const SingleInstance::Answer& answer) {
        received += paths;
        answers << answer;
    });
    QProcess second;
    startSecond(second, service, "handed over");
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 2; })) << second.readAll().toStdString();
    EXPECT_EQ(received, (QStringList{"/early.zip", "/tmp/relative.zip"}));
    // The second start waits for its answer.
    EXPECT_EQ(second.state(), QProcess::Running);
    answers[1](true);
    ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 3; })) << second.readAll().toStdString();
    EXPECT_EQ(received.last(), "/abs/b.tar");
    answers[2](true);
    ASSERT_TRUE(processEventsUntil([&] { return second.state() == QProcess::NotRunning; }));
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
}

TEST(SingleInstance, AStartRefusedByAFirstThatQuitsTakesTheNameWithTheFilesNotTaken)
{
    if (!haveBus())
        GTEST_SKIP() << "no session bus";
    const QString service = uniqueService("q");
    SingleInstance first(service, kPath);
    ASSERT_EQ(first.claimOrHandOver({}), SingleInstance::Role::Primary);
    QStringList received;
    first.setReceiver([&](const QStringList& paths, const SingleInstance::Answer& answer) {
        received += paths;
        // The first file is taken on; then the first start quits.
        if (received.size() == 1)
            answer(true);
        else
            first.release();
    });
    QProcess second;
    startSecond(second, service, "/abs/b.tar");
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(processEventsUntil([&] { return second.state() == QProcess::NotRunning; }));
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    EXPECT_EQ(received, (QStringList{"/tmp/relative.zip", "/abs/b.tar"}));

    // Once released, later hand-overs are refused too, and the name is free.
    bool delivered = false;
    first.setReceiver([&](const QStringList&, const SingleInstance::Answer&) { delivered = true; });
    first.OpenFiles({"/late.zip"});
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(service));
}
