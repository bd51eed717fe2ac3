#include "ports_command.h"

#include <oxqel/byte_order.h>
#include <oxqel/value.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "client.h"
#include "oxqel/internal/device_folder.h"
#include "oxqel/internal/router_wire.h"

namespace oxqel::tool {

namespace {

std::string TypeName(int32_t type) {
    switch (type) {
        case ROVPORT_NONE: return "none";
        case ROVPORT_R3: return "R3";
        case ROVPORT_TP: return "TP";
        default: return std::to_string(type);
    }
}

// The flags by name, joined by "|"; bits without a name in hex.
std::vector<std::string> FlagNames(uint32_t flags) {
    static const struct {
        uint32_t flag;
        const char* name;
    } kNames[] = {{ROVPORTFLAG_QELCLIENT, "QELCLIENT"}, {ROVPORTFLAG_WINDOW, "WINDOW"}, {ROVPORTFLAG_R3, "R3"},
                  {ROVPORTFLAG_SYNC, "SYNC"}, {ROVPORTFLAG_SECOND_REGISTRATION, "SECOND_REGISTRATION"}};
    std::vector<std::string> names;
    for (const auto& n : kNames) {
        if (flags & n.flag) names.push_back(n.name);
        flags &= ~n.flag;
    }
    if (flags != 0) {
        char rest[16];
        std::snprintf(rest, sizeof rest, "0x%x", flags);
        names.push_back(rest);
    }
    return names;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : "|") + n;
    return text.empty() ? "-" : text;
}

}  // namespace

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
    JsonDoc ports = JsonDoc::array();
    std::vector<std::vector<std::string>> rows = {{"port", "type", "flags", "pid", "queued", "name"}};
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = answer.data() + 4 + i * wire::kCtlPortEntrySize;
        const std::string name(reinterpret_cast<const char*>(e + 24), strnlen(reinterpret_cast<const char*>(e + 24), 32));
        const auto type = static_cast<int32_t>(le::Load32(e + 4));
        const uint32_t flags = le::Load32(e + 8), pid = le::Load32(e + 12), queued = le::Load32(e + 16);
        if (out.Json()) {
            ports.push_back({{"flagNames", FlagNames(flags)}, {"flags", flags}, {"name", name}, {"pid", pid},
                             {"port", le::Load16(e)}, {"queued", queued}, {"type", type},
                             {"typeName", TypeName(type)}});
            continue;
        }
        rows.push_back({std::to_string(le::Load16(e)), TypeName(type), Joined(FlagNames(flags)), std::to_string(pid),
                        std::to_string(queued), EscapeText(name)});
    }
    if (out.Json()) {
        out.Print(JsonDoc{{"ports", ports}});
        return kExitOk;
    }
    for (const auto& row : rows) {
        char line[256];
        std::snprintf(line, sizeof line, "%-6s %-5s %-19s %-8s %-7s %s", row[0].c_str(), row[1].c_str(),
                      row[2].c_str(), row[3].c_str(), row[4].c_str(), row[5].c_str());
        out.Line(line);
    }
    return kExitOk;
}

}  // namespace oxqel::tool
