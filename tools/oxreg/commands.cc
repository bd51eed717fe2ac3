// The commands of oxreg.
#include "commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "export_format.h"
#include "oxqel/internal/net_id_text.h"
#include "oxqel/internal/system_error.h"
#include "value_text.h"

namespace oxqel::reg {
namespace {

using oxqel::RegAccess;
using oxqel::RegKey;
using oxqel::RegStatus;

// Carries out the get, set, list, delete, export and import commands on a store that the caller
// has already opened. Get and List share ReadValues and PrintValueLine, so both mask credentials
// alike. Export goes from the store through CollectKeys and ExportText to a file or a stream, and
// Import goes back through ParseExportText and WriteKeys. A failing status or message ends a
// command through Fail, which turns it into one line on err and exit code 1. Nothing is kept
// between calls.
int Fail(Streams io, const RegStatus& s) {
    io.err << "oxreg: " << s.ToString() << "\n";
    return 1;
}

int Fail(Streams io, const std::string& message) {
    io.err << "oxreg: " << message << "\n";
    return 1;
}

std::string ShownName(const std::string& name) { return name.empty() ? "(default)" : name; }

void PrintValueLine(const oxqel::RegNamedValue& v, std::ostream& out) {
    out << TypeName(v.value.type) << "\t" << ShownName(v.name) << " = ";
    // The name alone decides what is masked, not the type or the data. Get with a value name does
    // not pass through here and prints the data in full.
    if (IsSecretValue(v.name))
        out << "(hidden; ask for it by name)";
    else
        out << DescribeData(v.value);
    out << "\n";
}

// Opens a key for reading and lists its values; the key is closed again.
RegStatus ReadValues(oxqel::RegistryStore& store, const std::string& path,
                     std::vector<oxqel::RegNamedValue>* values, std::vector<std::string>* subkeys) {
    RegKey key;
    RegStatus s = store.OpenKey(path, RegAccess::kRead, &key);
    if (!s.ok()) return s;
    s = store.ListValues(key, values);
    // A null subkeys means the caller wants the values only. Subkeys are read only after the
    // values succeeded, so s keeps the first failure and both outcomes still reach CloseKey.
    if (s.ok() && subkeys) s = store.ListSubkeys(key, subkeys);
    store.CloseKey(key);
    return s;
}

// Writes text to a file. A file that holds credentials is made readable by its owner only,
// also when it existed with a wider mode, before anything is written to it.
bool WriteFile(const std::string& path, const std::string& text, bool owner_only,
               std::string* error) {
    // The mode applies only when open creates the file; an existing one keeps its own, which is
    // why fchmod follows. O_TRUNC has already dropped the old content, so a failure further down
    // does not bring it back.
    int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only ? 0600 : 0666);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + oxqel::SystemErrorText(oxqel::LastSystemError());
        return false;
    }
    struct stat st;
    // Only a regular file is narrowed; a device or pipe keeps its mode. For 0644 the group and
    // other bits give 0644 & 077 = 044, so the file is set to 0644 & 0700 = 0600. A file already
    // at 0600 is left as it is.
    if (owner_only && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 &&
        ::fchmod(fd, st.st_mode & 0700) != 0) {
        *error = "cannot make " + path +
                 " private to its owner: " + oxqel::SystemErrorText(oxqel::LastSystemError());
        ::close(fd);
        return false;
    }
    // write may take fewer bytes than offered. If 4096 of 10000 are taken, the next turn starts at
    // offset 4096 with 5904 left. Empty text skips the loop and leaves an empty file.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && oxqel::LastSystemError() == EINTR) continue;
        if (n <= 0) {
            *error =
                "cannot write " + path + ": " + oxqel::SystemErrorText(oxqel::LastSystemError());
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so success is not returned before
    // close has succeeded.
    if (::close(fd) != 0) {
        *error = "cannot write " + path + ": " + oxqel::SystemErrorText(oxqel::LastSystemError());
        return false;
    }
    return true;
}

}  // namespace

