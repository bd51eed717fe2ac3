// Writes the seed corpus of every fuzz target into OUT/<target>/, from the byte vectors and
// texts the ordinary tests hold and from files the library itself writes.
//   fuzz_seeds OUT
#include <oxqel/archive.h>
#include <oxqel/byte_order.h>
#include <oxqel/log.h>
#include <oxqel/strings.h>
#include <oxqel/symbol_builder.h>
#include <oxqel/watch.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "export_format.h"
#include "fuzz/fuzz_support.h"
#include "link_wire.h"
#include "links_status.h"
#include "log/log_format_cases.h"
#include "oxqel/internal/resource_strings.h"
#include "oxqel/internal/sqlite_registry_store.h"
#include "routerd/engine_fixture.h"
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
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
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
        w.U8(flags)
            .U16(commandId)
            .U8(id)
            .U32(error)
            .U16(static_cast<uint16_t>(payload.size()))
            .Append(payload);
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
        c.Add(SeedWriter()
                  .U8(mode)
                  .U8(static_cast<uint8_t>(arg.size()))
                  .Append(arg)
                  .U8(count)
                  .Append(text));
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

    std::vector<oxqel::reg::KeyRecord> keys;
    int leftOut = 0;
    if (oxqel::reg::CollectKeys(*sample, "", true, &keys, &leftOut).ok())
        import.Add(oxqel::reg::ExportText(keys));
    import.Add(std::string(R"({"format": "oxreg", "version": 1, "keys": [
  {"key": "Software\\Vandrel\\Orlix3", "values": [
    {"name": "CurrentVersion", "type": "string", "data": "3.1"},
    {"name": "AutoInit", "type": "dword", "data": 1},
    {"name": "TargetRovNetId", "type": "binary", "data": "c0a8010a0101"}]}]})"));
    import.Add(std::string(
        R"({"format": "oxreg", "version": 1, "keys": [{"key": "A"}, {"key": "a\\B\\", "values": []}]})"));
}

// Rows of a store's tables (registry_walk_fuzz.cc): a sound tree, and every damage the walk
// ends at or cannot reach.
SeedWriter& KeyRow(SeedWriter& w, uint16_t id, uint16_t parent, const std::string& name,
                   bool asBytes = false) {
    return w.U8(asBytes ? 0x10 : 0)
        .U16(id)
        .U16(parent)
        .U8(static_cast<uint8_t>(name.size()))
        .Append(name);
}

SeedWriter& ValueRow(SeedWriter& w, uint16_t key, uint8_t type, const std::string& name,
                     const std::string& data) {
    w.U8(1).U16(key).U8(type).U8(static_cast<uint8_t>(name.size())).Append(name);
    return w.U8(static_cast<uint8_t>(data.size())).Append(data);
}

SeedWriter SoundTree() {
    SeedWriter w;
    KeyRow(w, 2, 1, "Software");
    KeyRow(w, 3, 2, "Vandrel");
    KeyRow(w, 4, 3, "Orlix3");
    KeyRow(w, 5, 4, "System");
    ValueRow(w, 4, 1, "CurrentVersion", "3.1");
    ValueRow(w, 5, 3, "RovNetId", "\xC0\xA8\x01\x0A\x01\x01");
    ValueRow(w, 5, 4, "OxDebugMode", std::string("\x01\0\0\0", 4));
    return w;
}

