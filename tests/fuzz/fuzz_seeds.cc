// Writes the seed corpus of every fuzz target into OUT/<target>/, from the byte vectors and
// texts the ordinary tests hold and from files the library itself writes.
//   fuzz_seeds OUT
#include <oxqel/log.h>
#include <oxqel/strings.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "export_format.h"
#include "fuzz/fuzz_support.h"
#include "log/log_format_cases.h"
#include "platform/byte_order.h"
#include "platform/sqlite_registry_store.h"
#include "services/qel_vectors.h"
#include "transport/net_id_cases.h"

namespace {

namespace fs = std::filesystem;
using oxqel::fuzz::Bytes;
using oxqel::fuzz::SeedWriter;

class Corpus {
public:
    Corpus(const fs::path& out, const char* target) : dir_(out / target) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    void Add(const Bytes& bytes) {
        std::ofstream(dir_ / ("seed-" + std::to_string(++count_)), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void Add(const SeedWriter& w) { Add(w.bytes()); }
    void Add(const std::string& text) { Add(Bytes(text.begin(), text.end())); }

private:
    fs::path dir_;
    int count_ = 0;
};

Bytes Shorter(const Bytes& b) { return b.empty() ? b : Bytes(b.begin(), b.end() - 1); }

// Kind, command id, header error, payload: every request and answer of the service tests, and
// each cut one byte short.
void QelDispatch(const fs::path& out) {
    Corpus c(out, "qel_dispatch");
    for (const auto& r : oxqel::test::RequestCases()) {
        c.Add(SeedWriter().U8(0).U16(r.commandId).U32(0).Append(r.payload));
        c.Add(SeedWriter().U8(0).U16(r.commandId).U32(0).Append(Shorter(r.payload)));
    }
    for (const auto& r : oxqel::test::ResponseCases()) {
        c.Add(SeedWriter().U8(1).U16(r.commandId).U32(0).Append(r.payload));
        c.Add(SeedWriter().U8(1).U16(r.commandId).U32(0).Append(Shorter(r.payload)));
        c.Add(SeedWriter().U8(1).U16(r.commandId).U32(0x745));
    }
}

// A stream of two blocks of two items each, for handles below and above the recorded ones.
Bytes TwoBlockStream() {
    SeedWriter w;
    w.U32(2);
    for (uint32_t block = 0; block < 2; ++block) {
        w.U32(0x01020304).U32(block).U32(2);
        w.U32(block).U32(3).Append(std::string("abc"));
        w.U32(block + 9).U32(1).Append(std::string("z"));
    }
    return w.bytes();
}

// A log message as it travels: a stream of no blocks, then the header's rest and the arguments.
Bytes LogMessage() {
    CQelLogMessage msg(0x10, 0);
    (void)msg.Add("value %d of %s");
    (void)msg.Add(42);
    (void)msg.Add("motor");
    const auto* p = reinterpret_cast<const uint8_t*>(msg.GetQelLogHeader());
    return Bytes(p, p + msg.GetDataSize());
}

Bytes WithLength(const Bytes& stream) {
    return SeedWriter().U32(static_cast<uint32_t>(stream.size())).Append(stream).bytes();
}

void NotificationStream(const fs::path& out) {
    Corpus c(out, "notification_stream");
    for (const auto& r : oxqel::test::RequestCases()) {
        if (r.commandId == oxqel::kQelCmdDeviceNotification) c.Add(r.payload);
    }
    c.Add(WithLength(TwoBlockStream()));
    c.Add(WithLength(LogMessage()));
    c.Add(SeedWriter().U32(12).U32(1).U32(0).U32(0));  // one block cut short
}

// Buffer sizes, then frames: every answer of the service tests to the call waiting for it, and
// notifications from the recorded server.
void SyncReceive(const fs::path& out) {
    Corpus c(out, "sync_receive");
    auto frame = [](SeedWriter& w, uint8_t flags, uint16_t commandId, uint8_t id, uint32_t error,
                    const Bytes& payload) {
        w.U8(flags).U16(commandId).U8(id).U32(error).U16(static_cast<uint16_t>(payload.size())).Append(payload);
    };
    SeedWriter all;
    all.U8(4).U8(16);
    for (const auto& r : oxqel::test::ResponseCases()) {
        SeedWriter one;
        one.U8(4).U8(16);
        frame(one, 3, r.commandId, static_cast<uint8_t>(r.commandId), 0, r.payload);
        c.Add(one);
        frame(all, 3, r.commandId, static_cast<uint8_t>(r.commandId), 0, r.payload);
    }
    c.Add(all);
    SeedWriter notify;
    notify.U8(0).U8(0);
    frame(notify, 2, oxqel::kQelCmdDeviceNotification, 0, 0, WithLength(TwoBlockStream()));
    frame(notify, 10, oxqel::kQelCmdDeviceNotification, 0, 0, WithLength(TwoBlockStream()));
    frame(notify, 4, ROVCMD_ROUTER_STOPPED, 0, 0, {});
    frame(notify, 3, oxqel::kQelCmdRead, oxqel::kQelCmdRead, 0x745, {});
    c.Add(notify);
}

// Mode, string argument, raw count, text: the parser tests' formats, reported and as type lists.
void LogFormat(const fs::path& out) {
    Corpus c(out, "log_format");
    auto seed = [&](uint8_t mode, const std::string& arg, uint8_t count, const std::string& text) {
        c.Add(SeedWriter().U8(mode).U8(static_cast<uint8_t>(arg.size())).Append(arg).U8(count).Append(text));
    };
    for (const auto& [text, entries] : oxqel::test::kAcceptedFormats) {
        seed(0, "motor", 0, text);
        seed(1, "motor", static_cast<uint8_t>(std::string(entries).size()), entries);
    }
    for (const char* text : oxqel::test::kRefusedFormats) seed(0, "", 0, text);
    std::string many;
    for (int i = 0; i < 17; ++i) many += "%d";
    seed(0, "", 0, many);
    seed(0, std::string(200, 's'), 0, "%s and %s");
    seed(1, "", 21, std::string(21, 'd'));
}

// Mode, text: the parse tests' texts, as 8-bit text and as 32-bit wide characters.
void NetId(const fs::path& out) {
    Corpus c(out, "net_id");
    for (const auto& p : oxqel::test::kNetIdParseCases) {
        const std::wstring text = p.text;
        c.Add(SeedWriter().U8(0).Append(oxqel::ToNarrow(text)));
        SeedWriter wide;
        wide.U8(1);
        for (wchar_t ch : text) wide.U32(static_cast<uint32_t>(ch));
        c.Add(wide);
    }
}

void PathVariables(const fs::path& out) {
    Corpus c(out, "path_variables");
    for (const char* text :
         {"%OX_INSTALLPATH%Bin\\a.cfg", "%OX_INSTALLPATH%a;%OX_INSTALLPATH%b", "%OX_CONFIGPATH%x",
          "50% of %OXF_END%", "%OXF_CHAIN%", "%OX_SYSSRVEXEPATH%x", "%OXF_LONG%", "%oXf_CaSe%",
          "%OX_TARGETPATH%%OXF_LONG%", "%%", "%OXF_EMPTY%%", "no reference at all"}) {
        c.Add(std::string(text));
    }
}

// A store with keys and values of every type, written by the store itself.
std::shared_ptr<oxqel::SqliteRegistryStore> SampleStore(const fs::path& file) {
    auto store = std::make_shared<oxqel::SqliteRegistryStore>(file.string());
    oxqel::RegKey key;
    if (!store->CreateKey("Software\\Vandrel\\Orlix3\\System", &key).ok()) return nullptr;
    (void)store->SetValue(key, "RovNetId", oxqel::RegValue::Binary("\xC0\xA8\x01\x0A\x01\x01", 6));
    (void)store->SetValue(key, "OxDebugMode", oxqel::RegValue::Dword(1));
    (void)store->SetValue(key, "", oxqel::RegValue::String("unnamed"));
    if (!store->CreateKey("Software\\Vandrel\\Orlix3", &key).ok()) return nullptr;
    (void)store->SetValue(key, "CurrentVersion", oxqel::RegValue::String("3.1"));
    if (!store->CreateKey("Software\\Vandrel\\Orlix3\\3.1", &key).ok()) return nullptr;
    (void)store->SetValue(key, "InstallDir", oxqel::RegValue::String("I:\\Ox"));
    (void)store->Flush(key);
    return store;
}

Bytes FileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RegistryStoreAndImport(const fs::path& out, const fs::path& work) {
    Corpus store(out, "registry_store");
    Corpus import(out, "oxreg_import");
    const fs::path file = work / "sample.db";
    auto sample = SampleStore(file);
    if (!sample) {
        std::cerr << "fuzz_seeds: cannot write a store in " << work << "\n";
        std::exit(1);
    }
    store.Add(FileBytes(file));
    store.Add(Bytes());
    store.Add(std::string("SQLite format 3"));

    std::vector<oxreg::KeyRecord> keys;
    int leftOut = 0;
    if (oxreg::CollectKeys(*sample, "", true, &keys, &leftOut).ok()) import.Add(oxreg::ExportText(keys));
    import.Add(std::string(R"({"format": "oxreg", "version": 1, "keys": [
  {"key": "Software\\Vandrel\\Orlix3", "values": [
    {"name": "CurrentVersion", "type": "string", "data": "3.1"},
    {"name": "AutoInit", "type": "dword", "data": 1},
    {"name": "TargetRovNetId", "type": "binary", "data": "c0a8010a0101"}]}]})"));
    import.Add(std::string(R"({"format": "oxreg", "version": 1, "keys": [{"key": "A"}, {"key": "a\\B\\", "values": []}]})"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds OUT\n";
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path work = out / ".work";
    fs::remove_all(work);
    fs::create_directories(work);
    QelDispatch(out);
    NotificationStream(out);
    SyncReceive(out);
    LogFormat(out);
    NetId(out);
    PathVariables(out);
    RegistryStoreAndImport(out, work);
    fs::remove_all(work);
    return 0;
}
