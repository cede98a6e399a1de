// Listings compared with the peers: bsdtar for names, sizes, times and kinds;
// 7z for what bsdtar does not show.

#include "RarTestUtil.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <dirent.h>
#include <map>
#include <sstream>

using namespace rartest;
using halcyon::test::haveCommand;
using halcyon::test::runCommand;

namespace {

std::vector<std::string> FixtureArchives()
{
    std::vector<std::string> names;
    std::string folder = Fixture("rar.rar");
    folder = folder.substr(0, folder.rfind('/'));
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name.size() > 4 && (name.ends_with(".rar") || name.ends_with(".cbr")))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct PeerLine {
    std::string mode;
    int64_t size = 0;
    std::string date;
    std::string name;
};

// bsdtar -tvf lines; nothing when bsdtar reports an error.
std::optional<std::vector<PeerLine>> BsdtarListing(const std::string& path)
{
    auto result = runCommand({"timeout", "10", "bsdtar", "-tvf", path});
    if (result.status != 0 || result.output.find("bsdtar:") != std::string::npos)
        return std::nullopt;
    std::vector<PeerLine> lines;
    std::istringstream in(result.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        PeerLine peer;
        std::string links, uid, gid, month, day, year;
        fields >> peer.mode >> links >> uid >> gid >> peer.size >> month >> day >> year;
        std::getline(fields, peer.name);
        peer.name = peer.name.substr(1);
        if (peer.mode[0] == 'l')
            peer.name = peer.name.substr(0, peer.name.find(" -> "));
        if (auto link = peer.name.find(" link to "); link != std::string::npos)
            peer.name = peer.name.substr(0, link);
        peer.date = month + " " + day + " " + year;
        lines.push_back(peer);
    }
    return lines;
}

std::string DateLikeBsdtar(int64_t unixTime)
{
    std::time_t t = unixTime < 0 ? 0 : std::time_t(unixTime);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, "%b %e %Y", &local);
    std::istringstream in(text);
    std::string month, day, year;
    in >> month >> day >> year;
    return month + " " + day + " " + year;
}

}  // namespace

TEST(ListingPeerTest, EveryVolumeListsLikeBsdtar)
{
    RAR_FIXTURES_OR_SKIP();
    if (!haveCommand("bsdtar"))
        GTEST_SKIP() << "bsdtar is not installed";
    int compared = 0;
    for (const std::string& name : FixtureArchives()) {
        if (name == "rar5_dirdata.rar")
            continue;  // bsdtar 3.6.2 never ends on it
        SCOPED_TRACE(name);
        auto peer = BsdtarListing(Fixture(name));
        RunResult ours = RunRar({"l", "-idq", Fixture(name)});
        // bsdtar lists nothing for a RAR 5 volume that only continues a file.
        if (!peer || (peer->empty() && name.find(".part") != std::string::npos))
            continue;
        ++compared;
        std::vector<Listed> files;
        for (const Listed& item : ours.listed)
            if (!item.service)
                files.push_back(item);
        EXPECT_EQ(ours.code, rar::RarExitSuccess);
        ASSERT_EQ(files.size(), peer->size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const PeerLine& p = (*peer)[i];
            const Listed& f = files[i];
            EXPECT_EQ(f.name, p.name);
            EXPECT_EQ(f.directory, p.mode[0] == 'd') << f.name;
            if (p.mode[0] == '-' && p.size != 0) {
                EXPECT_EQ(f.unpacked, p.size) << f.name;
            }
            // bsdtar 3.6.2 loses the times of encrypted RAR 5 entries; 7z agrees with us.
            if (!f.encrypted) {
                EXPECT_EQ(DateLikeBsdtar(f.mtime), p.date) << f.name;
            }
            if (f.attributes.size() == 10 && p.mode[0] != 'l') {
                EXPECT_EQ(f.attributes.substr(1), p.mode.substr(1)) << f.name;
            }
        }
    }
    EXPECT_GT(compared, 30);
}
