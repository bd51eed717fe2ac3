// The receiving side of a log message: CQelLogString formatting a received format text with
// received argument bytes, and the time stamp's text.
// Input: the format text up to its first zero, then the argument bytes; the first 8 bytes of the
// arguments are also taken as a time stamp.
// Properties: the sized Format reads only the bytes given and answers 0, 0x70B, 0x70A or 0x705;
// on failure the text stays as it was; on success the unsized form, which trusts the bytes to
// hold every argument, gives the same text; any time stamp has a text.
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/log_string.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* zero = std::find(data, data + size, 0);
    const std::string format(data, zero);
    const uint8_t* argsAt = zero == data + size ? zero : zero + 1;
    const auto argsSize = static_cast<size_t>(data + size - argsAt);
    const std::unique_ptr<uint8_t[]> block = oxqel::fuzz::ExactCopy(argsAt, argsSize);
    const char* args = reinterpret_cast<const char*>(block.get());

    CQelLogString sized;
    static_cast<CStringA&>(sized) = "before";
    const uint32_t r = sized.Format(format.c_str(), args, static_cast<uint32_t>(argsSize));
    FUZZ_CHECK(r == 0 || r == oxqel::kQelErrInvalidParamValues || r == oxqel::kQelErrNoMemory ||
               r == oxqel::kQelErrInvalidSize);
    if (r != 0) {
        FUZZ_CHECK(sized == CStringA("before"));
    } else {
        CQelLogString unsized;
        unsized.Format(format.c_str(), const_cast<char*>(args));
        FUZZ_CHECK(unsized == sized);
    }

    if (argsSize >= 8) {
        CQelLogString time;
        time.TimeToString(static_cast<int64_t>(oxqel::le::Load64(argsAt)));
        FUZZ_CHECK(time.GetLength() > 0);
    }
    return 0;
}
