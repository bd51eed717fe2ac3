// oxreg: the command-line editor of the configuration store.
#include "commands.h"
#include "platform/sqlite_registry_store.h"
#include "value_text.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

namespace {

// Turns the command line into one call on the configuration store. The options are bound to local
// variables, the parser fills them, and for set ValueFromOptions builds the typed value before the
// store is constructed. The store is then checked once, and the chosen subcommand runs through
// commands.h, apart from check, which is handled in main. Exit code 2 means bad value options for
// set, and 1 a failure of the store or command. This text is what the help output shows.
constexpr const char* kDescription =
    "oxreg edits the configuration store of the Orlix runtime. Keys are written as\n"
    "Software\\Vandrel\\Orlix3\\System (backslashes, names without regard to case).\n"
    "The store file is --file, else $OX_REGISTRY_FILE, else /var/lib/oxqel/registry.db when it\n"
    "exists or can be created, else $XDG_STATE_HOME/oxqel/registry.db (~/.local/state/...).";

// The first line of standard input without its line end: a credential given this way stays out
// of the command line, which every user of the machine can see.
std::optional<std::string> ReadTextLine() {
    std::string line;
    if (!std::getline(std::cin, line) && line.empty()) {
        std::cerr << "oxreg set: --string-stdin found no line on standard input\n";
        return std::nullopt;
    }
    // getline removes the newline but leaves the carriage return of a CRLF ending, which would
    // otherwise become part of the stored credential: "abc\r" becomes "abc".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The value of set from exactly one of its type options.
bool ValueFromOptions(const std::optional<std::string>& dword, std::optional<std::string> text, bool text_stdin,
                      const std::optional<std::string>& binary, const std::optional<std::string>& netid,
                      oxqel::RegValue* value) {
    // Each presence test adds 0 or 1. With --dword and --netid both given the sum is 2, and with
    // no option it is 0; both are refused.
    int given = dword.has_value() + text.has_value() + text_stdin + binary.has_value() + netid.has_value();
    if (given != 1) {
        std::cerr << "oxreg set: give exactly one of --dword, --string, --string-stdin, --binary, --netid\n";
        return false;
    }
    // Standard input is read only after the count has passed, so a wrong mix of options does not
    // wait for typing. The line lands in text and then takes the same path as --string.
    if (text_stdin && !(text = ReadTextLine())) return false;
    if (dword) {
        auto v = oxreg::ParseDword(*dword);
        if (!v) {
            std::cerr << "oxreg set: --dword takes a number from 0 to 4294967295 (or 0x hex): " << *dword << "\n";
            return false;
        }
        *value = oxqel::RegValue::Dword(*v);
    } else if (text) {
        *value = oxqel::RegValue::String(*text);
    } else if (binary) {
        auto bytes = oxreg::ParseHex(*binary);
        if (!bytes) {
            std::cerr << "oxreg set: --binary takes pairs of hex digits: " << *binary << "\n";
            return false;
        }
        *value = oxqel::RegValue::Binary(bytes->data(), bytes->size());
    } else {
        // The count above proves that netid is the one given, so it can be dereferenced without a
        // test.
        auto bytes = oxreg::ParseNetId(*netid);
        if (!bytes) {
            std::cerr << "oxreg set: --netid takes six dotted numbers of 0 to 255: " << *netid << "\n";
            return false;
        }
        *value = oxqel::RegValue::Binary(bytes->data(), bytes->size());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{kDescription, "oxreg"};
    // Exactly one subcommand must be present. The dispatch at the end relies on this.
    app.require_subcommand(1);
    std::string file;
    app.add_option("--file", file, "Store file to use instead of the default");

    // Several subcommands bind key, and get and delete both bind name. Sharing is sound because
    // only one subcommand is parsed per run.
    std::string key;
    // No value means that VALUE was not given, which turns get into a listing and delete into the
    // removal of the whole key.
    std::optional<std::string> name;

    CLI::App* get = app.add_subcommand("get", "Print the values of KEY, or the data of VALUE");
    get->add_option("KEY", key, "Key path")->required();
    get->add_option("VALUE", name, "Value name; credentials are printed only when named");
    bool as_netid = false;
    get->add_flag("--netid", as_netid, "Print a six-byte value as a dotted net id");

    CLI::App* set = app.add_subcommand("set", "Write VALUE of KEY, creating the key when missing");
    std::string set_name;
    // Optionals, unlike plain strings, let ValueFromOptions tell an option that was left out from
    // one that was given.
    std::optional<std::string> dword, text, binary, netid;
    set->add_option("KEY", key, "Key path")->required();
    set->add_option("VALUE", set_name, "Value name (\"\" for the key's unnamed value)")->required();
    set->add_option("--dword", dword, "32-bit number, decimal or 0x hex");
    set->add_option("--string", text, "Text");
    bool text_stdin = false;
    set->add_flag("--string-stdin", text_stdin,
                  "Text from the first line of standard input (for credentials such as ImpersonatePassword)");
    set->add_option("--binary", binary, "Raw bytes as hex digit pairs");
    set->add_option("--netid", netid, "Net id A.B.C.D.E.F, stored as six raw bytes");

    CLI::App* list = app.add_subcommand("list", "List the subkeys and values of KEY with their types");
    list->add_option("KEY", key, "Key path (empty for the root)")->required();

    CLI::App* del = app.add_subcommand("delete", "Delete VALUE of KEY, or KEY itself when it has no subkeys");
    del->add_option("KEY", key, "Key path")->required();
    del->add_option("VALUE", name, "Value name");

    CLI::App* exp = app.add_subcommand("export", "Write KEY and its subkeys (all keys by default) as text");
    // KEY is not required here, so leaving it out keeps key empty, and the empty path exports from
    // the root.
    exp->add_option("KEY", key, "Key path");
    std::string output;
    bool include_secrets = false;
    exp->add_option("-o,--output", output, "File to write instead of standard output");
    exp->add_flag("--include-secrets", include_secrets, "Also export credential values");

    CLI::App* imp = app.add_subcommand("import", "Create the keys and write the values of an exported text");
    std::string import_file;
    imp->add_option("FILE", import_file, "Exported text, - for standard input")->required();

    CLI::App* check = app.add_subcommand("check", "Check the whole store file for damage");

    // On a parse error or a help request this macro prints the text and returns from main with the
    // parser's exit code, so nothing below runs.
    CLI11_PARSE(app, argc, argv);

    oxqel::RegValue value;
    // Values are checked before the store exists, so a mistyped number ends the run without
    // touching the store file. For other subcommands value stays at its default and is not used.
    if (set->parsed() && !ValueFromOptions(dword, text, text_stdin, binary, netid, &value)) return 2;

    // An explicit --file wins; the default location is looked up only when it is empty.
    oxqel::SqliteRegistryStore store(file.empty() ? oxqel::RegistryFilePath() : file);
    // A store that reports a problem here ends the run with one message, before any command uses
    // it.
    if (oxqel::RegStatus s = store.Check(); !s.ok()) {
        std::cerr << "oxreg: " << s.ToString() << "\n";
        return 1;
    }
    oxreg::Streams io{std::cout, std::cerr};
    // This runs after the general check above and asks for the deeper integrity test; on success
    // it prints the location, so the user sees which file was examined.
    if (check->parsed()) {
        oxqel::RegStatus s = store.CheckIntegrity();
        if (!s.ok()) {
            std::cerr << "oxreg: " << s.ToString() << "\n";
            return 1;
        }
        std::cout << store.Location() << ": ok\n";
        return 0;
    }
    if (get->parsed()) return oxreg::Get(store, key, name, as_netid, io);
    if (set->parsed()) return oxreg::Set(store, key, set_name, value, io);
    if (list->parsed()) return oxreg::List(store, key, io);
    if (del->parsed()) return oxreg::Delete(store, key, name, io);
    if (exp->parsed()) return oxreg::Export(store, key, include_secrets, output, io);
    // No test is needed: one subcommand was required and the others have returned, so this is
    // import. A new subcommand needs its own line above.
    return oxreg::Import(store, import_file, io);
}
