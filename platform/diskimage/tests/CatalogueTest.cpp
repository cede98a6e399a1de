// Every command line of the models' catalogue, in the order a document's
// life runs them, gives its result and the keys the models read.

#include "DiskImageTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sys/stat.h>

using namespace ditest;

namespace {

// Drives hdiutil through one long chain of commands, then through a set of commands that must
// fail. Each step's arguments are expanded from a map of remembered values just before it runs,
// and its check inspects the result and may store new values, such as a device or mount point, for
// the steps after it. The steps also share the files they leave in one scratch folder, so their
// order cannot be changed freely, and a fatal failure ends the chain. The failure cases do not
// depend on each other and pin the exact error text.
struct Step {
    std::string name;
    std::vector<std::string> args;  // "$NAME" is replaced by a remembered value
    // What the tool is given as its input; an empty optional means the step supplies none.
    std::optional<std::string> input;
    // Gets the map by reference, so what it stores is there when the next step's arguments are
    // expanded.
    std::function<void(const ToolRun&, std::map<std::string, std::string>&)> check;
};

// Replaces the first occurrence of each remembered name in each argument: with T as /tmp/x,
// "$T/work" becomes "/tmp/x/work". A name that is not in the map stays as written. Names are tried
// in sorted order, so a new name must not begin with an existing one: "$TOP" would be taken as
// "$T" followed by "OP".
std::vector<std::string> expand(const std::vector<std::string>& args, const std::map<std::string, std::string>& values)
{
    std::vector<std::string> out;
    for (std::string a : args) {
        for (const auto& [k, v] : values) {
            const std::size_t at = a.find("$" + k);
            // The extra one covers the dollar sign, which is not part of the key.
            if (at != std::string::npos)
                a.replace(at, k.size() + 1, v);
        }
        out.push_back(a);
    }
    return out;
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(Catalogue, EveryCommandLineGivesItsResultAndKeys)
{
    if (!halcyon::test::haveCommand("xorriso"))
        GTEST_SKIP() << "xorriso is missing";
    Cache cache;
    TempFolder tmp;
    std::map<std::string, std::string> v = {{"T", tmp.path()}};
    const std::string attach[] = {"attach", "-noidme", "-noidmereveal", "-noidmetrash", "-noverify", "-nobrowse", "-noautoopen"};
    auto attachArgs = [&](std::vector<std::string> tail) {
        std::vector<std::string> a(std::begin(attach), std::end(attach));
        a.insert(a.end(), tail.begin(), tail.end());
        return a;
    };
    // Builds the check shared by both attach steps; the prefix keeps their values apart, as WDEV
    // and WMP for the working image and RDEV and RMP for the read-only one. It is captured by
    // value because the returned function outlives the argument.
    auto mountFrom = [](const std::string& prefix) {
        return [prefix](const ToolRun& r, std::map<std::string, std::string>& vals) {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("<key>system-entities</key>"), std::string::npos);
            EXPECT_NE(r.out.find("<string>Apple_partition_scheme</string>"), std::string::npos);
            vals[prefix + "DEV"] = plistString(r.out, "dev-entry");
            const std::size_t mp = r.out.find("<key>mount-point</key>");
            // A failed ASSERT leaves only this inner function; the step's own check goes on after
            // it, and the loop over the steps stops later.
            ASSERT_NE(mp, std::string::npos);
            vals[prefix + "MP"] = plistString(r.out.substr(mp), "mount-point");
            EXPECT_TRUE(exists(vals[prefix + "DEV"]));
        };
    };
    // Later steps rely on earlier ones: detaching needs WDEV, converting needs the hybrid image,
    // and growing needs SECTORS from the limits step.
    const std::vector<Step> steps = {
        {"create the working image", {"create", "-size", "30g", "-type", "SPARSE", "-fs", "HFS+", "-volname", "Photos", "-ov", "$T/work"}, {},
         [](const ToolRun& r, auto& vals) {
             ASSERT_EQ(r.status, 0) << r.err;
             EXPECT_TRUE(exists(vals["T"] + "/work.sparseimage"));
         }},
        {"attach the working image", attachArgs({"-plist", "$T/work.sparseimage"}), {},
         [&](const ToolRun& r, auto& vals) {
             mountFrom("W")(r, vals);
             EXPECT_NE(r.out.find("<string>Apple_HFS</string>"), std::string::npos);
             // The volume of a working image appears as a folder inside the image itself, named
             // after the volume given at creation.
             EXPECT_EQ(vals["WMP"], vals["T"] + "/work.sparseimage/Photos");
             // Filled through the mount point, this tree is what makehybrid packs next and what
             // the read-only image is compared with later.
             makeSampleTree(vals["WMP"] + "/Album");
         }},
        {"build the image from the volume", {"makehybrid", "-o", "$T/Photos_hybrid.dmg", "$WMP", "-hfs"}, {},
         [](const ToolRun& r, auto& vals) {
             ASSERT_EQ(r.status, 0) << r.err;
             EXPECT_TRUE(exists(vals["T"] + "/Photos_hybrid.dmg"));
         }},
        {"convert to the final format", {"convert", "$T/Photos_hybrid.dmg", "-o", "$T/Photos.dmg", "-format", "UDZO", "-plist"}, "mockentry",
         [](const ToolRun& r, auto& vals) {
             ASSERT_EQ(r.status, 0) << r.err;
             // Matches the tabs and line breaks too, so the list must hold this one path and
             // nothing else.
             EXPECT_NE(r.out.find("<array>\n\t<string>" + vals["T"] + "/Photos.dmg</string>\n</array>"), std::string::npos) << r.out;
         }},
        {"detach the working image", {"detach", "$WDEV"}, {},
         [](const ToolRun& r, auto& vals) {
             ASSERT_EQ(r.status, 0) << r.err;
             EXPECT_FALSE(exists(vals["WDEV"]));
             // The comparison in the read-only step still reads this folder after the detach.
             EXPECT_TRUE(exists(vals["WMP"] + "/Album/read me.txt")) << "detaching a working image leaves its volume";
         }},
        {"probe the image", {"imageinfo", "-plist", "-stdinpass", "$T/Photos.dmg"}, "mockentry",
         [](const ToolRun& r, auto& vals) {
             ASSERT_EQ(r.status, 0) << r.err;
             EXPECT_EQ(plistString(r.out, "Format"), "UDZO");
             EXPECT_NE(r.out.find("<key>Encrypted</key>\n\t\t<false/>"), std::string::npos) << r.out;
             EXPECT_NE(r.out.find("<key>Segments</key>\n\t<array>\n\t\t<string>" + vals["T"] + "/Photos.dmg</string>"), std::string::npos);
             EXPECT_NE(r.out.find("<key>partition-filesystems</key>"), std::string::npos);
         }},
        {"attach the image read-only", attachArgs({"-plist", "$T/Photos.dmg"}), {},
         [&](const ToolRun& r, auto& vals) {
             mountFrom("R")(r, vals);
             EXPECT_EQ(halcyon::test::readFile(vals["RMP"] + "/Album/read me.txt"), "Hello from the volume\n");
             // Compares the tree that went through makehybrid, conversion and attaching with the
             // one first written to the working volume.
             EXPECT_EQ(describeTree(vals["RMP"] + "/Album"), describeTree(vals["WMP"] + "/Album"));
         }},
        {"detach the image", {"detach", "$RDEV"}, {},
         [](const ToolRun& r, auto& vals) {
             ASSERT_EQ(r.status, 0) << r.err;
             EXPECT_FALSE(exists(vals["RDEV"]));
         }},
        {"convert to a working image", {"convert", "$T/Photos.dmg", "-format", "UDSP", "-ov", "-o", "$T/edit"}, {},
         [](const ToolRun& r, auto& vals) {
             ASSERT_EQ(r.status, 0) << r.err;
             // The output was named without an extension, so this also checks that .sparseimage is
             // added and that the volume name survives the conversion.
             EXPECT_TRUE(exists(vals["T"] + "/edit.sparseimage/Photos/Album/Docs/a.txt"));
         }},
        {"ask the resize limits", {"resize", "-limits", "$T/edit.sparseimage"}, {},
         [](const ToolRun& r, auto& vals) {
             ASSERT_EQ(r.status, 0) << r.err;
             unsigned long long lo = 0, current = 0, hi = 0;
             // The output holds the smallest, current and largest size, in that order; fewer than
             // three numbers ends the step before they are compared.
             ASSERT_EQ(std::sscanf(r.out.c_str(), "%llu %llu %llu", &lo, &current, &hi), 3) << r.out;
             EXPECT_GT(lo, 0u);
             EXPECT_LE(lo, current);
             EXPECT_GE(hi, current);
             // Takes the smaller of the reported maximum and a fixed figure, so the next step
             // never asks for more than the limit: a maximum of 1000 would give 1000.
             vals["SECTORS"] = std::to_string(std::min<unsigned long long>(hi, 62914560));
         }},
        {"grow the working image", {"resize", "-sectors", "$SECTORS", "$T/edit.sparseimage"}, {},
         [](const ToolRun& r, auto& vals) {
             ASSERT_EQ(r.status, 0) << r.err;
             const ToolRun limits = hdiutil({"resize", "-limits", vals["T"] + "/edit.sparseimage"});
             // A tab on both sides ties the match to the middle figure, the current size, so a
             // maximum that merely equals the request does not pass for growth.
             EXPECT_NE(limits.out.find("\t" + vals["SECTORS"] + "\t"), std::string::npos) << limits.out;
         }},
        {"build an ISO image", {"makehybrid", "-o", "$T/Disc.iso", "$T/edit.sparseimage/Photos/Album/Docs", "-iso", "-joliet", "-udf"}, {},
         [](const ToolRun& r, auto& vals) {
             ASSERT_EQ(r.status, 0) << r.err;
             const ToolRun info = hdiutil({"imageinfo", "-plist", "-stdinpass", vals["T"] + "/Disc.iso"}, "mockentry");
             EXPECT_EQ(plistString(info.out, "Format"), "UDTO");
             // Both file systems must be reported for the one image, since it was built with -iso
             // and -udf together.
             EXPECT_NE(info.out.find("<key>ISO9660</key>"), std::string::npos) << info.out;
             EXPECT_NE(info.out.find("<key>UDF</key>"), std::string::npos) << info.out;
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Expanded here and not when the list is built, because most values do not exist until
        // earlier steps have run.
        const ToolRun r = hdiutil(expand(step.args, v), step.input);
        step.check(r, v);
        // Later steps would run with missing values after a fatal failure. A failed EXPECT does
        // not stop the chain.
        if (HasFatalFailure())
            return;
    }
}

TEST(Catalogue, FailuresGiveOneLineWithTheVerbAndReason)
{
    Cache cache;
    TempFolder tmp;
    // The file exists but holds no image, so the cases that use it get past a missing-file error.
    halcyon::test::writeFile(tmp.file("junk.dmg"), std::string(4096, 'x'));
    // Several cases have more than one thing wrong. Converting the junk file to UDXX, for one,
    // must complain about the format and not about the file's content.
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"imageinfo", "-plist", "-stdinpass", tmp.file("missing.dmg")}, "hdiutil: imageinfo failed - No such file or directory\n"},
        {{"attach", "-plist", tmp.file("junk.dmg")}, "hdiutil: attach failed - no mountable file systems\n"},
        {{"detach", tmp.path()}, "hdiutil: detach failed - " + tmp.path() + " is not an attached image\n"},
        {{"convert", tmp.file("junk.dmg"), "-format", "UDXX", "-o", tmp.file("x.dmg")}, "hdiutil: convert failed - invalid format UDXX\n"},
        {{"convert", tmp.file("junk.dmg"), "-format", "UDSP", "-o", tmp.file("x"), "-stdinpass", "-encryption"},
         "hdiutil: convert failed - working images cannot be encrypted\n"},
        {{"resize", "-limits", tmp.file("junk.dmg")}, "hdiutil: resize failed - only working images can be resized here\n"},
        {{"makehybrid", "-o", tmp.file("u.iso"), tmp.path(), "-udf", "-hfs"},
         "hdiutil: makehybrid failed - UDF and HFS+ cannot be combined in one image on this system\n"},
    };
    for (const auto& c : cases) {
        // Every case gets the same input, including those without -stdinpass.
        const ToolRun r = hdiutil(c.args, std::string("mockentry"));
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.reason);
        // Failures must leave standard output empty, so a caller that parses it never sees part of
        // a result.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}
