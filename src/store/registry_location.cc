// Where the configuration store file lives.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "oxqel/internal/registry_store.h"
#include "oxqel/internal/system_error.h"

namespace oxqel {
namespace {

constexpr const char* kSystemFolder = "/var/lib/oxqel";
constexpr const char* kFileName = "registry.db";

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Creates the folder and its missing parents with the given mode; true when it exists after.
bool MakeFolders(const std::string& path, mode_t mode) {
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), mode) != 0 && LastSystemError() != EEXIST) return false;
        if (pos == std::string::npos) break;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string UserStateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::string(state) + "/oxqel";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.local/state/oxqel";
    return {};
}

// Whether folder exists and is writable, or could be made: its nearest existing parent is a
// writable folder.
bool Writable(const std::string& folder) {
    for (std::string at = folder; !at.empty(); at = at.substr(0, at.find_last_of('/'))) {
        struct stat st;
        if (::stat(at.c_str(), &st) == 0)
            return S_ISDIR(st.st_mode) && ::access(at.c_str(), W_OK) == 0;
        if (at.find('/') == std::string::npos) break;
    }
    return ::access("/", W_OK) == 0;
}

}  // namespace

std::string RegistryFilePath() {
    const char* env = std::getenv("OX_REGISTRY_FILE");
    if (env && *env) return env;

    // The choice is made without making anything: only a store that is written makes its folder.
    std::string system_file = std::string(kSystemFolder) + "/" + kFileName;
    if (Exists(system_file)) return system_file;
    if (Writable(kSystemFolder)) return system_file;

    std::string user_folder = UserStateFolder();
    if (user_folder.empty() || !Writable(user_folder)) return system_file;
    return user_folder + "/" + kFileName;
}

bool MakeStoreFolder(const std::string& storeFile) {
    const std::string folder = storeFile.substr(0, storeFile.find_last_of('/'));
    if (folder.empty() || Exists(folder)) return true;
    if (folder == kSystemFolder) return MakeFolders(folder, 0750);
    if (folder == UserStateFolder()) return MakeFolders(folder, 0700);
    return false;  // a folder named by OX_REGISTRY_FILE is the user's to make
}

}  // namespace oxqel
