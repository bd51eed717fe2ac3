// The framework string classes: CStringA holds 8-bit text in the process locale's character
// set, CStringW holds wide text (wchar_t), and CString is the wide flavour. Values are ordinary
// C++ values: copyable, movable, not shared between threads without external locking.
#pragma once

#include <oxqel/export.h>

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace oxqel {

// Conversions between the 8-bit character set of the process locale and wide text. When the
// process runs in the plain "C" locale, 8-bit text is taken as UTF-8, the usual Linux charset.
// Bytes that do not decode are carried over one for one, so no text is lost.
OXQEL_API std::wstring ToWide(std::string_view text);
OXQEL_API std::string ToNarrow(std::wstring_view text);

// printf-style formatting into a string; returns false (and leaves out untouched) on a
// format error.
OXQEL_API bool FormatV(std::string& out, const char* format, va_list args);
OXQEL_API bool FormatV(std::wstring& out, const wchar_t* format, va_list args);

template <typename Ch>
class OXQEL_API CStringT {
public:
    using XCh = std::conditional_t<std::is_same_v<Ch, char>, wchar_t, char>;
    using StringType = std::basic_string<Ch>;

    CStringT() = default;
    CStringT(const Ch* text) : s_(text ? text : EmptyText()) {}
    CStringT(const Ch* text, int length) : s_(text ? StringType(text, length) : StringType()) {}
    CStringT(const XCh* text)
        : s_(Convert(text ? std::basic_string_view<XCh>(text) : std::basic_string_view<XCh>())) {}
    CStringT(const CStringT<XCh>& other)
        : s_(Convert(std::basic_string_view<XCh>(other.GetString(), other.GetLength()))) {}
    CStringT(Ch ch, int repeat) : s_(repeat > 0 ? repeat : 0, ch) {}
    explicit CStringT(std::basic_string_view<Ch> text) : s_(text) {}

    CStringT& operator=(const Ch* text) {
        s_ = text ? text : EmptyText();
        return *this;
    }
    CStringT& operator=(const XCh* text) { return *this = CStringT(text); }
    CStringT& operator=(const CStringT<XCh>& other) { return *this = CStringT(other); }

    const Ch* GetString() const { return s_.c_str(); }
    operator const Ch*() const { return s_.c_str(); }
    int GetLength() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    Ch GetAt(int index) const { return s_.at(static_cast<size_t>(index)); }
    void SetAt(int index, Ch ch) { s_.at(static_cast<size_t>(index)) = ch; }
    const StringType& str() const { return s_; }
    std::basic_string_view<Ch> view() const { return s_; }

    CStringT& operator+=(const CStringT& other) {
        s_ += other.s_;
        return *this;
    }
    CStringT& operator+=(const Ch* text) {
        if (text) s_ += text;
        return *this;
    }
    CStringT& operator+=(Ch ch) {
        s_ += ch;
        return *this;
    }
    friend CStringT operator+(CStringT a, const CStringT& b) { return a += b; }
    friend CStringT operator+(CStringT a, const Ch* b) { return a += b; }
    friend CStringT operator+(const Ch* a, const CStringT& b) { return CStringT(a) += b; }
    friend CStringT operator+(CStringT a, Ch b) { return a += b; }

    friend bool operator==(const CStringT& a, const CStringT& b) { return a.s_ == b.s_; }
    friend bool operator==(const CStringT& a, const Ch* b) { return a.s_ == (b ? b : EmptyText()); }
    friend bool operator<(const CStringT& a, const CStringT& b) { return a.s_ < b.s_; }

    int Compare(const Ch* other) const { return s_.compare(other ? other : EmptyText()); }
    int CompareNoCase(const Ch* other) const;

    // Replaces the text with the formatted result; on a format error the text stays unchanged.
    void Format(const Ch* format, ...) {
        va_list args;
        va_start(args, format);
        oxqel::FormatV(s_, format, args);
        va_end(args);
    }
    void FormatV(const Ch* format, va_list args) { oxqel::FormatV(s_, format, args); }
    void AppendFormat(const Ch* format, ...) {
        StringType extra;
        va_list args;
        va_start(args, format);
        bool ok = oxqel::FormatV(extra, format, args);
        va_end(args);
        if (ok) s_ += extra;
    }

    int Find(Ch ch, int start = 0) const { return Pos(s_.find(ch, Start(start))); }
    int Find(const Ch* sub, int start = 0) const {
        return sub ? Pos(s_.find(sub, Start(start))) : -1;
    }
    int ReverseFind(Ch ch) const { return Pos(s_.rfind(ch)); }
    CStringT Left(int count) const { return CStringT(s_.substr(0, Start(count))); }
    CStringT Right(int count) const {
        size_t n = Start(count);
        return CStringT(n >= s_.size() ? s_ : s_.substr(s_.size() - n));
    }
    CStringT Mid(int first) const {
        return CStringT(Start(first) >= s_.size() ? StringType() : s_.substr(Start(first)));
    }
    CStringT Mid(int first, int count) const {
        return CStringT(Start(first) >= s_.size() ? StringType()
                                                  : s_.substr(Start(first), Start(count)));
    }
    CStringT& MakeUpper();
    CStringT& MakeLower();
    CStringT& Trim() { return TrimLeft().TrimRight(); }
    CStringT& TrimLeft();
    CStringT& TrimRight();
    int Replace(const Ch* from, const Ch* to);

    // A writable buffer of at least minLength characters; ReleaseBuffer(-1) then takes the text
    // up to its first zero.
    Ch* GetBuffer(int minLength) {
        if (minLength > GetLength()) s_.resize(static_cast<size_t>(minLength));
        return s_.data();
    }
    void ReleaseBuffer(int newLength = -1) {
        if (newLength < 0) newLength = static_cast<int>(std::char_traits<Ch>::length(s_.c_str()));
        s_.resize(static_cast<size_t>(newLength));
    }

private:
    static const Ch* EmptyText() {
        static const Ch empty[1] = {0};
        return empty;
    }
    static size_t Start(int n) { return n < 0 ? 0 : static_cast<size_t>(n); }
    static int Pos(size_t p) { return p == StringType::npos ? -1 : static_cast<int>(p); }
    static StringType Convert(std::basic_string_view<XCh> text) {
        if constexpr (std::is_same_v<Ch, char>)
            return ToNarrow(text);
        else
            return ToWide(text);
    }

    StringType s_;
};

extern template class CStringT<char>;
extern template class CStringT<wchar_t>;

}  // namespace oxqel

using CStringA = oxqel::CStringT<char>;
using CStringW = oxqel::CStringT<wchar_t>;
using CString = CStringW;
