#include "ctl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <oxqel/transport.h>

#include "client.h"
#include "router/router_wire.h"

namespace oxqel::router {

namespace {

std::string NetIdText(const uint8_t* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u.%u.%u", p[0], p[1], p[2], p[3], p[4], p[5]);
    return text;
}

int Failed(const char* what, uint32_t status) {
    std::fprintf(stderr, "oxrouter ctl: %s: %s\n", what,
                 status == EPERM ? "only the router's own user or root may do this"
                                 : std::strerror(static_cast<int>(status)));
    return 1;
}

int ShowStatus(RouterClient& client) {
    std::vector<uint8_t> out;
    const uint32_t status = client.Request(wire::kIoCtlState, nullptr, 0, &out, wire::kCtlStateSize);
    if (status != 0 || out.size() < wire::kCtlStateSize) return Failed("status", status ? status : EPROTO);
    std::printf("state: %s\nnet id: %s\nports: %u\nmailbox: %u messages\npid: %u\n",
                le::Load32(out.data()) ? "started" : "stopped", NetIdText(out.data() + 4).c_str(),
                le::Load32(out.data() + 12), le::Load32(out.data() + 16), le::Load32(out.data() + 20));
    return 0;
}

int ShowPorts(RouterClient& client) {
    std::vector<uint8_t> out;
    const uint32_t status =
        client.Request(wire::kIoCtlPorts, nullptr, 0, &out, static_cast<uint32_t>(wire::kMaxAnswerBody - 8));
    if (status != 0 || out.size() < 4) return Failed("ports", status ? status : EPROTO);
    const uint32_t count = le::Load32(out.data());
    if (out.size() < 4 + size_t{count} * wire::kCtlPortEntrySize) return Failed("ports", EPROTO);
    std::printf("%-6s %-6s %-10s %-8s %-7s %s\n", "port", "type", "flags", "pid", "queued", "name");
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = out.data() + 4 + i * wire::kCtlPortEntrySize;
        char name[33] = {};
        std::memcpy(name, e + 24, 32);
        std::printf("%-6u %-6d 0x%08x %-8u %-7u %s\n", le::Load16(e),
                    static_cast<int32_t>(le::Load32(e + 4)), le::Load32(e + 8), le::Load32(e + 12),
                    le::Load32(e + 16), name);
    }
    return 0;
}

int Switch(RouterClient& client, bool start) {
    std::vector<uint8_t> out;
    const uint32_t status = client.Request(start ? wire::kIoCtlStart : wire::kIoCtlStop, nullptr, 0, &out, 4);
    if (status != 0) return Failed(start ? "start" : "stop", status);
    std::printf("router %s\n", start ? "started" : "stopped");
    return 0;
}

}  // namespace

int RunCtl(const std::string& action, const std::string& deviceFolder) {
    RouterClient client;
    const std::string path = deviceFolder + "/OxRouter";
    if (const uint32_t error = client.Connect(path)) {
        std::fprintf(stderr, "oxrouter ctl: no router at %s: %s\n", path.c_str(),
                     std::strerror(static_cast<int>(error)));
        return 1;
    }
    if (action == "start") return Switch(client, true);
    if (action == "stop") return Switch(client, false);
    if (action == "status") return ShowStatus(client);
    return ShowPorts(client);
}

}  // namespace oxqel::router
