// RovNetId_: parsing and printing of the text forms, the relative-id operations and the order.
#include <oxqel/transport.h>

#include <array>
#include <cstring>
#include <cwctype>
#include <string>

namespace {

using Numbers = std::array<uint8_t, 6>;

// One %d field of the C library's wide scanf: white space (iswspace) is skipped, then an
// optional sign and at least one decimal digit are read. Only the low 8 bits are kept, and they
// are those of the number as written however many digits it has: the C conversion is undefined
// once the number leaves the range of int, this one is not.
bool ScanNumber(const wchar_t*& p, uint8_t& low8) {
    while (*p != L'\0' && std::iswspace(static_cast<wint_t>(*p))) ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') {
        negative = *p == L'-';
        ++p;
    }
    if (*p < L'0' || *p > L'9') return false;
    unsigned value = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p)
        value = (value * 10 + static_cast<unsigned>(*p - L'0')) & 0xFFu;
    low8 = static_cast<uint8_t>(negative ? 0x100u - value : value);
    return true;
}

// Matches text against a pattern of literal characters and %d fields and returns how many
// numbers were read before the first mismatch; literals match one character exactly, and
// whatever follows the pattern is ignored.
int Scan(const wchar_t* text, const wchar_t* pattern, Numbers& numbers) {
    int count = 0;
    for (const wchar_t* f = pattern; *f != L'\0'; ++f) {
        if (f[0] == L'%' && f[1] == L'd') {
            if (count == static_cast<int>(numbers.size()) || !ScanNumber(text, numbers[count]))
                break;
            ++count;
            ++f;
        } else if (*text == *f) {
            ++text;
        } else {
            break;
        }
    }
    return count;
}

RovNetId_ Parse(const wchar_t* text) {
    RovNetId_ id{};
    if (text == nullptr || *text == L'\0') return id;
    Numbers n{};
    if (Scan(text, L"%d.%d.%d.%d.%d.%d", n) == 6) {
        std::memcpy(id.octets, n.data(), n.size());
        return id;
    }
    n = {};
    if (Scan(text, L"[%d.%d.%d.%d].%d.%d", n) == 6) {
        id.octets[4] = n[4];
        id.octets[5] = n[5];
    }
    return id;
}

CString Format(const uint8_t (&prefix)[6], const uint8_t (&own)[6], bool bracketed) {
    std::wstring s;
    if (bracketed) s += L'[';
    for (int i = 0; i < 4; ++i) {
        if (i > 0) s += L'.';
        s += std::to_wstring(prefix[i]);
    }
    if (bracketed) s += L']';
    for (int i = 4; i < 6; ++i) {
        s += L'.';
        s += std::to_wstring(own[i]);
    }
    return CString(std::wstring_view(s));
}

bool SamePrefix(const RovNetId_& a, const RovNetId_& b) {
    return std::memcmp(a.octets, b.octets, 4) == 0;
}

}  // namespace

RovNetId_& RovNetId_::operator=(const CString& text) { return *this = text.GetString(); }

RovNetId_& RovNetId_::operator=(const wchar_t* text) {
    *this = Parse(text);
    return *this;
}

bool RovNetId_::operator==(const RovNetId_& other) const {
    return std::memcmp(octets, other.octets, sizeof octets) == 0;
}
bool RovNetId_::operator!=(const RovNetId_& other) const { return !(*this == other); }
// memcmp compares as unsigned char, octet 0 first: exactly the lexicographic order.
bool RovNetId_::operator<(const RovNetId_& other) const {
    return std::memcmp(octets, other.octets, sizeof octets) < 0;
}
bool RovNetId_::operator>(const RovNetId_& other) const { return other < *this; }

uint32_t RovNetId_::operator%(int n) const { return octets[2] % static_cast<uint32_t>(n); }

void RovNetId_::Clear() { std::memset(octets, 0, sizeof octets); }

int RovNetId_::IsValid() const { return octets[4] != 0 && octets[5] != 0 ? 1 : 0; }

int RovNetId_::IsRelative() const {
    static constexpr uint8_t kZero[4] = {};
    return IsValid() && std::memcmp(octets, kZero, 4) == 0 ? 1 : 0;
}

void RovNetId_::SetRelative() { std::memset(octets, 0, 4); }

int RovNetId_::SetRelative(const RovNetId_& ref) {
    if (!SamePrefix(*this, ref)) return 0;
    SetRelative();
    return 1;
}

void RovNetId_::ClearRelative(const RovNetId_& ref) {
    if (IsRelative()) std::memcpy(octets, ref.octets, 4);
}

RovNetId_ RovNetId_::GetAbsolute(const RovNetId_& ref) const {
    RovNetId_ copy = *this;
    copy.ClearRelative(ref);
    return copy;
}

CString RovNetId_::Id2String() const { return Format(octets, octets, false); }

void RovNetId_::Id2String(CString& out) const { out = Id2String(); }

CString RovNetId_::Id2String(const RovNetId_& ref) const {
    return IsRelative() ? Format(ref.octets, octets, true) : Id2String();
}
