// Net id text: the parser of RovNetId_ and RovAddr_, and the text forms it reads back.
// Input: mode (bit 0: the rest is wide characters of 32 bits each, any value; otherwise 8-bit
// text converted as the library converts it), then the text.
// Properties: the parse agrees with the C library's wide scanf of the two patterns wherever that
// is defined (no number beyond the range of int); the absolute and the bracketed forms parse
// back to the id they were printed from; an address takes the same id; the order is total.
#include <oxqel/strings.h>
#include <oxqel/transport.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "fuzz/fuzz_support.h"

namespace {

RovNetId_ Parse(const std::wstring& text) {
    RovNetId_ id{};
    id = text.c_str();
    return id;
}

// More digits in a row than an int is sure to hold make the C conversion undefined.
bool NumbersFitInt(const std::wstring& text) {
    size_t run = 0;
    for (wchar_t c : text) {
        run = c >= L'0' && c <= L'9' ? run + 1 : 0;
        if (run > 9) return false;
    }
    return true;
}

RovNetId_ ScanfModel(const std::wstring& text) {
    RovNetId_ id{};
    int n[6] = {};
    if (std::swscanf(text.c_str(), L"%d.%d.%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3], &n[4],
                     &n[5]) == 6) {
        for (int i = 0; i < 6; ++i) id.octets[i] = static_cast<uint8_t>(n[i]);
    } else if (std::swscanf(text.c_str(), L"[%d.%d.%d.%d].%d.%d", &n[0], &n[1], &n[2], &n[3], &n[4],
                            &n[5]) == 6) {
        id.octets[4] = static_cast<uint8_t>(n[4]);
        id.octets[5] = static_cast<uint8_t>(n[5]);
    }
    return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    oxqel::fuzz::FuzzInput in(data, size);
    const uint8_t mode = in.U8();
    std::wstring text;
    if (mode & 1) {
        while (in.Remaining() >= 4) text.push_back(static_cast<wchar_t>(in.U32()));
    } else {
        const oxqel::fuzz::Bytes bytes = in.Rest();
        text = oxqel::ToWide(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // The parser reads a zero-terminated text: what follows a zero is not part of it.
    text.resize(std::wcslen(text.c_str()));

    const RovNetId_ id = Parse(text);
    if (NumbersFitInt(text)) FUZZ_CHECK(id == ScanfModel(text));

    FUZZ_CHECK(Parse(id.Id2String().GetString()) == id);
    const RovNetId_ ref{{192, 168, 7, 9, 3, 4}};
    // A relative id prints bracketed with the reference's prefix, which the parser drops again.
    FUZZ_CHECK(Parse(id.Id2String(ref).GetString()) == id);
    RovNetId_ absolute = id;
    if (id.IsRelative()) std::memcpy(absolute.octets, ref.octets, 4);
    FUZZ_CHECK(id.GetAbsolute(ref) == absolute);

    const RovAddr_ addr(CString(text.c_str()), 851);
    FUZZ_CHECK(addr.netId == id && addr.port == 851);

    FUZZ_CHECK((id < ref) + (id > ref) + (id == ref) == 1);
    return 0;
}
