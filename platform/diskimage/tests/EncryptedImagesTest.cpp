// Encrypted images: the password comes from standard input to its end, a
// wrong one is an "Authentication error", the right one opens the image,
// and an opened image is rewritten with its own keys so vfdecrypt still
// gives back the inner image byte for byte.

#include "DiskImageTestUtil.h"
#include "DiskSource.h"
#include "EncryptedContainer.h"
#include "ImageError.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <utility>
#include <vector>

using namespace ditest;
using namespace diskimage;
using halcyon::test::readFile;
using halcyon::test::writeFile;

namespace {

const std::string kPassword = "s\xC3\xA9same 42";  // UTF-8, as the models feed it

std::string makeInner(const TempFolder& tmp)
{
    makeSampleTree(tmp.file("Secret"));
    EXPECT_EQ(hdiutil({"makehybrid", "-o", tmp.file("inner.iso"), tmp.file("Secret"), "-hfs"}).status, 0);
    EXPECT_EQ(hdiutil({"convert", tmp.file("inner.iso"), "-format", "UDZO", "-o", tmp.file("inner.dmg")}).status, 0);
    return tmp.file("inner.dmg");
}

bool haveTools()
{
    return halcyon::test::haveCommand("xorriso") && halcyon::test::haveCommand("vfdecrypt");
}

}  // namespace

TEST(EncryptedImages, PasswordDecidesAndVfdecryptAgrees)
{
    if (!haveTools())
        GTEST_SKIP() << "xorriso or vfdecrypt is missing";
    Cache cache;
    TempFolder tmp;
    const std::string inner = makeInner(tmp);
    RawFileSource plain(inner);
    EncryptedContainer::writeNew(plain, tmp.file("enc.dmg"), kPassword, 128, IvKeyVariant::FirstTwenty, 1000);

    const auto dec = peer({"vfdecrypt", "-i", tmp.file("enc.dmg"), "-p", kPassword, "-o", tmp.file("dec.dmg")});
    EXPECT_EQ(dec.status, 0) << dec.output;
    EXPECT_TRUE(readFile(tmp.file("dec.dmg")).substr(0, readFile(inner).size()) == readFile(inner));

    for (const std::string& wrong : {std::string("mockentry"), kPassword + "\n", std::string()}) {
        const ToolRun probe = hdiutil({"imageinfo", "-plist", "-stdinpass", tmp.file("enc.dmg")}, wrong);
        EXPECT_EQ(probe.status, 1);
        EXPECT_EQ(probe.err, "hdiutil: imageinfo failed - Authentication error\n");
    }
    const ToolRun noPassword = hdiutil({"attach", "-plist", tmp.file("enc.dmg")});
    EXPECT_EQ(noPassword.err, "hdiutil: attach failed - Authentication error\n");

    const ToolRun probe = hdiutil({"imageinfo", "-plist", "-stdinpass", tmp.file("enc.dmg")}, kPassword);
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(plistString(probe.out, "Format"), "UDZO");
    EXPECT_NE(probe.out.find("<key>Encrypted</key>\n\t\t<true/>"), std::string::npos) << probe.out;

    const ToolRun attached = hdiutil({"attach", "-noverify", "-stdinpass", "-plist", tmp.file("enc.dmg")}, kPassword);
    ASSERT_EQ(attached.status, 0) << attached.err;
    const std::string mp = plistString(attached.out.substr(attached.out.find("<key>mount-point</key>")), "mount-point");
    EXPECT_EQ(describeTree(mp), describeTree(tmp.file("Secret")));

    // The working copy of an encrypted image takes the password too.
    const ToolRun working = hdiutil({"convert", tmp.file("enc.dmg"), "-format", "UDSP", "-ov", "-o", tmp.file("work"), "-stdinpass"}, kPassword);
    ASSERT_EQ(working.status, 0) << working.err;
    EXPECT_EQ(describeTree(tmp.file("work.sparseimage/Secret")), describeTree(tmp.file("Secret")));
}

