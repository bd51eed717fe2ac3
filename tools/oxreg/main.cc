// oxreg: the command-line editor of the configuration store.
#include <fcntl.h>
#include <oxqel/transport.h>
#include <oxqel/version.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "oxqel/internal/net_id_text.h"
#include "oxqel/internal/sqlite_registry_store.h"
#include "oxqel/internal/system_error.h"
#include "value_text.h"

namespace {

// Turns the command line into one call of a command on the SQLite store. The order matters:
// options are parsed, the value for set is built, the store file is probed, and only then is the
// store opened, checked and passed to the chosen command. Bad input is thus reported before the
// store is touched, and a missing file is not created by a command that only reads. Exit code 2
// stands for an unusable set value, 1 for a store or command failure.
constexpr const char* kDescription =
    "oxreg edits the configuration store of the Orlix runtime. Keys are written as\n"
    "Software\\Vandrel\\Orlix3\\System (backslashes, names without regard to case).\n"
    "The store file is --file, else $OX_REGISTRY_FILE, else /var/lib/oxqel/registry.db when it\n"
    "exists or can be created, else $XDG_STATE_HOME/oxqel/registry.db (~/.local/state/...).";

// The first line of standard input without its line end: a credential given this way stays out
// of the command line, which every user of the machine can see.
std::optional<std::string> ReadTextLine() {
    std::string line;
    // getline fails when input ends before any character. A blank first line succeeds and gives an
    // empty text, and a last line without a newline is accepted as well.
    if (!std::getline(std::cin, line) && line.empty()) {
        std::cerr << "oxreg set: --string-stdin found no line on standard input\n";
        return std::nullopt;
    }
    // getline removes the newline only, so input with "\r\n" line ends would otherwise leave a
    // carriage return at the end of the stored text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The value of set from exactly one of its type options.
bool ValueFromOptions(const std::optional<std::string>& dword, std::optional<std::string> text,
                      bool text_stdin, const std::optional<std::string>& binary,
                      const std::optional<std::string>& netid, oxqel::RegValue* value) {
    // Each given option adds 1: none gives 0, and --dword with --string gives 2, both refused. An
    // option given an empty text still counts, because has_value looks at presence and not at
    // content.
    int given =
        dword.has_value() + text.has_value() + text_stdin + binary.has_value() + netid.has_value();
    if (given != 1) {
        std::cerr << "oxreg set: give exactly one of --dword, --string, --string-stdin, --binary, "
                     "--netid\n";
        return false;
    }
    // Standard input is read only after the count is right, so a wrong mix of options does not
    // wait for input. The line lands in text, a by-value copy, and then takes the same branch as
    // --string.
    if (text_stdin && !(text = ReadTextLine())) return false;
    if (dword) {
        auto v = oxqel::reg::ParseDword(*dword);
        if (!v) {
            std::cerr << "oxreg set: --dword takes a number from 0 to 4294967295 (or 0x hex): "
                      << *dword << "\n";
            return false;
        }
        *value = oxqel::RegValue::Dword(*v);
    } else if (text) {
        *value = oxqel::RegValue::String(*text);
    } else if (binary) {
        // An empty --binary is valid and stores zero bytes.
        auto bytes = oxqel::reg::ParseHex(*binary);
        if (!bytes) {
            std::cerr << "oxreg set: --binary takes pairs of hex digits: " << *binary << "\n";
            return false;
        }
        *value = oxqel::RegValue::Binary(bytes->data(), bytes->size());
    } else {
        // The count above leaves netid as the one option that can be set here, so it is
        // dereferenced without a test.
        const std::optional<RovNetId_> id = oxqel::ParseNetId(*netid);
        if (!id) {
            std::cerr << "oxreg set: --netid takes six dotted numbers of 0 to 255: " << *netid
                      << "\n";
            return false;
        }
        // A second test beyond the dotted form: six numbers in range can parse and still be
        // refused here.
        if (!id->IsValid()) {
            std::cerr << "oxreg set: " << *netid
                      << " is not a valid net id: its last two numbers must not be 0\n";
            return false;
        }
        *value = oxqel::RegValue::Binary(id->octets, sizeof id->octets);
    }
    return true;
}

// Read-only commands must not create a store where there is none, and SQLite names neither the
// file nor the reason when this user may not use one: both are said here, before SQLite opens
// it. The log files beside the store count, because SQLite cannot read the store without them.
bool StoreFileUsable(const std::string& path, bool writes, bool creates) {
    // For a store at /tmp/a.db this probes /tmp/a.db, /tmp/a.db-wal and /tmp/a.db-shm. The first
    // suffix is empty, so *suffix is false for the store itself and true for its log files.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::string name = path + suffix;
        // Only the store file is probed for writing, and only for a command that writes. O_CREAT
        // is absent, so the probe itself creates nothing.
        int fd = ::open(name.c_str(), (writes && !*suffix ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st;
            // A folder can be opened read-only without an error, so a successful open does not yet
            // prove that there is a file.
            bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
            ::close(fd);
            if (!folder) continue;
            std::cerr << "oxreg: " << name << " is a folder, not a configuration store\n";
            return false;
        }
        // Taken straight after the failed open, before another call can overwrite it.
        uint32_t error = oxqel::LastSystemError();
        // SQLite makes the log files when it needs them, so their absence is normal. A missing
        // store is accepted only from a command that may create it.
        if (error == ENOENT && (creates || *suffix)) continue;
        if (error == ENOENT) {
            std::cerr << "oxreg: no configuration store at " << path << "\n";
        } else if (error == EACCES) {
            std::cerr << "oxreg: permission denied: " << name << " cannot be "
                      << (writes && !*suffix ? "written" : "read") << " by this user\n";
        } else {
            std::cerr << "oxreg: cannot open " << name << ": " << oxqel::SystemErrorText(error)
                      << "\n";
        }
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{kDescription, "oxreg"};
    // Exactly one subcommand is required, which lets the chain at the end of main treat import as
    // the remaining case.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("oxreg ") + OXQEL_VERSION_STRING);
    std::string file;
    app.add_option("--file", file, "Store file to use instead of the default");

    // These two are bound to several subcommands, which works because only one is parsed per run.
    // The optional name keeps a missing VALUE apart from an empty one, which means the key's
    // unnamed value.
    std::string key;
    std::optional<std::string> name;

    CLI::App* get = app.add_subcommand("get", "Print the values of KEY, or the data of VALUE");
    get->add_option("KEY", key, "Key path")->required();
    get->add_option("VALUE", name, "Value name; credentials are printed only when named");
    bool as_netid = false;
    get->add_flag("--netid", as_netid, "Print a six-byte value as a dotted net id");

    CLI::App* set = app.add_subcommand("set", "Write VALUE of KEY, creating the key when missing");
    std::string set_name;
    // Optional, so that ValueFromOptions can tell an option that was not given from one given as
    // empty text.
    std::optional<std::string> dword, text, binary, netid;
    set->add_option("KEY", key, "Key path")->required();
    set->add_option("VALUE", set_name, "Value name (\"\" for the key's unnamed value)")->required();
    set->add_option("--dword", dword, "32-bit number, decimal or 0x hex");
    set->add_option("--string", text, "Text");
    bool text_stdin = false;
    set->add_flag(
        "--string-stdin", text_stdin,
        "Text from the first line of standard input (for credentials such as ImpersonatePassword)");
    set->add_option("--binary", binary, "Raw bytes as hex digit pairs");
    set->add_option("--netid", netid, "Net id A.B.C.D.E.F, stored as six raw bytes");

    CLI::App* list =
        app.add_subcommand("list", "List the subkeys and values of KEY with their types");
    list->add_option("KEY", key, "Key path (empty for the root)")->required();

    CLI::App* del =
        app.add_subcommand("delete", "Delete VALUE of KEY, or KEY itself when it has no subkeys");
    del->add_option("KEY", key, "Key path")->required();
    del->add_option("VALUE", name, "Value name");

    CLI::App* exp =
        app.add_subcommand("export", "Write KEY and its subkeys (all keys by default) as text");
    // Not required, unlike in the other commands that take a KEY: left out, key stays empty and
    // the export starts at the root.
    exp->add_option("KEY", key, "Key path");
    std::string output;
    bool include_secrets = false;
    exp->add_option("-o,--output", output, "File to write instead of standard output");
    exp->add_flag("--include-secrets", include_secrets, "Also export credential values");

    CLI::App* imp =
        app.add_subcommand("import", "Create the keys and write the values of an exported text");
    std::string import_file;
    imp->add_option("FILE", import_file, "Exported text, - for standard input")->required();

    CLI::App* check = app.add_subcommand("check", "Check the whole store file for damage");

    // A result here is an exit code and ends the run before the store is looked for.
    if (auto exit = oxqel::tool::ParseCommandLine(app, argc, argv)) return *exit;

    oxqel::RegValue value;
    if (set->parsed() && !ValueFromOptions(dword, text, text_stdin, binary, netid, &value))
        return 2;

    const std::string path = file.empty() ? oxqel::RegistryFilePath() : file;
    bool writes = set->parsed() || imp->parsed() || del->parsed();
    // Delete writes but does not create, so on a missing store it reports the missing file and
    // does not leave an empty store behind.
    bool creates = set->parsed() || imp->parsed();
    if (!StoreFileUsable(path, writes, creates)) return 1;
    oxqel::SqliteRegistryStore store(path);
    // The constructor returns no status, so the store is asked here before its first use.
    if (oxqel::RegStatus s = store.Check(); !s.ok()) {
        std::cerr << "oxreg: " << s.ToString() << "\n";
        return 1;
    }
    oxqel::reg::Streams io{std::cout, std::cerr};
    // Handled here and not in commands.cc because it calls the SQLite store directly and needs no
    // key.
    if (check->parsed()) {
        oxqel::RegStatus s = store.CheckIntegrity();
        if (!s.ok()) {
            std::cerr << "oxreg: " << s.ToString() << "\n";
            return 1;
        }
        std::cout << store.Location() << ": ok\n";
        return 0;
    }
    if (get->parsed()) return oxqel::reg::Get(store, key, name, as_netid, io);
    if (set->parsed()) return oxqel::reg::Set(store, key, set_name, value, io);
    if (list->parsed()) return oxqel::reg::List(store, key, io);
    if (del->parsed()) return oxqel::reg::Delete(store, key, name, io);
    if (exp->parsed()) return oxqel::reg::Export(store, key, include_secrets, output, io);
    return oxqel::reg::Import(store, import_file, io);
}
