#include "RarTestUtil.h"

#include "SenseHeader.h"
#include "TestSupport.h"
#include "Unrar.h"

#include <memory>
#include <zlib.h>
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
    } else if (message == rar::RarHookEntryFailed) {
        const auto* failure = reinterpret_cast<const rar::RarEntryFailure*>(p1);
        recorder->result->failed.push_back({failure->name, failure->reason, failure->detail});
        return 0;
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

std::vector<std::string> RunResult::failures(rar::RarEntryReason reason) const
{
    std::vector<std::string> out;
    for (const Failure& f : failed)
        if (f.reason == reason)
            out.push_back(f.name);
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

namespace {

std::string VInt(uint64_t value)
{
    std::string out;
    do {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        out += char(value ? byte | 0x80 : byte);
    } while (value);
    return out;
}

std::string Le32(uint32_t value)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[std::size_t(i)] = char((value >> (8 * i)) & 0xff);
    return out;
}

uint32_t Crc(const std::string& bytes)
{
    return uint32_t(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

std::string Header(const std::string& body)
{
    std::string sized = VInt(body.size()) + body;
    return Le32(Crc(sized)) + sized;
}

}  // namespace

std::string Rar5Header(const std::string& body)
{
    return Header(body);
}

std::string BuildRar5(const std::vector<Rar5Item>& items)
{
    std::string out("Rar!\x1a\x07\x01\x00", 8);
    out += Header(std::string("\x01\x00\x00", 3));
    for (const Rar5Item& item : items) {
        const bool link = item.kind == Rar5Item::Kind::Symlink || item.kind == Rar5Item::Kind::Hardlink;
        const std::string data = link || item.kind == Rar5Item::Kind::Folder ? std::string() : item.data;
        std::string extra;
        if (link) {
            std::string record = VInt(5) + VInt(item.kind == Rar5Item::Kind::Symlink ? 1 : 4) + VInt(0) +
                                 VInt(item.data.size()) + item.data;
            extra = VInt(record.size()) + record;
        }
        uint32_t mode = item.mode | (item.kind == Rar5Item::Kind::Folder    ? 0040000u
                                     : item.kind == Rar5Item::Kind::Symlink ? 0120000u
                                                                            : 0100000u);
        const uint64_t size = item.declaredSize ? item.declaredSize : data.size();
        const int type = item.kind == Rar5Item::Kind::Service ? 3 : 2;
        std::string body = VInt(type) + VInt(extra.empty() ? 0x0002 : 0x0003);
        if (!extra.empty())
            body += VInt(extra.size());
        body += VInt(size);
        body += VInt(item.kind == Rar5Item::Kind::Folder ? 0x0005 : 0x0004);  // folder, CRC-32 present
        body += VInt(size) + VInt(mode) + Le32(Crc(data) ^ (item.wrongCrc ? 1u : 0u));
        body += VInt(0) + VInt(1) + VInt(item.name.size()) + item.name + extra;  // stored, from Unix
        out += Header(body) + data;
    }
    out += Header(std::string("\x05\x00\x00", 3));
    return out;
}

}  // namespace rartest
