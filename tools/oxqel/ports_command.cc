#include "ports_command.h"

#include "client.h"
#include "platform/byte_order.h"
#include "platform/device_folder.h"
#include "router/router_wire.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace oxqel::tool {

int PortsCommand(const Output& out, const std::string& deviceFolder) {
    const std::string path = (deviceFolder.empty() ? DeviceFolder() : deviceFolder) + "/OxRouter";
    router::RouterClient client;
    if (const uint32_t e = client.Connect(path)) {
        return out.Fail("ports", RouterUnreachableText(path, e));
    }
    std::vector<uint8_t> answer;
    const uint32_t status = client.Request(wire::kIoCtlPorts, nullptr, 0, &answer,
                                           static_cast<uint32_t>(wire::kMaxAnswerBody - wire::kAnswerPrefixSize));
    if (status != 0) return out.Fail("ports", std::strerror(static_cast<int>(status)));
    const uint32_t count = answer.size() >= 4 ? le::Load32(answer.data()) : 0;
    if (answer.size() < 4 || answer.size() < 4 + size_t{count} * wire::kCtlPortEntrySize) {
        return out.Fail("ports", "the router's answer is cut short");
    }
    nlohmann::json ports = nlohmann::json::array();
    if (!out.Json()) out.Line("port   type  flags       pid      queued  name");
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = answer.data() + 4 + i * wire::kCtlPortEntrySize;
        const std::string name(reinterpret_cast<const char*>(e + 24), strnlen(reinterpret_cast<const char*>(e + 24), 32));
        const auto type = static_cast<int32_t>(le::Load32(e + 4));
        const uint32_t flags = le::Load32(e + 8), pid = le::Load32(e + 12), queued = le::Load32(e + 16);
        if (out.Json()) {
            ports.push_back({{"port", le::Load16(e)}, {"type", type}, {"flags", flags}, {"pid", pid},
                             {"queued", queued}, {"name", name}});
            continue;
        }
        char line[160];
        std::snprintf(line, sizeof line, "%-6u %-5d 0x%08x  %-8u %-7u %s", le::Load16(e), type, flags, pid, queued,
                      name.c_str());
        out.Line(line);
    }
    if (out.Json()) out.Print({{"ports", ports}});
    return kExitOk;
}

}  // namespace oxqel::tool