void RegistryWalk(const fs::path& out) {
    Corpus c(out, "registry_walk");
    c.Add(Bytes());
    c.Add(SoundTree());
    const std::vector<std::function<void(SeedWriter&)>> damages = {
        [](SeedWriter& w) { KeyRow(w, 1, 1, ""); },      // the root its own parent
        [](SeedWriter& w) { KeyRow(w, 1, 5, "Loop"); },  // a cycle through the root
        [](SeedWriter& w) { KeyRow(w, 0, 1, "Zero"); },  // a key that takes the root as its subkey
        [](SeedWriter& w) { KeyRow(w, 9, 3, ""); },
        [](SeedWriter& w) { KeyRow(w, 9, 3, "a\\b"); },
        [](SeedWriter& w) { KeyRow(w, 9, 3, "\xFF"); },
        [](SeedWriter& w) { KeyRow(w, 9, 3, "Bytes", true); },
        [](SeedWriter& w) { KeyRow(w, 9, 777, "Orphan"); },
        [](SeedWriter& w) { w.U8(2).U16(100).U16(5).U16(600); },  // a chain past the depth bound
        [](SeedWriter& w) { w.U8(3).U16(2000).U16(0).U16(5); },   // a cycle off the root
        [](SeedWriter& w) { ValueRow(w, 5, 9, "Type", "x"); },
        [](SeedWriter& w) { ValueRow(w, 5, 4, "Short", "ab"); },
        [](SeedWriter& w) { ValueRow(w, 5, 1, "Zero", std::string("a\0b", 3)); },
        [](SeedWriter& w) { ValueRow(w, 5, 4, std::string("Na\0me", 5), std::string(4, '\0')); },
        [](SeedWriter& w) { ValueRow(w, 999, 4, "Lost", std::string(4, '\0')); },
    };
    for (const auto& damage : damages) {
        SeedWriter w = SoundTree();
        damage(w);
        c.Add(w);
    }
}

// The argument bytes a message holds for a parsed type list, one sample value per entry.
Bytes ArgumentsFor(const std::string& entries) {
    CQelLogMessage msg;
    const uint8_t blob[4] = {0xAB, 0, 0, 0};
    for (char e : entries) {
        switch (e) {
            case 'E':
            case 'G':
            case 'e':
            case 'f':
            case 'g':
                (void)msg.Add(2.5);
                break;
            case 'L':
                (void)msg.Add(static_cast<long long>(-5));
                break;
            case 'a':
            case 's':
                (void)msg.Add("motor");
                break;
            case 'Q':
            case 'q':
                (void)msg.Add(static_cast<unsigned char>(sizeof blob), blob);
                break;
            default:
                (void)msg.Add(42);
                break;
        }
    }
    const QelLogHeader* h = msg.GetQelLogHeader();
    return Bytes(msg.GetDataAddr(), msg.GetDataAddr() + h->cbArgs);
}

// Format text, its zero, argument bytes: the parser tests' formats with arguments that fit.
void LogString(const fs::path& out) {
    Corpus c(out, "log_string");
    for (const auto& [text, entries] : oxqel::test::kAcceptedFormats) {
        c.Add(SeedWriter().Append(std::string(text)).U8(0).Append(ArgumentsFor(entries)));
    }
    c.Add(SeedWriter().Append(std::string("%s and %d")).U8(0).Append(std::string("no zero")));
    c.Add(SeedWriter().Append(std::string("%q %Q")).U8(0).U8(8).U32(1).U32(2).U8(2).U16(7));
}

// A 64-bit ELF object with no code: the section-name table and the string table section.
Bytes ElfWithStringTable(const Bytes& table) {
    const std::string names = std::string("\0.shstrtab\0", 11) + oxqel::kStringTableSection + '\0';
    const size_t namesAt = 64, tableAt = namesAt + names.size(),
                 sectionsAt = (tableAt + table.size() + 7) / 8 * 8;
    SeedWriter w;
    w.Append(Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1, 0}).Append(Bytes(8, 0));
    w.U16(3).U16(62).U32(1);                                 // shared object, x86-64
    w.U32(0).U32(0).U32(0).U32(0);                           // entry, program headers
    w.U32(static_cast<uint32_t>(sectionsAt)).U32(0).U32(0);  // section headers, flags
    w.U16(64).U16(56).U16(0).U16(64).U16(3).U16(1);          // sizes, counts, names index
    w.Append(names).Append(table).Append(Bytes(sectionsAt - tableAt - table.size(), 0));
    auto section = [&](uint32_t name, uint32_t type, size_t at, size_t size) {
        w.U32(name).U32(type).U32(0).U32(0).U32(0).U32(0);  // name, type, flags, address
        w.U32(static_cast<uint32_t>(at)).U32(0).U32(static_cast<uint32_t>(size)).U32(0);
        w.Append(Bytes(24, 0));  // link, info, alignment, entry size
    };
    section(0, 0, 0, 0);
    section(1, 3, namesAt, names.size());
    section(11, 1, tableAt, table.size());
    return w.bytes();
}

