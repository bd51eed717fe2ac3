/*
 * Builds device socket paths and the error texts for a router that cannot be reached. DevicePath
 * asks DeviceFolder on each call and nothing is cached, so the current environment and access
 * rights decide the folder. RouterUnreachableText passes permission errors to
 * RouterNotAccessibleText, which names the user and the folder's group.
 */
#include "oxqel/internal/device_folder.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace oxqel {

namespace {

// A variable set to an empty string counts as unset, so DeviceFolder moves on to its next choice.
const char* NonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

}  // namespace

std::string DeviceFolder() {
    if (const char* dir = NonEmptyEnv("OX_DEVICE_DIR")) return dir;
    if (access("/run", W_OK) == 0 || access("/run/oxqel", X_OK) == 0) return "/run/oxqel";
    if (const char* runtime = NonEmptyEnv("XDG_RUNTIME_DIR"))
        return std::string(runtime) + "/oxqel";
    // The user id keeps the fallback folders of different users apart.
    return "/tmp/oxqel-" + std::to_string(getuid());
}

std::string RouterNotAccessibleText(const std::string& socketPath) {
    std::vector<char> scratch(16384);
    std::string user = std::to_string(getuid());
    passwd pw;
    passwd* foundUser = nullptr;
    if (getpwuid_r(getuid(), &pw, scratch.data(), scratch.size(), &foundUser) == 0 && foundUser) {
        // Copied into the string now, because getgrgid_r below reuses scratch, where pw_name
        // points.
        user = foundUser->pw_name;
    }
    const size_t slash = socketPath.rfind('/');
    // Keeping the slash makes "/a" give "/" instead of an empty folder.
    const std::string folder = slash == std::string::npos ? "." : socketPath.substr(0, slash + 1);
    std::string group = "of " + folder;
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) {
        group = std::to_string(st.st_gid);
        ::group gr;
        ::group* foundGroup = nullptr;
        if (getgrgid_r(st.st_gid, &gr, scratch.data(), scratch.size(), &foundGroup) == 0 &&
            foundGroup) {
            group = foundGroup->gr_name;
        }
    }
    return "router at " + socketPath + " is not accessible to user " + user +
           "; add the user to group " + group;
}

std::string RouterUnreachableText(const std::string& socketPath, uint32_t error) {
    if (error == EACCES || error == EPERM) return RouterNotAccessibleText(socketPath);
    return "no router at " + socketPath + ": " + std::strerror(static_cast<int>(error));
}

std::string DevicePath(const std::string& name) {
    std::string folder = DeviceFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/" + name;
}

}  // namespace oxqel
