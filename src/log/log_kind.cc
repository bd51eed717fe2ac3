// Kinds of log messages by their flags.
#include "oxqel/internal/log_kind.h"

namespace oxqel {

LogKind LogKindOf(uint32_t flags) {
    if (flags & kLogFlagError) return LogKind::kError;
    if (flags & kLogFlagWarning) return LogKind::kWarning;
    return LogKind::kMessage;
}

const char* LogKindName(LogKind kind) {
    switch (kind) {
        case LogKind::kMessage:
            return "message";
        case LogKind::kWarning:
            return "warning";
        case LogKind::kError:
            return "error";
    }
    return "message";
}

std::optional<LogKind> LogKindFromName(std::string_view name) {
    for (LogKind kind : {LogKind::kMessage, LogKind::kWarning, LogKind::kError}) {
        if (name == LogKindName(kind)) return kind;
    }
    return std::nullopt;
}

}  // namespace oxqel