// Mode 0 and a file, or mode 1 and editions to encode.
void ModuleStrings(const fs::path& out) {
    Corpus c(out, "module_strings");
    const Bytes table = oxqel::EncodeStringTable(
        {{"en", {{1, "Motor %s stopped"}, {2, "Value %d"}}}, {"de", {{1, "Motor %s steht"}}}});
    c.Add(SeedWriter().U8(0).Append(table));
    c.Add(SeedWriter().U8(0).Append(ElfWithStringTable(table)));
    c.Add(SeedWriter().U8(0).Append(ElfWithStringTable(Bytes())));
    c.Add(SeedWriter()
              .U8(1)
              .U8(2)
              .Append(std::string("en\0\0", 4))
              .U8(2)
              .U8(1)
              .U8(3)
              .Append(std::string("one"))
              .U8(2)
              .U8(3)
              .Append(std::string("two"))
              .Append(std::string("de\0\0", 4))
              .U8(1)
              .U8(1)
              .U8(4)
              .Append(std::string("eins")));
}

// Mode, buffer size, operations, bytes: the format's example, and every type stored and loaded.
void Archive(const fs::path& out) {
    Corpus c(out, "archive");
    // short 1, bool true, double 1.0, long long -1 (types 8, 2, 3, 1).
    c.Add(SeedWriter().U8(0).U16(19).U8(4).U8(8).U8(2).U8(3).U8(1).Append(Bytes{
        1, 0, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    SeedWriter all;
    all.U8(1).U16(4).U8(13);
    for (uint8_t t = 0; t < 13; ++t) all.U8(t);
    for (uint32_t t = 0; t < 13; ++t) all.U32(0x80000000u + t).U32(0xFFFFFFFFu - t);
    c.Add(all);
    c.Add(SeedWriter().U8(0).U16(3).U8(4).U8(1).U8(13).U8(14).U8(15).Append(std::string("abc")));
    c.Add(SeedWriter().U8(0).U16(0).U8(1).U8(12));
}

// Operations: registrations of a fixed and a dynamic port, a message between them, the mailbox
// taken, the router stopped and started, its port list, a driver loaded and closed.
void RouterEngine(const fs::path& out) {
    using namespace oxqel::router::test;
    Corpus c(out, "router_engine");
    auto request = [](SeedWriter& w, uint8_t link, uint8_t code, uint16_t room, const Bytes& in) {
        w.U8(0).U8(link).U8(code).U16(room).U16(static_cast<uint16_t>(in.size())).Append(in);
    };
    const Bytes fixed = RegistrationRecord(851, true), dynamic = RegistrationRecord(0, false);
    const Bytes message =
        MakeMessage(RovAddr_(kNodeId, 851), RovAddr_(kNodeId, 0), 12, ROVSTATE_QEL, 2);
    SeedWriter w;
    request(w, 0, 1, 4, fixed);
    request(w, 1, 1, 4, dynamic);
    w.U8(1 | 0x10 | 0x20).U16(static_cast<uint16_t>(message.size())).Append(message).U8(1);
    w.U8(4).U8(0);
    request(w, 0, 10, 4, {});
    request(w, 0, 9, 4, {});
    request(w, 2, 11, 2000, {});
    request(w, 2, 0, 6, {});
    Bytes load(4, 0);
    for (char ch : std::string("C:\\Drivers\\OxMotor.sys"))
        load.push_back(static_cast<uint8_t>(ch));
    load.push_back(0);
    request(w, 3, 5, 4, load);
    request(w, 3, 6, 4, Bytes{0, 0, 0, 0, 1, 0, 0, 0});
    w.U8(1 | 0x10).U16(static_cast<uint16_t>(message.size())).Append(message);
    w.U8(2).U8(0);
    w.U8(3).U8(0);
    w.U8(5);
    c.Add(w);
    // The router's own port 1 asked for a pool.
    Bytes pool = MakeMessage(RovAddr_(kNodeId, 1), RovAddr_(kNodeId, 0), 12, ROVSTATE_QEL, 2);
    oxqel::le::Store32(pool.data() + 32, 4);
    oxqel::le::Store32(pool.data() + 36, 100);
    oxqel::le::Store32(pool.data() + 40, 8);
    SeedWriter p;
    request(p, 1, 1, 4, dynamic);
    p.U8(1 | 0x10 | 0x20).U16(static_cast<uint16_t>(pool.size())).Append(pool).U8(1);
    p.U8(4).U8(1);
    c.Add(p);
}

// Operations on a server with a table of every kind of symbol: names of every form looked up,
// watches registered on them and sampled.
void WatchServer(const fs::path& out) {
    Corpus c(out, "watch_server");
    oxqel::SymbolTableBuilder b;
    b.Struct("ST_BA").Member("BA", "INT").Member("B", "DINT");
    b.Array("ARR", "INT", {{1, 3}, {0, 1}});
    b.Struct("ST_P").Member("P", "POINTER TO INT").Member("V", "INT");
    b.Struct("ST_BITS").Bit("B0", 0).Bit("B3", 3);
    b.Symbol("MAIN.S", "ST_BA", 0x4020, 100);
    b.Symbol("MAIN.A", "ARR", 0x4020, 300);
    b.Symbol("MAIN.X", "INT", 0x4020, 600);
    b.Symbol("MAIN.SP", "ST_P", 0x4020, 900);
    b.Symbol("MAIN.SB", "ST_BITS", 0x4020, 1000);
    b.BitSymbol("MAIN.FLAG", 0x4021, 17);
    b.SetMaxDynSymbols(20);
    const oxqel::SymbolTableBuilder::Result table = b.Build();
    if (table.code != 0) {
        std::cerr << "fuzz_seeds: the sample symbol table does not build: " << table.error << "\n";
        std::exit(1);
    }
    auto download = [&](SeedWriter& w) {
        w.U8(0).U16(static_cast<uint16_t>(table.block.size())).Append(table.block);
    };
    auto name = [](SeedWriter& w, const std::string& n) {
        w.U8(1).U8(static_cast<uint8_t>(n.size())).Append(n);
    };
    auto watch = [](SeedWriter& w, uint32_t iGroup, uint32_t length, uint32_t mode,
                    uint32_t cycle) {
        w.U8(2 | 0x20).U8(oxqel::kQelCmdAddDeviceNotification).U16(40).U32(iGroup).U32(0);
        w.U32(length).U32(mode).U32(0).U32(cycle).Append(Bytes(16, 0));
    };
    for (const char* n : {"MAIN.S.BA", "main.a[2,1]", "MAIN.SP.P^", "MAIN.SB.B3", "MAIN.FLAG",
                          "MAIN.A[4,0]", "MAIN.X"}) {
        SeedWriter w;
        download(w);
        name(w, n);
        watch(w, oxqel::kQelIgSymValueByHandle, 2, 4, 0);
        w.U8(3).U16(100).U8(0);
        w.U8(2 | 0x20).U8(oxqel::kQelCmdDelDeviceNotification).U16(4).U32(1);
        w.U8(4);
        c.Add(w);
    }
    // Read-write requests: a handle and a value by name, a sum-up read of three values.
    auto readWrite = [](SeedWriter& w, uint32_t iGroup, uint32_t iOffs, uint32_t readLength,
                        const Bytes& data) {
        w.U8(2).U8(oxqel::kQelCmdReadWrite).U16(static_cast<uint16_t>(16 + data.size()));
        w.U32(iGroup)
            .U32(iOffs)
            .U32(readLength)
            .U32(static_cast<uint32_t>(data.size()))
            .Append(data);
    };
    auto text = [](const std::string& n) { return SeedWriter().Append(n).U8(0).bytes(); };
    SeedWriter byName;
    download(byName);
    readWrite(byName, oxqel::kQelIgSymHandleByName, 0, 4, text("MAIN.S.B"));
    readWrite(byName, oxqel::kQelIgSymValueByName, 0, 4, text("MAIN.S.B"));
    readWrite(byName, oxqel::kQelIgSymInfoByName, 0, 600, text("MAIN.A"));
    readWrite(byName, oxqel::kQelIgSymEntryByName, 0, 600, text("MAIN.SP"));
    readWrite(byName, oxqel::kQelIgDatatypeByName, 0, 600, text("ST_BA"));
    readWrite(byName, oxqel::kQelIgSumUpRead, 3, 12 + 2 + 4 + 1,
              SeedWriter()
                  .U32(0x4020)
                  .U32(600)
                  .U32(2)
                  .U32(0x4020)
                  .U32(104)
                  .U32(4)
                  .U32(0x4021)
                  .U32(17)
                  .U32(1)
                  .bytes());
    readWrite(byName, oxqel::kQelIgSumUpReadWithLengths, 1, 8 + 2,
              SeedWriter().U32(0x4020).U32(600).U32(2).bytes());
    c.Add(byName);

    SeedWriter w;
    download(w);
    watch(w, 0x4020, 4, 3, 0);
    watch(w, 0x4020, 8, 5, 2);
    w.U8(3).U16(100).U8(1).U8(3).U16(100).U8(3);
    w.U8(5).U32(0x502);
    w.U8(6).U32(7).U32(4096).U8(0);
    w.U8(7).U32(0x4020).U32(102).U32(4).U16(100);
    download(w);
    c.Add(w);

    // Writes over MAIN.SP's pointer: raw, its bits, by the handle of the structure (written
    // around the pointer) and of the pointer itself; the checks of a client's writes.
    auto write = [](SeedWriter& w, bool handle, uint32_t iGroup, uint32_t iOffs,
                    const Bytes& data) {
        w.U8(2 | (handle ? 0x20 : 0))
            .U8(oxqel::kQelCmdWrite)
            .U16(static_cast<uint16_t>(12 + data.size()));
        w.U32(iGroup).U32(iOffs).U32(static_cast<uint32_t>(data.size())).Append(data);
    };
    SeedWriter guarded;
    download(guarded);
    write(guarded, false, 0x4020, 904, Bytes(4, 0));
    write(guarded, false, 0x4021, 8 * 900 + 1, Bytes{1});
    name(guarded, "MAIN.SP");
    write(guarded, true, oxqel::kQelIgSymValueByHandle, 0, Bytes(16, 0xEE));
    name(guarded, "MAIN.SP.P");
    write(guarded, true, oxqel::kQelIgSymValueByHandle, 0, Bytes(8, 0xEE));
    guarded.U8(7 | 0x10).U32(0x4020).U32(896).U32(8);
    guarded.U8(7 | 0x10).U32(0x4021).U32(8 * 900).U32(1);
    c.Add(guarded);
}

// Requests of command (index 0 read, 1 write, 2 read-write), group (index into the target's
// list: 0 combined write, 1 combined read-write, 2 combined read, 3 and 4 the sum-up reads,
// 5 the memory, 6 the symbol version, 7 the download), offset, read length and written data: the
// combined tests' requests and writes over the bytes the server's table protects.
void Combined(const fs::path& out) {
    Corpus c(out, "combined");
    auto entries = [](std::initializer_list<std::initializer_list<uint32_t>> list,
                      const Bytes& data = {}) {
        SeedWriter w;
        for (const auto& e : list) {
            for (uint32_t f : e) w.U32(f);
        }
        return w.Append(data).bytes();
    };
    auto request = [](SeedWriter& w, uint8_t command, uint8_t group, uint32_t offset,
                      uint32_t readLength, const Bytes& written) {
        w.U8(command)
            .U8(group)
            .U32(offset)
            .U32(readLength)
            .U16(static_cast<uint16_t>(written.size()))
            .Append(written);
    };
    const uint32_t memory = 0x4020;
    SeedWriter w;
    request(w, 2, 2, 2, 22, entries({{memory, 0, 4}, {memory, 8, 2}}));
    request(w, 2, 0, 3, 12,
            entries({{memory, 0, 1}, {memory, 1, 2}, {memory, 3, 4}}, Bytes{1, 2, 3, 4, 5, 6, 7}));
    request(w, 2, 1, 2, 64, entries({{memory, 60, 8, 1}, {memory, 0, 2, 0}}, Bytes{0x77}));
    request(w, 2, 3, 2, 8 + 6, entries({{memory, 0, 4}, {memory, 8, 2}}));
    request(w, 2, 4, 2, 16 + 6, entries({{memory, 0, 4}, {memory, 8, 2}}));
    request(w, 2, 1, 2, 64,
            entries({{0xF082, 1, 16, 12}, {memory, 2, 2, 0}}, entries({{memory, 0, 4}})));
    request(w, 0, 5, 4, 8, {});
    request(w, 1, 5, 4, 0, Bytes{9, 9});
    c.Add(w);
    // Writes over the table's read-only value (16) and pointers (32, 72), one by one and
    // combined, and a download inside a combined write.
    SeedWriter guarded;
    request(guarded, 1, 5, 16, 0, Bytes{1, 2, 3, 4});
    request(guarded, 1, 5, 36, 0, Bytes(8, 0));
    request(guarded, 2, 5, 70, 8, Bytes(4, 0));
    request(guarded, 2, 0, 3, 12,
            entries({{memory, 12, 8}, {memory, 64, 12}, {memory, 0, 4}}, Bytes(24, 0xEE)));
    request(guarded, 2, 1, 1, 64, entries({{memory, 30, 4, 4}}, Bytes(4, 0xEE)));
    request(guarded, 2, 0, 1, 4, entries({{0xF00D, 0, 24}}, Bytes(24, 0)));
    request(guarded, 1, 7, 0, 0, Bytes(24, 0));
    c.Add(guarded);
    // The handle of a name through a pointer takes dynamic entries: the server asks the
    // router's port 1 for a larger pool beside its answer.
    Bytes name{'M', 'A', 'I', 'N', '.', 'P', '^'};
    name.resize(140, 0);
    SeedWriter pool;
    pool.U8(2).U8(8).U32(0xF003).U32(0xF07F7F31).U32(0x7E0D805E).U16(140).Append(name);
    c.Add(pool);
    SeedWriter refused;
    request(refused, 2, 2, 1, 64, entries({{memory, 0, 4}}, Bytes{0}));
    request(refused, 2, 0, 2, 64, entries({{memory, 0, 0}}));
    request(refused, 2, 1, 1, 11, entries({{memory, 0, 4, 0}}));
    c.Add(refused);
}

// A link's stream (a hello, a keep-alive, a message, a refusal) and each of its frames cut
// short; a route record; a links state and remote sources; host and net id texts.
void LinkWire(const fs::path& out) {
    using namespace oxqel::link;
    Corpus c(out, "link_wire");
    auto frame = [](uint32_t kind, const Bytes& body) {
        Bytes f(oxqel::wire::FrameSpan(body.size()), 0);
        oxqel::le::Store32(f.data(), kind);
        oxqel::le::Store32(f.data() + 4, static_cast<uint32_t>(body.size()));
        std::copy(body.begin(), body.end(), f.begin() + 8);
        return f;
    };
    Bytes hello(kHelloSize), refusal(kRefusalSize);
    StoreHello(hello.data(), Hello{kProtocolVersion, {{10, 0, 0, 2, 1, 1}}});
    StoreRefusal(refusal.data(), Reason::kNotListed);
    const Bytes message = oxqel::router::test::MakeMessage(RovAddr_({{10, 0, 0, 1, 1, 1}}, 851),
                                                           RovAddr_({{10, 0, 0, 2, 1, 1}}, 32768),
                                                           12, ROVSTATE_QEL, 2);
    const Bytes frames[] = {frame(16, hello), frame(17, {}), frame(1, message), frame(18, refusal)};
    SeedWriter stream;
    stream.U8(0);
    for (const Bytes& f : frames) stream.Append(f);
    c.Add(stream);
    c.Add(Shorter(stream.bytes()));
    c.Add(SeedWriter().U8(0).Append(frame(18, refusal)));

    RouteRecord record{true, {{10, 0, 0, 2, 1, 1}}, "plc2", "plc2.local:5000"};
    Bytes recordBytes(kRouteRecordSize);
    (void)StoreRouteRecord(recordBytes.data(), record);
    c.Add(SeedWriter().U8(1).Append(recordBytes));

    LinksStatus status;
    status.listen = "0.0.0.0:47720";
    status.routes.resize(2);
    status.routes[0].name = "plc2";
    status.routes[0].state = LinkState::kUp;
    status.routes[1].name = "plc3";
    status.routes[1].problem = "cannot connect to 10.0.0.3:47720: Connection refused";
    Bytes statusBytes(LinksStatusSize(2));
    StoreLinksStatus(statusBytes.data(), status);
    c.Add(SeedWriter().U8(2).Append(statusBytes));
    Bytes sources(RemoteSourcesSize(1));
    StoreRemoteSources(sources.data(),
                       {RemoteSource{RovAddr_({{10, 0, 0, 2, 1, 1}}, 32768), "plc2", 7}});
    c.Add(SeedWriter().U8(3).Append(sources));
    for (const char* text : {"plc2", "plc2:5000", "[fe80::1]:80", "::1", "10.1.2.3:65535"}) {
        c.Add(SeedWriter().U8(4).Append(std::string(text)));
    }
    c.Add(SeedWriter().U8(5).Append(std::string("10.0.0.2.1.1")));
}

// Mode (bit 0: message ids name texts of the logger's module), then a log message as it travels:
// reports with their format first, with a message id and its arguments, cut short, lying.
void LogRecord(const fs::path& out) {
    Corpus c(out, "log_record");
    auto wire = [](const CQelLogMessage& m) {
        const auto* p = reinterpret_cast<const uint8_t*>(m.GetQelLogHeader());
        return Bytes(p, p + m.GetDataSize());
    };
    CQelLogMessage formatFirst(0x10, 0);
    (void)formatFirst.SetDeviceName("Motor");
    (void)formatFirst.Add("Motor %s stopped at %d");
    (void)formatFirst.Add("M1");
    (void)formatFirst.Add(42);
    CQelLogMessage byId(0x50, 1);
    (void)byId.Add("M1");
    (void)byId.Add(42);
    CQelLogMessage blobs(0x50, 2);
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    (void)blobs.Add(static_cast<unsigned char>(4), eight);
    (void)blobs.Add(static_cast<unsigned char>(8), eight);
    (void)blobs.Add(7);
    (void)blobs.Add(static_cast<long long>(-1));
    (void)blobs.Add(2.5);
    (void)blobs.Add("\x81\x94");
    CQelLogMessage none(0x50, 3);
    for (const CQelLogMessage* m : {&formatFirst, &byId, &blobs, &none}) {
        for (uint8_t mode : {0, 1}) c.Add(SeedWriter().U8(mode).Append(wire(*m)));
    }
    const Bytes whole = wire(formatFirst);
    c.Add(SeedWriter().U8(0).Append(Bytes(whole.begin(), whole.begin() + 30)));
    Bytes lying = whole;
    oxqel::le::Store32(lying.data() + offsetof(QelLogHeader, cbArgs), 0xFFFFFFF0);
    c.Add(SeedWriter().U8(0).Append(lying));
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
    RegistryWalk(out);
    LogString(out);
    ModuleStrings(out);
    Archive(out);
    RouterEngine(out);
    LinkWire(out);
    WatchServer(out);
    Combined(out);
    LogRecord(out);
    fs::remove_all(work);
    return 0;
}
