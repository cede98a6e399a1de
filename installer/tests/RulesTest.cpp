// The installer's small rules: version values, links that may be copied,
// service files rewritten for the installed copy, and the command line.
#include "BundleCopier.h"
#include "InstallerCommandLine.h"
#include "PluginManifest.h"
#include "ServiceFile.h"

#include <QJsonValue>

#include <gtest/gtest.h>

TEST(InstallerRules, VersionValuesReadLikeIntegers)
{
    // A number loses its fraction, so 7.9 gives 7, and a string is read as far as its digits go,
    // so "12b" gives 12. Text without leading digits, booleans and null give 0. Values beyond int
    // are clamped: 1e12 gives INT_MAX.
    const std::pair<QJsonValue, int> cases[] = {
        {QJsonValue(7), 7}, {QJsonValue(7.9), 7}, {QJsonValue(-3), -3}, {QJsonValue("12b"), 12},
        {QJsonValue(" 5"), 5}, {QJsonValue("x"), 0}, {QJsonValue(true), 0}, {QJsonValue(), 0},
        {QJsonValue(1e12), INT_MAX}, {QJsonValue("-99999999999"), INT_MIN},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(PluginManifest::versionValue(value), expected) << value.toVariant().toString().toStdString();
}

TEST(InstallerRules, OnlyLinksThatStayInsideTheBundleMayBeCopied)
{
    // Depth is how many folders below the bundle's root the link lies, so that many leading ".."
    // still stay inside: "../../x" passes at depth 2 and fails at depth 1. An absolute target
    // fails even at depth 3, and ".." after a named folder fails even where counting alone would
    // keep it inside.
    const std::tuple<const char*, int, bool> cases[] = {
        {"lib/libHalcyonCM.so", 0, true}, {"./x", 0, true}, {"../lib/x", 1, true}, {"../../x", 2, true},
        {"../x", 0, false}, {"../../x", 1, false}, {"/etc/passwd", 3, false}, {"", 0, false},
        {"sub/../x", 1, false},  // "sub" may be a link itself
        {"a/b/..", 2, false},
    };
    for (const auto& [target, depth, inside] : cases)
        EXPECT_EQ(BundleCopier::linkStaysInside(target, depth), inside) << target << " at depth " << depth;
}

TEST(InstallerRules, TheServiceFileOfTheCopyStartsTheHostInsideIt)
{
    const QByteArray bundled = "[D-BUS Service]\nName=com.vantor.HalcyonCM\nExec=bin/halcyon-cm --session\n";
    const auto plain = ServiceFile::forInstalledCopy(bundled, "/usr/local/lib/halcyon/HalcyonCM.plugin", nullptr);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "[D-BUS Service]\nName=com.vantor.HalcyonCM\nExec=/usr/local/lib/halcyon/HalcyonCM.plugin/bin/halcyon-cm --session\n");
    // An apostrophe cannot stand inside single quotes, so the quotes close, an escaped apostrophe
    // follows and they open again. execProgram must undo this to return the plain path.
    const auto spaced = ServiceFile::forInstalledCopy(bundled, "/home/a b/it's", nullptr);
    ASSERT_TRUE(spaced);
    EXPECT_TRUE(spaced->contains("Exec='/home/a b/it'\\''s/bin/halcyon-cm' --session\n")) << spaced->constData();
    EXPECT_EQ(ServiceFile::execProgram(*spaced), "/home/a b/it's/bin/halcyon-cm");
    // No file comes back for an absolute program, one that climbs out with "..", or a missing Exec
    // line, since none names a program inside the copy.
    for (const QByteArray& bad : {QByteArray("[D-BUS Service]\nExec=/usr/bin/evil\n"), QByteArray("Exec=../../bin/sh\n"),
                                  QByteArray("[D-BUS Service]\nName=x\n")})
        EXPECT_FALSE(ServiceFile::forInstalledCopy(bad, "/copy", nullptr)) << bad.constData();
}

TEST(InstallerRules, CommandLine)
{
    auto parsed = parseInstallerArguments({"/b/HalcyonCM.plugin", "--root", "/tmp/r"}, nullptr);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->mode, InstallerOptions::Mode::Install);
    EXPECT_EQ(parsed->bundle, "/b/HalcyonCM.plugin");
    EXPECT_EQ(parsed->allUsersRoot, "/tmp/r");
    parsed = parseInstallerArguments({"--uninstall"}, nullptr);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->mode, InstallerOptions::Mode::Uninstall);
    // The two words after --privileged are kept in order, though two bare words without it are
    // refused below.
    parsed = parseInstallerArguments({"--privileged", "remove", "HalcyonCM.plugin"}, nullptr);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->privilegedArguments, QStringList({"remove", "HalcyonCM.plugin"}));
    EXPECT_FALSE(parseInstallerArguments({"a", "b"}, nullptr));
    EXPECT_FALSE(parseInstallerArguments({"--frobnicate"}, nullptr));
}
