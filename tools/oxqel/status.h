// The outcome of a step of a command: success, a result code, or a fault found on this side (an
// answer that does not add up) described in words.
#pragma once

#include "output.h"

#include <cstdint>
#include <string>

namespace oxqel::tool {

struct Status {
    uint32_t code = 0;
    std::string why;  // set for faults without a code

    static Status Code(uint32_t code) { return {code, {}}; }
    static Status Fault(std::string why) { return {0, std::move(why)}; }
    bool ok() const { return code == 0 && why.empty(); }
};

// Reports a failed step as "<what>: <text>"; returns the exit code.
inline int Report(const Output& out, const std::string& what, const Status& s) {
    return s.why.empty() ? out.Fail(what, s.code) : out.Fail(what, s.why);
}

}  // namespace oxqel::tool
