/*
 * Measures a process from outside through /proc and asks a running router for its counters over a
 * control connection. FiguresOf reports no error: a figure whose /proc entry cannot be read keeps
 * its initial value. RouterControl must be opened before its other calls, which all go through the
 * same driver object and return 0 or an error code.
 */
#include "soak_figures.h"

#include <dirent.h>
#include <oxqel/byte_order.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "oxqel/internal/router_wire.h"

namespace oxqel::soak {

ProcessFigures FiguresOf(int pid) {
    ProcessFigures f;
    const std::string base = "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid));
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);) {
        // The number starts after the six characters of the key; stoull skips the blanks and stops
        // before the unit.
        if (line.rfind("VmRSS:", 0) == 0) f.residentKiB = std::stoull(line.substr(6));
    }
    if (DIR* dir = opendir((base + "/fd").c_str())) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') ++f.descriptors;
        }
        closedir(dir);
        if (pid == 0 && f.descriptors > 0) --f.descriptors;  // the listing's own
    }
    std::ifstream stat(base + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name in parentheses may itself hold blanks or parentheses, so the fields are
    // counted from the last one.
    const size_t close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string skip;
        // Skips fields 3 to 13, which leaves utime and stime, fields 14 and 15, next.
        for (int i = 3; i < 14; ++i) fields >> skip;  // state ... cmajflt
        uint64_t utime = 0, stime = 0;
        fields >> utime >> stime;
        // Clock ticks to milliseconds: 250 ticks at 100 per second are 2500.
        f.cpuMs = (utime + stime) * 1000 / static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    }
    return f;
}

uint32_t RouterControl::Open() { return drv_.OpenRouter(0); }

uint32_t RouterControl::Switch(uint32_t code) {
    uint8_t out[4];
    uint32_t done = 0;
    return drv_.IoControl(static_cast<int>(code), nullptr, 0, out, sizeof out, &done, nullptr);
}

uint32_t RouterControl::Stop() { return Switch(wire::kIoCtlStop); }
uint32_t RouterControl::Start() { return Switch(wire::kIoCtlStart); }

uint32_t RouterControl::State(RouterState* state) {
    uint8_t out[wire::kCtlStateSize];
    uint32_t done = 0;
    if (const uint32_t error = drv_.IoControl(static_cast<int>(wire::kIoCtlState), nullptr, 0, out,
                                              sizeof out, &done, nullptr)) {
        return error;
    }
    // A short answer is refused before any field of state is changed.
    if (done < sizeof out) return EPROTO;
    state->started = le::Load32(out) != 0;
    state->ports = le::Load32(out + 12);
    state->lostForMemory = le::Load32(out + 32);
    state->refusedFull = le::Load32(out + 36);
    state->answersDropped = le::Load32(out + 56);
    state->connectionsRefused = le::Load32(out + 60);
    return 0;
}

}  // namespace oxqel::soak
