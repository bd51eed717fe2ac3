#include "session.h"

#include "platform/device_folder.h"
#include "text_forms.h"

namespace oxqel::tool {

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
    auto session = std::unique_ptr<Session>(new Session);
    session->client_ = std::make_unique<CQelSync>(0, 1, "oxqel");
    CQelSync& client = *session->client_;
    if (!client.RovPortConnected()) {
        // Without a net id in the store the client does not try: no router has run on this store.
        const uint32_t error = client.RovGetLastError();
        *exitCode = error != 0 ? out.Fail("connect to the router at " + DevicePath("OxRouter"), error)
                               : out.Fail("connect to the router",
                                          "the configuration store holds no net id for this node; oxrouter stores "
                                          "one when it starts");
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
