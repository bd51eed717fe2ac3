// Character-set conversions and the out-of-line parts of the framework strings.
#include <langinfo.h>
#include <oxqel/strings.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "platform/utf8.h"

namespace oxqel {
namespace {

// A plain C locale reports an ASCII codeset. Counting it as UTF-8 lets ToWide and ToNarrow keep
// non-ASCII text that the C library's conversion would refuse in that locale.
bool LocaleIsUtf8OrPlainC() {
    const char* codeset = nl_langinfo(CODESET);
    if (!codeset) return true;
    return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
           std::strcmp(codeset, "ASCII") == 0;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80             ? 0
                    : (c & 0xE0) == 0xC0 ? 1
                    : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3
                                         : -1;
        uint32_t cp = extra == 0   ? c
                      : extra == 1 ? (c & 0x1F)
                      : extra == 2 ? (c & 0x0F)
                                   : (c & 0x07);
        bool ok = extra >= 0 && static_cast<size_t>(extra) < text.size() - i;
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (ok && extra > 0 &&
            (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.push_back(static_cast<wchar_t>(cp));
            i += static_cast<size_t>(extra) + 1;
        } else {
            out.push_back(static_cast<wchar_t>(c));  // carry the undecodable byte over
            ++i;
        }
    }
    return out;
}

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        uint32_t cp = static_cast<uint32_t>(wc);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = '?';
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Split into 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::wstring ToWide(std::string_view text) {
    if (LocaleIsUtf8OrPlainC()) return Utf8ToWide(text);
    std::wstring out;
    std::mbstate_t state{};
    size_t i = 0;
    while (i < text.size()) {
        wchar_t wc = 0;
        size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
        // An invalid sequence (-1) and a cut-off one (-2) both give up a single byte. The state is
        // reset because it is then unspecified or holds half a character, which would spoil the
        // next call.
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
            state = {};
            ++i;
        } else {
            out.push_back(wc);
            // mbrtowc returns 0 for a NUL character; stepping by 1 keeps embedded NULs and stops
            // the loop from standing still.
            i += n == 0 ? 1 : n;
        }
    }
    return out;
}

std::string ToNarrow(std::wstring_view text) {
    if (LocaleIsUtf8OrPlainC()) return WideToUtf8(text);
    std::string out;
    std::mbstate_t state{};
    char buf[MB_LEN_MAX];
    for (wchar_t wc : text) {
        size_t n = std::wcrtomb(buf, wc, &state);
        // The locale's codeset cannot express this character. The shift state is unspecified after
        // the error, so it starts anew.
        if (n == static_cast<size_t>(-1)) {
            out.push_back('?');
            state = {};
        } else {
            out.append(buf, n);
        }
    }
    return out;
}

bool FormatV(std::string& out, const char* format, va_list args) {
    if (!format) return false;
    // vsnprintf uses up its va_list, so the measuring pass gets a copy. The writing pass takes
    // args itself, which the caller must not read again.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return false;
    // Built apart from out, so an argument may point into out's old text.
    std::string result(static_cast<size_t>(n), '\0');
    std::vsnprintf(result.data(), result.size() + 1, format, args);
    out = std::move(result);
    return true;
}

bool FormatV(std::wstring& out, const wchar_t* format, va_list args) {
    if (!format) return false;
    // vswprintf cannot measure, so grow the buffer until the text fits.
    std::vector<wchar_t> buf(256);
    // Each try needs a fresh copy of args. The sizes run 256, 1024, 4096 and so on up to 2^24
    // characters. An encoding error is negative too, so it goes through all of them before false
    // is returned.
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        int n = std::vswprintf(buf.data(), buf.size(), format, copy);
        va_end(copy);
        if (n >= 0) {
            out.assign(buf.data(), static_cast<size_t>(n));
            return true;
        }
        if (buf.size() >= (1u << 24)) return false;
        buf.resize(buf.size() * 4);
    }
}

namespace {
template <typename Ch>
Ch Upper(Ch c) {
    if constexpr (std::is_same_v<Ch, char>)
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    else
        return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}
template <typename Ch>
Ch Lower(Ch c) {
    if constexpr (std::is_same_v<Ch, char>)
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else
        return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}
template <typename Ch>
bool IsSpace(Ch c) {
    if constexpr (std::is_same_v<Ch, char>)
        return std::isspace(static_cast<unsigned char>(c));
    else
        return std::iswspace(static_cast<wint_t>(c));
}
}  // namespace

template <typename Ch>
int CStringT<Ch>::CompareNoCase(const Ch* other) const {
    // A null argument compares like an empty string.
    if (!other) other = EmptyText();
    size_t i = 0;
    for (;; ++i) {
        // Past the end the character counts as 0, so a shorter string sorts first: "ab" against
        // "ABC" compares 0 with 'c' and gives -1.
        Ch a = i < s_.size() ? Lower(s_[i]) : Ch(0);
        Ch b = Lower(other[i]);
        if (a != b) return a < b ? -1 : 1;
        if (a == 0 && (i >= s_.size())) return 0;
    }
}

template <typename Ch>
CStringT<Ch>& CStringT<Ch>::MakeUpper() {
    for (Ch& c : s_) c = Upper(c);
    return *this;
}

template <typename Ch>
CStringT<Ch>& CStringT<Ch>::MakeLower() {
    for (Ch& c : s_) c = Lower(c);
    return *this;
}

template <typename Ch>
CStringT<Ch>& CStringT<Ch>::TrimLeft() {
    size_t i = 0;
    while (i < s_.size() && IsSpace(s_[i])) ++i;
    s_.erase(0, i);
    return *this;
}

template <typename Ch>
CStringT<Ch>& CStringT<Ch>::TrimRight() {
    while (!s_.empty() && IsSpace(s_.back())) s_.pop_back();
    return *this;
}

template <typename Ch>
int CStringT<Ch>::Replace(const Ch* from, const Ch* to) {
    // An empty pattern would match at every position, so it is refused.
    if (!from || !*from) return 0;
    // Copies, because from and to may point into the text that the loop changes.
    StringType f(from), t(to ? to : EmptyText());
    int count = 0;
    // The search resumes behind the inserted text, so a replacement that contains the pattern is
    // not replaced again: "aaa" with "a" to "aa" gives six letters and a count of 3.
    for (size_t pos = s_.find(f); pos != StringType::npos; pos = s_.find(f, pos + t.size())) {
        s_.replace(pos, f.size(), t);
        ++count;
    }
    return count;
}

// The member bodies are in this source file, so other sources link against these two
// instantiations; a further character type needs its own line.
template class CStringT<char>;
template class CStringT<wchar_t>;

}  // namespace oxqel
