#include "device_commands.h"

#include "text_forms.h"
#include "value_codec.h"

#include <cstring>
#include <vector>

namespace oxqel::tool {

namespace {

std::string Place(const char* command, uint32_t group, uint32_t offset) {
    return std::string(command) + " " + HexNumber(group) + " " + HexNumber(offset);
}

}  // namespace

int InfoCommand(Session& session, const Output& out) {
    char name[16] = {};
    QelVersion version{};
    const auto r = static_cast<uint32_t>(session.Client().QelSyncReadDeviceInfoReq(session.Target(), &name, &version));
    if (r != 0) return out.Fail("device info of " + AddrText(session.Target()), r);
    const std::string device(name, strnlen(name, sizeof name));
    const std::string v = std::to_string(version.version) + "." + std::to_string(version.revision) + "." +
                          std::to_string(version.build);
    if (out.Json()) {
        out.Print({{"target", AddrText(session.Target())},
                   {"name", device},
                   {"version", version.version},
                   {"revision", version.revision},
                   {"build", version.build}});
    } else {
        out.Line("device:  " + device);
        out.Line("version: " + v);
        out.Line("target:  " + AddrText(session.Target()));
    }
    return kExitOk;
}

int StateCommand(Session& session, const Output& out) {
    uint16_t state = 0, deviceState = 0;
    const auto r = static_cast<uint32_t>(session.Client().QelSyncReadStateReq(session.Target(), &state, &deviceState));
    if (r != 0) return out.Fail("state of " + AddrText(session.Target()), r);
    if (out.Json()) {
        out.Print({{"state", StateName(state)}, {"qelState", state}, {"deviceState", deviceState}});
    } else {
        out.Line("state:        " + StateName(state) + " (" + std::to_string(state) + ")");
        out.Line("device state: " + std::to_string(deviceState));
    }
    return kExitOk;
}

int ControlCommand(Session& session, const Output& out, const std::string& stateText, uint16_t deviceState,
                   const std::string& dataText) {
    auto state = ParseState(stateText);
    if (!state) return out.Refuse("control " + stateText, "give a state (RUN, STOP, CONFIG, ...) or its number");
    auto data = ParseHexBytes(dataText);
    if (!data) return out.Refuse("control --data " + dataText, "give pairs of hex digits");
    const auto r = static_cast<uint32_t>(session.Client().QelSyncWriteControlReq(
        session.Target(), *state, deviceState, static_cast<uint32_t>(data->size()), data->data()));
    // A number without a state's name is shown as the number, not as "INVALID".
    const std::string shown = StateName(*state) == StateName(0) ? std::to_string(*state) : StateName(*state);
    if (r != 0) return out.Fail("control " + shown, r);
    if (out.Json()) {
        out.Print({{"state", StateName(*state)}, {"qelState", *state}, {"deviceState", deviceState}});
    } else {
        out.Line("state set to " + shown);
    }
    return kExitOk;
}

int ReadIgCommand(Session& session, const Output& out, uint32_t group, uint32_t offset, uint32_t length,
                  const std::optional<std::string>& type) {
    if (length > (64u << 20)) return out.Refuse("read-ig length " + std::to_string(length), "at most 64 MiB");
    std::vector<uint8_t> data(length);
    uint32_t got = 0;
    const auto r = static_cast<uint32_t>(
        session.Client().QelSyncReadReq(session.Target(), group, offset, length, data.data(), got));
    if (r != 0) return out.Fail(Place("read-ig", group, offset), r);
    data.resize(std::min<size_t>(got, length));
    nlohmann::json document = {{"indexGroup", group}, {"indexOffset", offset}, {"length", data.size()},
                               {"data", HexBytes(data.data(), data.size())}};
    std::string text = HexBytes(data.data(), data.size());
    if (type) {
        DecodedValue v = DecodeValue(TypeTable(), *type, false, data.data(), data.size());
        document["type"] = *type;
        document["value"] = v.value;
        text = v.leaves.empty() ? text : v.leaves.front().text;
    }
    if (out.Json()) {
        out.Print(document);
    } else {
        out.Line(text.empty() ? "(no data)" : text);
    }
    return kExitOk;
}

int WriteIgCommand(Session& session, const Output& out, uint32_t group, uint32_t offset, const std::string& value,
                   const std::optional<std::string>& type) {
    std::vector<uint8_t> data;
    if (type) {
        auto size = BaseTypeSize(*type);
        if (!size) return out.Refuse("write-ig --type " + *type, "give a base type (DINT, LREAL, STRING(20), ...)");
        data.assign(*size, 0);
        if (auto why = EncodeValue(TypeTable(), *type, false, value, &data)) return out.Refuse("write-ig", *why);
    } else {
        auto bytes = ParseHexBytes(value);
        if (!bytes) return out.Refuse("write-ig " + value, "give pairs of hex digits, or a value with --type");
        data = std::move(*bytes);
    }
    const auto r = static_cast<uint32_t>(session.Client().QelSyncWriteReq(
        session.Target(), group, offset, static_cast<uint32_t>(data.size()), data.data()));
    if (r != 0) return out.Fail(Place("write-ig", group, offset), r);
    if (out.Json()) {
        out.Print({{"indexGroup", group}, {"indexOffset", offset}, {"length", data.size()},
                   {"data", HexBytes(data.data(), data.size())}});
    } else {
        out.Line("wrote " + std::to_string(data.size()) + " bytes at " + HexNumber(group) + " " + HexNumber(offset));
    }
    return kExitOk;
}

}  // namespace oxqel::tool
