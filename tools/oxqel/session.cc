#include "session.h"

#include "client.h"
#include "config/registry_keys.h"
#include "platform/dynamic_library.h"
#include "platform/device_folder.h"
#include "store/registry_store.h"
#include "store/sqlite_registry_store.h"
#include "text_forms.h"

#include <oxqel/error_codes.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace oxqel::tool {
namespace {

// Says why the client could not connect. The client's code alone does not tell a missing router
// from one that ended, nor a store without a net id from one this user may not read.
int ConnectFailed(const Output& out, uint32_t error) {
    const std::string socket = DevicePath("OxRouter");
    if (error == kRovErrRouterAccessDenied) return out.Fail("connect to the router", RouterNotAccessibleText(socket));
    if (error == kRovErrSystemError && ReadRuntimeSwitch() == 1) {
        // The switch makes the client open the in-process runtime's library, not the socket.
        CStringA folder;
        std::string file = DynamicLibrary::FileName("OxQelW32");
        if (ReadRuntimeFolder(false, folder) && !folder.IsEmpty()) {
            std::string path = folder.GetString();
            while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
            file = path + "/" + file;
        }
        DynamicLibrary runtime;
        std::string why;
        if (!runtime.Load(file, &why)) return out.Fail("open the in-process runtime (OxQelWin32 is on in the store)", why);
    }
    if (error == kRovErrSystemError) {
        router::RouterClient probe;
        if (const uint32_t e = probe.Connect(socket)) return out.Fail("connect to the router", RouterUnreachableText(socket, e));
    }
    if (error != 0) return out.Fail("connect to the router at " + socket, error);
    // Without a net id from the store the client does not try.
    const std::string store = RegistryFilePath();
    if (access(store.c_str(), R_OK) != 0) {
        return out.Fail("connect to the router", errno == ENOENT ? "no configuration store at " + store +
                                                                       "; oxrouter makes one when it starts"
                                                                 : "the configuration store " + store +
                                                                       " cannot be read by this user: " +
                                                                       std::strerror(errno));
    }
    if (const RegStatus s = SqliteRegistryStore(store).Check(); !s.ok()) return out.Fail("connect to the router", s.ToString());
    return out.Fail("connect to the router",
                    "no net id of this node could be read from the configuration store " + store +
                        "; oxrouter stores one when it starts");
}

}  // namespace

std::unique_ptr<Session> Session::Open(const Output& out, const TargetOptions& options, int* exitCode) {
    std::optional<RovAddr_> target;
    if (options.target) {
        target = ParseTarget(*options.target);
        if (!target) {
            *exitCode = out.Refuse("--target " + *options.target, "give NETID:PORT, e.g. 192.168.1.10.1.1:851");
            return nullptr;
        }
    } else if (options.port == 0 || options.port > 65535) {
        *exitCode = out.Refuse("--port " + std::to_string(options.port), "give a port from 1 to 65535");
        return nullptr;
    }
    if (options.timeoutMs <= 0) {
        *exitCode = out.Refuse("--timeout " + std::to_string(options.timeoutMs), "give milliseconds, at least 1");
        return nullptr;
    }
    auto session = std::unique_ptr<Session>(new Session);
    session->client_ = std::make_unique<CQelSync>(0, 1, "oxqel");
    CQelSync& client = *session->client_;
    if (!client.RovPortConnected()) {
        *exitCode = ConnectFailed(out, client.RovGetLastError());
        return nullptr;
    }
    if (const int32_t r = client.QelSyncSetTimeout(options.timeoutMs); r != 0) {
        *exitCode = out.Fail("--timeout " + std::to_string(options.timeoutMs), static_cast<uint32_t>(r));
        return nullptr;
    }
    session->target_ = target ? *target : RovAddr_(client.RovGetNetId(), static_cast<unsigned short>(options.port));
    return session;
}

}  // namespace oxqel::tool
