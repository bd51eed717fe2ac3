/*
 * Runs the commands that reach a device by its services or by raw addresses, and declares them to
 * the argument parser. Parsing a command line runs the matching callback, which only stores a
 * function in ChosenCommand; that function runs later, once a session is open, and calls the
 * command with the parsed options. A command checks its argument texts first, makes one request
 * through session.Device() and then reports: bad input ends in Refuse, a failed request in Fail,
 * and a result is shown either as one JSON document or as text lines.
 */
#include "device_commands.h"

#include <oxqel/value.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "oxqel/internal/base_types.h"
#include "oxqel/internal/text_forms.h"
#include "text_forms.h"

namespace oxqel::cli {

namespace {

std::string Place(const char* command, uint32_t group, uint32_t offset) {
    return std::string(command) + " " + HexNumber(group) + " " + HexNumber(offset);
}

// A number argument in decimal or 0x hex, refused with the argument's name.
bool Number(const Output& out, const char* what, const std::string& text, uint32_t* value,
            int* exitCode) {
    // On failure *value stays as it was and *exitCode holds what the caller must return; on
    // success *exitCode is not touched.
    auto v = ParseU32(text);
    if (!v) {
        *exitCode = out.Refuse(std::string(what) + " " + text, "give a number, decimal or 0x hex");
        return false;
    }
    *value = *v;
    return true;
}

}  // namespace

int InfoCommand(Session& session, const Output& out) {
    auto info = session.Device().ReadDeviceInfo();
    if (!info.ok()) return out.Fail("device info of " + session.TargetText(), info.status());
    if (out.Json()) {
        out.Print(JsonDoc{{"build", info->build},
                          {"name", info->name},
                          {"revision", info->revision},
                          {"target", session.TargetText()},
                          {"version", info->VersionText()}});
    } else {
        out.Line("device:  " + EscapeText(info->name));
        out.Line("version: " + info->VersionText());
        out.Line("target:  " + session.TargetText());
    }
    return kExitOk;
}

int StateCommand(Session& session, const Output& out) {
    auto s = session.Device().ReadState();
    if (!s.ok()) return out.Fail("state of " + session.TargetText(), s.status());
    if (out.Json()) {
        out.Print(JsonDoc{{"deviceState", s->deviceState},
                          {"qelState", s->state},
                          {"state", StateName(s->state)}});
    } else {
        out.Line("state:        " + StateName(s->state) + " (" + std::to_string(s->state) + ")");
        out.Line("device state: " + std::to_string(s->deviceState));
    }
    return kExitOk;
}

// Both texts are parsed before the request, so a refused argument leaves the device's state alone.
// StateName(0) serves as the mark of a number without a name, which means that state 0 itself is
// also shown as "0" in the text output, while the JSON carries the number and StateName's text
// side by side.
int ControlCommand(Session& session, const Output& out, const std::string& stateText,
                   uint16_t deviceState, const std::string& dataText) {
    auto state = ParseState(stateText);
    if (!state) {
        return out.Refuse("control " + EscapeText(stateText),
                          "give a state (RUN, STOP, CONFIG, ...) or its number");
    }
    auto data = ParseHexBytes(dataText);
    if (!data)
        return out.Refuse("control --data " + EscapeText(dataText), "give pairs of hex digits");
    const Status s = session.Device().WriteControl(*state, deviceState, *data);
    // A number without a state's name is shown as the number, not as "INVALID".
    const std::string shown =
        StateName(*state) == StateName(0) ? std::to_string(*state) : StateName(*state);
    if (!s.ok()) return out.Fail("control " + shown, s);
    if (out.Json()) {
        out.Print(JsonDoc{
            {"deviceState", deviceState}, {"qelState", *state}, {"state", StateName(*state)}});
    } else {
        out.Line("state set to " + shown);
    }
    return kExitOk;
}

int ReadIgCommand(Session& session, const Output& out, uint32_t group, uint32_t offset,
                  uint32_t length, const std::optional<std::string>& type) {
    // The limit is 67,108,864 bytes; exactly that many still pass. It is checked before the
    // request, so a mistyped length does not ask for a huge buffer.
    if (length > (64u << 20))
        return out.Refuse("read-ig length " + std::to_string(length), "at most 64 MiB");
    auto read = session.Device().ReadRaw(group, offset, length);
    if (!read.ok()) return out.Fail(Place("read-ig", group, offset), read.status());
    // Refers into read, which must stay alive and unmoved until the end of the function.
    const std::vector<uint8_t>& data = *read;
    JsonDoc document = {{"data", HexBytes(data.data(), data.size())},
                        {"indexGroup", group},
                        {"indexOffset", offset},
                        {"length", data.size()}};
    std::string text = HexBytes(data.data(), data.size());
    // The type only adds to the JSON document, whose "data" keeps the raw hex, but in the text
    // output the decoded value takes the place of the hex.
    if (type) {
        const Value v = DecodeBaseValue(*type, data.data(), data.size());
        document["type"] = *type;
        document["value"] = ValueJson(v);
        text = v.ToText();
    }
    if (out.Json()) {
        // "wanted" appears only after a short read: 16 bytes asked for and 8 received give
        // "length" 8 and "wanted" 16, so a script can test for the key.
        if (data.size() < length) document["wanted"] = length;
        out.Print(document);
        return kExitOk;
    }
    out.Line(text.empty() ? "(no data)" : text);
    // Fewer bytes than asked for: the device had no more there.
    if (data.size() < length) {
        // Goes to stderr so that stdout holds the data alone; a short read still counts as success
        // for the exit code.
        std::fprintf(stderr, "%s: %zu of %u bytes came\n", Place("read-ig", group, offset).c_str(),
                     data.size(), length);
    }
    return kExitOk;
}

int WriteIgCommand(Session& session, const Output& out, uint32_t group, uint32_t offset,
                   const std::string& value, const std::optional<std::string>& type) {
    // Both branches below end with the bytes to send in data, so one write and one report serve
    // typed and hex input alike.
    std::vector<uint8_t> data;
    if (type) {
        // Looked up on its own first, so that an unknown type is refused as a fault of --type; a
        // value that does not fit a known type is refused by the encoder's own detail text.
        if (!FindBaseType(*type)) {
            return out.Refuse("write-ig --type " + EscapeText(*type),
                              "give a base type (DINT, LREAL, STRING(20), ...)");
        }
        auto encoded = EncodeBaseValue(*type, Value(value));
        if (!encoded.ok()) return out.Refuse("write-ig", encoded.status().detail());
        data = std::move(*encoded);
    } else {
        auto bytes = ParseHexBytes(value);
        if (!bytes)
            return out.Refuse("write-ig " + EscapeText(value),
                              "give pairs of hex digits, or a value with --type");
        data = std::move(*bytes);
    }
    const Status s = session.Device().WriteRaw(group, offset, data);
    if (!s.ok()) return out.Fail(Place("write-ig", group, offset), s);
    if (out.Json()) {
        // Shows the bytes as sent, so with --type the caller sees what the value was encoded to.
        out.Print(JsonDoc{{"data", HexBytes(data.data(), data.size())},
                          {"indexGroup", group},
                          {"indexOffset", offset},
                          {"length", data.size()}});
    } else {
        out.Line("wrote " + std::to_string(data.size()) + " bytes at " + HexNumber(group) + " " +
                 HexNumber(offset));
    }
    return kExitOk;
}

void AddInfoCommand(CLI::App& app, ChosenCommand& chosen) {
    // The callback captures chosen by reference, so the ChosenCommand must outlive the parsing of
    // the command line. The stored function ignores its third argument, the stop descriptor, as
    // this command makes a single request and does not wait for a signal.
    app.add_subcommand("info", "Name and version of the device")->callback([&chosen] {
        chosen.device = [](Session& s, const Output& o, int) { return InfoCommand(s, o); };
    });
}

void AddStateCommand(CLI::App& app, ChosenCommand& chosen) {
    app.add_subcommand("state", "Device-services state and device state")->callback([&chosen] {
        chosen.device = [](Session& s, const Output& o, int) { return StateCommand(s, o); };
    });
}

void AddControlCommand(CLI::App& app, ChosenCommand& chosen) {
    struct Options {
        std::string state, data;
        unsigned deviceState = 0;
    };
    // The parser keeps references to these fields and fills them after this function has returned,
    // so they cannot be locals. The callback and the function it stores each hold a share, which
    // keeps the texts alive until the command has run.
    auto options = std::make_shared<Options>();
    auto* control =
        app.add_subcommand("control", "Set the device's state: RUN, STOP, CONFIG, ... or a number");
    control->add_option("STATE", options->state, "State to set")->required();
    // The range check is what makes the later cast to uint16_t lossless: 65535 passes, 65536 is
    // refused by the parser.
    control->add_option("--device-state", options->deviceState, "Device state sent with it")
        ->check(CLI::Range(0, 65535));
    control->add_option("--data", options->data, "Data sent with it, as hex bytes");
    control->callback([&chosen, options] {
        chosen.device = [options](Session& s, const Output& o, int) {
            return ControlCommand(s, o, options->state, static_cast<uint16_t>(options->deviceState),
                                  options->data);
        };
    });
}

void AddReadIgCommand(CLI::App& app, ChosenCommand& chosen) {
    struct Options {
        // Kept as text rather than as numbers, so that Number can take 0x hex as well as decimal
        // and name the argument it refuses.
        std::string ig, io, length;
        // Stays empty unless --type is given, which is how the command tells hex output from a
        // decoded value.
        std::optional<std::string> type;
    };
    auto options = std::make_shared<Options>();
    auto* readIg = app.add_subcommand("read-ig", "Read LEN bytes at index group IG, offset IO");
    readIg->add_option("IG", options->ig, "Index group")->required();
    readIg->add_option("IO", options->io, "Index offset")->required();
    readIg->add_option("LEN", options->length, "Bytes to read")->required();
    readIg->add_option(
        "--type", options->type,
        "Show the bytes as a value of this base type (DINT, LREAL, STRING(20), ...)");
    readIg->callback([&chosen, options] {
        chosen.device = [options](Session& s, const Output& o, int) {
            uint32_t g = 0, f = 0, n = 0;
            int code = 0;
            // The || stops at the first argument that does not parse, so just one refusal is
            // printed and its code is returned. This runs with the session already open, but
            // before any read is sent.
            if (!Number(o, "IG", options->ig, &g, &code) ||
                !Number(o, "IO", options->io, &f, &code) ||
                !Number(o, "LEN", options->length, &n, &code)) {
                return code;
            }
            return ReadIgCommand(s, o, g, f, n, options->type);
        };
    });
}

void AddWriteIgCommand(CLI::App& app, ChosenCommand& chosen) {
    struct Options {
        std::string ig, io, value;
        std::optional<std::string> type;
    };
    auto options = std::make_shared<Options>();
    auto* writeIg = app.add_subcommand("write-ig", "Write bytes at index group IG, offset IO");
    writeIg->add_option("IG", options->ig, "Index group")->required();
    writeIg->add_option("IO", options->io, "Index offset")->required();
    writeIg->add_option("DATA", options->value, "Hex bytes, or with --type a value")->required();
    writeIg->add_option("--type", options->type, "Write DATA as a value of this base type");
    writeIg->callback([&chosen, options] {
        chosen.device = [options](Session& s, const Output& o, int) {
            uint32_t g = 0, f = 0;
            int code = 0;
            // DATA is not parsed here, as its form depends on --type; WriteIgCommand decides that.
            if (!Number(o, "IG", options->ig, &g, &code) ||
                !Number(o, "IO", options->io, &f, &code))
                return code;
            return WriteIgCommand(s, o, g, f, options->value, options->type);
        };
    });
}

}  // namespace oxqel::cli
