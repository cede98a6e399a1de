// Random damage over the fixtures and over archives of every built-in client: each listing
// and extraction ends in an error code, within its output, under the sanitizers.

#include "TestClient.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <random>
#include <string>
#include <vector>

using namespace xadtest;

namespace {

void exercise(const std::string& bytes)
{
    Info ai;
    const int32_t err = listMemory(ai.get(), bytes);
    ASSERT_TRUE(err >= 0 && err <= XERR_BAD_ENCODING);
    if (err)
        return;
    for (const xadFileInfo* fi = ai->fileInfo; fi; fi = fi->next) {
        std::string out;
        const int32_t e = extractToMemory(ai.get(), fi->entryNumber, out, 1 << 16);
        ASSERT_TRUE(e >= 0 && e <= XERR_BAD_ENCODING);
    }
}

std::vector<std::string> samples()
{
    std::vector<std::string> all;
    const std::string dir = halcyon::test::fixturesDir() + "/stuffit";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            const bool plainMac9 = n.size() > 8 && n.compare(n.size() - 8, 8, "mac9.sit") == 0;
            if (n.find("stuffit45") != std::string::npos || n.find("macx1.sit.bin") != std::string::npos ||
                n.find(".win.") != std::string::npos || n.find(".exe") != std::string::npos ||
                (plainMac9 && n.find("stuffit45") == std::string::npos))
                all.push_back(halcyon::test::readFile(dir + "/" + n));
        }
        closedir(d);
    }
    // Small archives of each client, so damage reaches every decoder.
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    std::string mb(128, '\0');
    mb[1] = 4;
    mb.replace(2, 4, "file");
    mb.replace(65, 8, "TEXTttxt");
    mb.replace(83, 4, be32(10));
    mb.replace(87, 4, be32(3));
    all.push_back(mb + std::string("0123456789", 10) + std::string(118, '\0') + "rsc");
    std::string pit = "PMag" + std::string(94, '\0') + "abc" + std::string(2, '\0') + "PEnd";
    pit[4] = 1;
    pit[5] = 'p';
    pit.replace(4 + 76, 4, be32(3));
    all.push_back(pit);
    return all;
}

}  // namespace

TEST(ClientDamage, RandomDamageToEveryClientsInputEndsInErrorCodes)
{
    const std::vector<std::string> inputs = samples();
    // The fixtures, and the two small archives made here.
    ASSERT_GT(inputs.size(), 2u) << "no StuffIt fixtures in " << halcyon::test::fixturesDir();
    std::mt19937 random(1993);
    for (const std::string& original : inputs) {
        exercise(original);
        for (int round = 0; round < 150; ++round) {
            std::string damaged = original;
            const int hits = 1 + int(random() % 6);
            for (int h = 0; h < hits; ++h) {
                // Most damage lands in the first kilobytes, where the headers are.
                const size_t span = damaged.size() < 4096 || random() % 2 ? damaged.size() : 4096;
                damaged[random() % span] = char(random());
            }
            if (round % 7 == 0)
                damaged.resize(random() % damaged.size());
            exercise(damaged);
        }
    }
}
