#include "RarTestUtil.h"

#include "SenseHeader.h"
#include "TestSupport.h"
#include "Unrar.h"

#include <memory>
#include <sys/stat.h>

namespace rartest {

namespace {

struct Recorder {
    RunResult* result;
    const Answer* answer;
};

int Hook(unsigned int message, unsigned long long p1, unsigned long long options, unsigned long long p2)
{
    auto* cmd = reinterpret_cast<rar::CommandData*>(options);
    auto* recorder = static_cast<Recorder*>(cmd->HookOwner);
    Event event;
    event.message = message;
    event.p1 = p1;
    if (message == rar::RarHookListItem) {
        const auto* record = reinterpret_cast<const rar::SenseHeader*>(p2);
        Listed item;
        item.service = p1 == 1;
        item.name = record->name;
        if (record->comment)
            item.comment = std::string(record->comment);
        if (!item.service) {
            item.attributes = record->attributes;
            item.packed = record->packedSize;
            item.unpacked = record->unpackedSize;
            item.mtime = record->modificationTime.GetUnix();
            item.directory = record->isDirectory;
            item.encrypted = record->isEncrypted;
        }
        recorder->result->listed.push_back(item);
        event.text = item.name;
    } else {
        if (message == rar::RarHookCreatingItem)
            event.text = reinterpret_cast<const char*>(p1);
        if (message == rar::RarHookNeedPassword || message == rar::RarHookPreviousVolume)
            event.text = p2 ? reinterpret_cast<const char*>(p2) : "";
        if (message == rar::RarHookProgress)
            recorder->result->progressBytes += p1;
        recorder->result->events.push_back(event);
    }
    return *recorder->answer ? (*recorder->answer)(event) : 0;
}

}  // namespace

std::vector<std::string> RunResult::paths(unsigned message) const
{
    std::vector<std::string> out;
    for (const Event& e : events)
        if (e.message == message)
            out.push_back(e.text);
    return out;
}

RunResult RunRar(const std::vector<std::string>& args, const Answer& answer, bool withHook)
{
    RunResult result;
    Recorder recorder{&result, &answer};
    std::vector<std::string> storage;
    storage.push_back("Halcyon");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    auto options = std::make_unique<rar::CommandData>();
    if (withHook)
        options->HookProc = Hook;
    options->HookOwner = &recorder;
    {
        rar::Unrar runner(options.get());
        result.code = runner.Run(int(storage.size()), argv.data());
    }
    result.headersEncrypted = options->HeadersEncrypted;
    return result;
}

std::string Fixture(const std::string& name)
{
    std::string folder = halcyon::test::fixturesDir();
    if (folder.empty())
        return {};
    std::string path = folder + "/rar/" + name;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? path : std::string();
}

}  // namespace rartest