int Get(oxqel::RegistryStore& store, const std::string& path,
        const std::optional<std::string>& name, bool as_netid, Streams io) {
    // as_netid has no effect on this listing; DescribeData already adds the dotted form to
    // six-byte binary data.
    if (!name) {
        std::vector<oxqel::RegNamedValue> values;
        RegStatus s = ReadValues(store, path, &values, nullptr);
        if (!s.ok()) return Fail(io, s);
        for (const auto& v : values) PrintValueLine(v, io.out);
        return 0;
    }
    RegKey key;
    RegStatus s = store.OpenKey(path, RegAccess::kRead, &key);
    if (!s.ok()) return Fail(io, s);
    oxqel::RegValue value;
    s = store.GetValue(key, *name, &value);
    store.CloseKey(key);
    if (!s.ok()) return Fail(io, s);
    if (as_netid) {
        // NetIdText gets a bare pointer without a length, so the size has to be checked before the
        // call.
        if (value.type != oxqel::RegType::kBinary || value.data.size() != 6) {
            return Fail(io, "value \"" + *name + "\" is not a net id (six raw bytes)");
        }
        io.out << oxqel::NetIdText(reinterpret_cast<const uint8_t*>(value.data.data())) << "\n";
        return 0;
    }
    io.out << DataText(value) << "\n";
    return 0;
}

int Set(oxqel::RegistryStore& store, const std::string& path, const std::string& name,
        const oxqel::RegValue& value, Streams io) {
    RegKey key;
    RegStatus s = store.CreateKey(path, &key);
    if (!s.ok()) return Fail(io, s);
    s = store.SetValue(key, name, value);
    // Flush runs only after a successful write, and its failure fails the command, so exit code 0
    // covers both steps.
    if (s.ok()) s = store.Flush(key);
    store.CloseKey(key);
    return s.ok() ? 0 : Fail(io, s);
}

int List(oxqel::RegistryStore& store, const std::string& path, Streams io) {
    std::vector<oxqel::RegNamedValue> values;
    std::vector<std::string> subkeys;
    RegStatus s = ReadValues(store, path, &values, &subkeys);
    if (!s.ok()) return Fail(io, s);
    for (const std::string& sub : subkeys) io.out << "key\t" << sub << "\n";
    for (const auto& v : values) PrintValueLine(v, io.out);
    return 0;
}

int Delete(oxqel::RegistryStore& store, const std::string& path,
           const std::optional<std::string>& name, Streams io) {
    if (!name) {
        RegStatus s = store.DeleteKey(path);
        return s.ok() ? 0 : Fail(io, s);
    }
    RegKey key;
    RegStatus s = store.OpenKey(path, RegAccess::kWrite, &key);
    if (!s.ok()) return Fail(io, s);
    s = store.DeleteValue(key, *name);
    store.CloseKey(key);
    return s.ok() ? 0 : Fail(io, s);
}

int Export(oxqel::RegistryStore& store, const std::string& path, bool include_secrets,
           const std::string& output, Streams io) {
    std::vector<KeyRecord> keys;
    int left_out = 0;
    RegStatus s = CollectKeys(store, path, include_secrets, &keys, &left_out);
    if (!s.ok()) return Fail(io, s);
    std::string text = ExportText(keys);
    // The whole text is built before output starts, so a failed walk prints no partial document.
    // Passing include_secrets as owner_only makes a file with credentials private.
    if (output.empty() || output == "-") {
        io.out << text;
    } else if (std::string error; !WriteFile(output, text, include_secrets, &error)) {
        return Fail(io, error);
    }
    // This goes to err, so that standard output holds nothing but the JSON document.
    if (left_out > 0) {
        io.err << "oxreg: " << left_out
               << " credential value(s) left out; --include-secrets exports them\n";
    }
    return 0;
}

int Import(oxqel::RegistryStore& store, const std::string& file, Streams io) {
    std::string text;
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return Fail(io, "cannot read " + file + ": " +
                                oxqel::SystemErrorText(oxqel::LastSystemError()));
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<KeyRecord> keys;
    std::string error;
    // The whole document is parsed before the first write, so a malformed entry anywhere in it
    // leaves the store unchanged.
    if (!ParseExportText(text, &keys, &error)) return Fail(io, file + ": " + error);
    RegStatus s = WriteKeys(store, keys);
    return s.ok() ? 0 : Fail(io, s);
}

}  // namespace oxqel::reg
