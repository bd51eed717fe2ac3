#include "ports_command.h"

#include <oxqel/byte_order.h>
#include <oxqel/value.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "client.h"
#include "oxqel/internal/device_folder.h"
#include "oxqel/internal/port_entries.h"
#include "oxqel/internal/router_wire.h"

namespace oxqel::cli {

namespace {

std::string TypeName(int32_t type) {
    switch (type) {
        case ROVPORT_NONE:
            return "none";
        case ROVPORT_R3:
            return "R3";
        case ROVPORT_TP:
            return "TP";
        default:
            return std::to_string(type);
    }
}

// The flags by name, joined by "|"; bits without a name in hex.
std::vector<std::string> FlagNames(uint32_t flags) {
    static const struct {
        uint32_t flag;
        const char* name;
    } kNames[] = {{ROVPORTFLAG_QELCLIENT, "QELCLIENT"},
                  {ROVPORTFLAG_WINDOW, "WINDOW"},
                  {ROVPORTFLAG_R3, "R3"},
                  {ROVPORTFLAG_SYNC, "SYNC"},
                  {ROVPORTFLAG_SECOND_REGISTRATION, "SECOND_REGISTRATION"}};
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
    const uint32_t status =
        client.Request(wire::kIoCtlPorts, nullptr, 0, &answer,
                       static_cast<uint32_t>(wire::kMaxAnswerBody - wire::kAnswerPrefixSize));
    if (status != 0) return out.Fail("ports", std::strerror(static_cast<int>(status)));
    const std::optional<std::vector<wire::PortEntry>> entries =
        wire::ReadPortList(answer.data(), answer.size());
    if (!entries) return out.Fail("ports", "the router's answer is cut short");
    JsonDoc ports = JsonDoc::array();
    std::vector<std::vector<std::string>> rows = {
        {"port", "type", "flags", "pid", "queued", "name"}};
    for (const wire::PortEntry& e : *entries) {
        if (out.Json()) {
            ports.push_back({{"flagNames", FlagNames(e.flags)},
                             {"flags", e.flags},
                             {"name", e.name},
                             {"pid", e.pid},
                             {"port", e.port},
                             {"queued", e.queued},
                             {"type", e.type},
                             {"typeName", TypeName(e.type)}});
            continue;
        }
        rows.push_back({std::to_string(e.port), TypeName(e.type), Joined(FlagNames(e.flags)),
                        std::to_string(e.pid), std::to_string(e.queued), EscapeText(e.name)});
    }
    if (out.Json()) {
        out.Print(JsonDoc{{"ports", ports}});
        return kExitOk;
    }
    for (const auto& row : rows) {
        char line[256];
        std::snprintf(line, sizeof line, "%-6s %-5s %-19s %-8s %-7s %s", row[0].c_str(),
                      row[1].c_str(), row[2].c_str(), row[3].c_str(), row[4].c_str(),
                      row[5].c_str());
        out.Line(line);
    }
    return kExitOk;
}

void AddPortsCommand(CLI::App& app, ChosenCommand& chosen) {
    auto deviceDir = std::make_shared<std::string>();
    auto* ports = app.add_subcommand("ports", "The ports registered with the local router");
    ports->add_option("--device-dir", *deviceDir,
                      "The router's folder (default: $OX_DEVICE_DIR, /run/oxqel, ...)");
    ports->callback([&chosen, deviceDir] {
        chosen.local = [deviceDir](const Output& o, int) { return PortsCommand(o, *deviceDir); };
    });
}

}  // namespace oxqel::cli