TEST(EncryptedImages, AnOpenedImageIsRewrittenWithItsOwnKeysAndVariant)
{
    if (!haveTools())
        GTEST_SKIP() << "xorriso or vfdecrypt is missing";
    Cache cache;
    TempFolder tmp;
    const std::string inner = makeInner(tmp);
    RawFileSource plain(inner);
    for (IvKeyVariant variant : {IvKeyVariant::AfterAesKey, IvKeyVariant::FirstTwenty}) {
        EncryptedContainer::writeNew(plain, tmp.file("enc.dmg"), kPassword, 128, variant, 1000);
        const ToolRun rewrite = hdiutil({"convert", tmp.file("enc.dmg"), "-o", tmp.file("re.dmg"), "-format", "UDBZ", "-stdinpass",
                                         "-encryption", "-plist", "-ov"},
                                        kPassword);
        ASSERT_EQ(rewrite.status, 0) << rewrite.err;
        ASSERT_EQ(hdiutil({"convert", tmp.file("enc.dmg"), "-o", tmp.file("expected.dmg"), "-format", "UDBZ", "-stdinpass", "-ov"}, kPassword).status, 0);
        const ToolRun probe = hdiutil({"imageinfo", "-plist", "-stdinpass", tmp.file("re.dmg")}, kPassword);
        EXPECT_EQ(plistString(probe.out, "Format"), "UDBZ");
        EXPECT_NE(probe.out.find("<true/>"), std::string::npos);
        RawFileSource rewritten(tmp.file("re.dmg"));
        EncryptedContainer opened(std::make_shared<RawFileSource>(tmp.file("re.dmg")), kPassword);
        EXPECT_EQ(opened.variant(), variant);
        if (variant != IvKeyVariant::FirstTwenty)
            continue;
        ::unlink(tmp.file("dec.dmg").c_str());
        const auto dec = peer({"vfdecrypt", "-i", tmp.file("re.dmg"), "-p", kPassword, "-o", tmp.file("dec.dmg")});
        EXPECT_EQ(dec.status, 0) << dec.output;
        const std::string expected = readFile(tmp.file("expected.dmg"));
        // The inner images differ only in their random set ID; compare what vfdecrypt gives with ours.
        const std::string mine = opened.readString(0, std::size_t(opened.size()));
        EXPECT_TRUE(readFile(tmp.file("dec.dmg")).substr(0, mine.size()) == mine);
        EXPECT_EQ(mine.size(), expected.size());
    }
    // A plain image gets new keys under the password fed on standard input
    // and opens with that password only. (vfdecrypt cannot check it: it
    // derives its key with a fixed 1,000 iterations, where new keys take the
    // stronger count that the header records.)
    const ToolRun made = hdiutil({"convert", inner, "-o", tmp.file("new.dmg"), "-format", "UDZO", "-stdinpass", "-encryption"}, kPassword);
    ASSERT_EQ(made.status, 0) << made.err;
    EncryptedContainer fresh(std::make_shared<RawFileSource>(tmp.file("new.dmg")), kPassword);
    EXPECT_EQ(fresh.readString(fresh.size() - 512, 4), "koly") << "a whole UDIF image inside";
    const ToolRun opened = hdiutil({"attach", "-noverify", "-stdinpass", "-plist", tmp.file("new.dmg")}, kPassword);
    ASSERT_EQ(opened.status, 0) << opened.err;
    const std::string mount = plistString(opened.out.substr(opened.out.find("<key>mount-point</key>")), "mount-point");
    EXPECT_EQ(describeTree(mount), describeTree(tmp.file("Secret")));
    EXPECT_EQ(hdiutil({"imageinfo", "-plist", "-stdinpass", tmp.file("new.dmg")}, "wrong").err,
              "hdiutil: imageinfo failed - Authentication error\n");
    for (const auto& [arguments, reason] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-stdinpass", "-encryption"}, "a new encrypted image needs a password"},
             {{"-encryption"}, "a new encrypted image needs -stdinpass"},
             {{"-stdinpass", "-encryption", "-segmentSize", "1m"}, "encrypted images cannot be written in segments here"}}) {
        std::vector<std::string> line{"convert", inner, "-o", tmp.file("refused.dmg"), "-format", "UDZO"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(hdiutil(line, "").err, "hdiutil: convert failed - " + reason + "\n");
        EXPECT_NE(::access(tmp.file("refused.dmg").c_str(), F_OK), 0);
    }

    // A rebuilt volume is sealed with the keys of the encrypted image it came from, and only such an image lends them.
    const auto sealLike = [&](const std::string& keys, const std::string& password) {
        return hdiutil({"convert", inner, "-o", tmp.file("lent.dmg"), "-ov", "-format", "UDZO", "-stdinpass", "-encryption",
                        "-encryptLike", keys},
                       password);
    };
    const ToolRun lent = sealLike(tmp.file("enc.dmg"), kPassword);
    ASSERT_EQ(lent.status, 0) << lent.err;
    EXPECT_EQ(readFile(tmp.file("lent.dmg")).substr(600, 3496), readFile(tmp.file("enc.dmg")).substr(600, 3496));
    EncryptedContainer sealed(std::make_shared<RawFileSource>(tmp.file("lent.dmg")), kPassword);
    EXPECT_EQ(sealed.variant(), IvKeyVariant::FirstTwenty);
    EXPECT_EQ(sealed.readString(sealed.size() - 512, 4), "koly") << "a whole UDIF image inside";
    EXPECT_EQ(sealLike(tmp.file("enc.dmg"), "wrong").err, "hdiutil: convert failed - Authentication error\n");
    EXPECT_EQ(sealLike(inner, kPassword).err, "hdiutil: convert failed - inner.dmg is not an encrypted image\n");
}

TEST(EncryptedImages, AKeyRecordOffsetNearTheTopOfItsRangeIsADamagedHeader)
{
    TempFolder tmp;
    std::string header(832 + 512, '\0');
    auto put32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            header[at + i] = char(v >> (24 - 8 * i));
    };
    header.replace(0, 8, "encrcdsa");
    put32(8, 2);      // version
    put32(24, 128);   // key bits
    put32(52, 512);   // block size
    put32(68, 832);   // data offset (low word)
    put32(72, 1);     // one key record
    put32(76, 1);     // of the password kind...
    put32(80, 0xFFFFFFFF);
    put32(84, 0xFFFFFFF0);  // ...at an offset that wraps round when the record's size is added
    writeFile(tmp.file("damaged.dmg"), header);
    auto source = std::make_shared<RawFileSource>(tmp.file("damaged.dmg"));
    EXPECT_THROW(EncryptedContainer(source, kPassword), ImageError);
}
