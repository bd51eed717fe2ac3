// Helpers for the log tests: a reporter that keeps what it was asked to deliver, and byte views
// of messages.
#pragma once

#include <oxqel/log.h>

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <vector>

namespace oxqel::test {

// The bytes a sending class would send: header, arguments and the terminator.
inline std::vector<uint8_t> Wire(const CQelLogMessage& msg) {
    const auto* p = reinterpret_cast<const uint8_t*>(msg.GetQelLogHeader());
    return {p, p + msg.GetDataSize()};
}

// The argument bytes, without header and terminator.
inline std::vector<uint8_t> Args(const CQelLogMessage& msg) {
    std::vector<uint8_t> wire = Wire(msg);
    return {wire.begin() + sizeof(QelLogHeader), wire.end() - 1};
}

// Keeps a copy of every delivered message and answers with a chosen code.
class CapturingLog : public CQelLog {
public:
    using CQelLog::ParseFormatString;

    static uint32_t AddArgs(const char* types, CQelLogMessage& msg, uint32_t count, ...) {
        va_list args;
        va_start(args, count);
        uint32_t result = AddArgsToLogMsg(types, msg, args, count);
        va_end(args);
        return result;
    }

    std::optional<CQelLogMessage> last;
    int delivered = 0;
    uint32_t answer = 0;

protected:
    uint32_t QelLogMessage(CQelLogMessage& msg) override {
        last = msg;
        ++delivered;
        return answer;
    }
};

}  // namespace oxqel::test
