#include "client/client_connect.h"

#include <oxqel/driver_control.h>
#include <oxqel/error_codes.h>

#include "oxqel/internal/device_folder.h"
#include "oxqel/internal/registry_keys.h"
#include "oxqel/internal/router_wire.h"
#include "platform/dynamic_library.h"

namespace oxqel {

uint32_t AskRouterNetId(RovNetId_* id) {
    CDrvControl router;
    if (const uint32_t error = router.OpenRouter(0)) return error;
    uint32_t done = 0;
    RovNetId_ answer{};
    const uint32_t error = router.IoControl(static_cast<int>(wire::kIoNetId), nullptr, 0,
                                            answer.octets, sizeof answer.octets, &done, nullptr);
    (void)router.CloseDrv();
    if (error != 0 || done != sizeof answer.octets || !answer.IsValid()) return kRovErrSystemError;
    *id = answer;
    return 0;
}

std::string ConnectFailureText(uint32_t error) {
    const std::string socket = DevicePath("OxRouter");
    const std::string step = "connect to the router: ";
    if (error == kRovErrRouterAccessDenied) return step + RouterNotAccessibleText(socket);
    if (error == kRovErrInvalidNetId) {
        return step + "the router at " + socket +
               " serves another node than the configuration store names";
    }
    if (error != kRovErrSystemError) return {};
    if (ReadRuntimeSwitch() == 1) {
        // The switch makes the port open the in-process runtime's library, not the socket.
        CStringA folder;
        std::string file = DynamicLibrary::FileName("OxQelW32");
        if (ReadRuntimeFolder(false, folder) && !folder.IsEmpty()) {
            std::string path = folder.GetString();
            while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
            file = path + "/" + file;
        }
        DynamicLibrary runtime;
        std::string why;
        if (!runtime.Load(file, &why))
            return "open the in-process runtime (OxQelWin32 is on in the store): " + why;
    }
    CDrvControl probe;
    if (const uint32_t e = probe.OpenRouter(0)) return step + RouterUnreachableText(socket, e);
    (void)probe.CloseDrv();
    return step + "the router at " + socket + " did not answer";
}

}  // namespace oxqel
