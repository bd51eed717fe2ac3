// CQelLogString: formatting with encoded arguments, module strings and local time stamps.
#include <errno.h>
#include <oxqel/error_codes.h>
#include <oxqel/log_string.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "log/log_string_render.h"
#include "oxqel/internal/local_time.h"
#include "oxqel/internal/log_string_args.h"
#include "oxqel/internal/oem_text.h"
#include "oxqel/internal/resource_strings.h"

using namespace oxqel;

namespace {

constexpr size_t kLoadedTextMax = 255;
constexpr size_t kArgsUnbounded = SIZE_MAX;

// Texts written one after the other into a text area of fixed size.
class TextArea {
public:
    explicit TextArea(char* area) : area_(area) {}
    // A copy of text with its zero, or null when the area has no room for it.
    const char* Put(std::string_view text) {
        if (!area_ || text.size() >= CQelLogString::kTextAreaSize - used_) return nullptr;
        char* at = area_ + used_;
        std::memcpy(at, text.data(), text.size());
        at[text.size()] = '\0';
        used_ += text.size() + 1;
        return at;
    }

private:
    char* area_;
    size_t used_ = 0;
};

// A blob's text: a 4-byte value as eight hexadecimal digits, an 8-byte one as sixteen; the
// capitals for Q. Any other length has the empty text.
std::string BlobText(char entry, std::string_view bytes) {
    char text[17] = "";
    const bool upper = entry == 'Q';
    if (bytes.size() == 4) {
        std::snprintf(text, sizeof text, upper ? "%08" PRIX32 : "%08" PRIx32,
                      le::Load32(bytes.data()));
    } else if (bytes.size() == 8) {
        std::snprintf(text, sizeof text, upper ? "%016" PRIX64 : "%016" PRIx64,
                      le::Load64(bytes.data()));
    }
    return text;
}

}  // namespace

CQelLogString::~CQelLogString() = default;

uint32_t CQelLogString::AddArgs(const char* types, CQelLogMessage& list, const char* args,
                                size_t size, uint32_t count, char* textArea) {
    if (count > kLogArgTypesMax || (count > 0 && (!types || !args)))
        return kQelErrInvalidParamValues;
    TextArea texts(textArea);
    return DecodeLogArgs(types, count, args, size, [&](const LogArgValue& v) -> uint32_t {
        bool added = false;
        switch (v.kind) {
            case LogArgValue::Kind::kInt32:
                added = list.Add(static_cast<int>(v.int32));
                break;
            case LogArgValue::Kind::kDouble:
                added = list.Add(v.real);
                break;
            case LogArgValue::Kind::kInt64:
                added = list.Add(static_cast<long long>(v.int64));
                break;
            case LogArgValue::Kind::kString:
                if (v.entry == 'a') {
                    const char* converted = texts.Put(OemToAnsi(v.bytes));
                    added = converted && list.Add(static_cast<const void*>(converted));
                } else {
                    added = list.Add(static_cast<const void*>(v.bytes.data()));
                }
                break;
            case LogArgValue::Kind::kBlob: {
                const char* text = texts.Put(BlobText(v.entry, v.bytes));
                added = text && list.Add(static_cast<const void*>(text));
                break;
            }
        }
        return added ? kErrNoError : kQelErrNoMemory;
    });
}

uint32_t CQelLogString::AddArgsWithConvert(const char* types, CQelLogMessage& list, char* args,
                                           uint32_t count, char* textArea) {
    return AddArgs(types, list, args, kArgsUnbounded, count, textArea);
}

uint32_t CQelLogString::AddArgsWithConvert(const char* types, CQelLogMessage& list,
                                           const char* args, uint32_t size, uint32_t count,
                                           char* textArea) {
    return AddArgs(types, list, args, size, count, textArea);
}

uint32_t CQelLogString::FormatWithin(const char* format, const char* args, size_t size) {
    if (!format) return kQelErrInvalidParamValues;
    const size_t length = strnlen(format, kLogFormatTextMax);
    if (length >= kLogFormatTextMax) return kQelErrInvalidParamValues;
    // The parser rewrites %a in place: it works on a copy, the caller's text stays as it is.
    char copy[kLogFormatTextMax];
    std::memcpy(copy, format, length);
    copy[length] = '\0';
    char types[kLogArgTypesMax];
    uint32_t count = 0;
    if (uint32_t err = ParseFormatString(copy, static_cast<unsigned int>(length), types, count))
        return err;
    CQelLogMessage list;
    char textArea[kTextAreaSize];
    if (uint32_t err = AddArgs(types, list, args, size, count, textArea)) return err;
    CStringA::operator=(CStringA(
        RenderLogFormat(std::string_view(copy, length), types, count, list.GetDataAddr())));
    return kErrNoError;
}

void CQelLogString::Format(const char* format, char* args) {
    (void)FormatWithin(format, args, kArgsUnbounded);
}

uint32_t CQelLogString::Format(const char* format, const char* args, uint32_t size) {
    return FormatWithin(format, args, size);
}

uint32_t CQelLogString::LoadStringA(const char* module, const QelLogHeader& header) {
    if (!module) return EINVAL;
    ModuleStringTable table;
    if (uint32_t err = table.OpenOrSearch(module)) return err;
    uint32_t id;
    std::memcpy(&id, &header.messageId, sizeof id);
    std::string text;
    if (auto found = table.Find(id, UserUiLanguage())) {
        text = found->substr(0, kLoadedTextMax);
    } else {
        char missing[kLoadedTextMax + 1];
        std::snprintf(missing, sizeof missing, "Resource ID %d not found in module %s!",
                      static_cast<int>(id), module);
        text = missing;
    }
    CStringA::operator+=(CStringA(std::string_view(text)));
    return kErrNoError;
}

void CQelLogString::TimeToString(int64_t time) {
    LocalDateTime local;
    char text[2 * 81 + 16];
    if (ToLocalDateTime(time, local)) {
        std::snprintf(text, sizeof text, "%s %s %03d ms", local.date.c_str(), local.time.c_str(),
                      local.milliseconds);
    } else {
        std::snprintf(text, sizeof text, "%" PRId64, time);
    }
    CStringA::operator=(text);
}
