// Checks of key paths, value names and values.
#include "oxqel/internal/registry_names.h"

namespace oxqel {

// Walks the text one character at a time: the lead byte gives the number of following bytes, and
// each of those adds six bits. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9. Empty text is valid.
bool IsUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80             ? 0
                    : (c & 0xE0) == 0xC0 ? 1
                    : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3
                                         : -1;
        // Refuses a character cut off by the end of the text before its bytes are read. The
        // subtraction cannot wrap, because i is below the size here.
        if (extra < 0 || static_cast<size_t>(extra) > text.size() - i - 1) return false;
        uint32_t cp = extra == 0   ? c
                      : extra == 1 ? (c & 0x1F)
                      : extra == 2 ? (c & 0x0F)
                                   : (c & 0x07);
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // Refuses characters written longer than needed, surrogates and numbers past the Unicode
        // range. C0 80 decodes to 0, below the two-byte minimum of 0x80, so a zero cannot slip
        // past the callers' search for a zero byte.
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

// The parts are views into path, so they are good only as long as the caller's text is. After a
// failure, parts may hold the names accepted so far.
RegStatus SplitKeyPath(std::string_view path, std::vector<std::string_view>* parts) {
    parts->clear();
    // A lone backslash keeps its character and fails below as an empty name; otherwise it would
    // pass for the root.
    if (path.size() > 1 && path.back() == '\\')
        path.remove_suffix(1);  // one trailing separator is allowed
    // The empty path is the root: success with no parts.
    if (path.empty()) return RegStatus::Ok();
    if (!IsUtf8(path) || path.find('\0') != std::string_view::npos) {
        return {RegCode::kInvalidArgument, "key path is not valid text"};
    }
    size_t start = 0;
    for (;;) {
        size_t end = path.find('\\', start);
        std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty())
            return {RegCode::kInvalidArgument, "empty key name in path: " + std::string(path)};
        if (part.size() > kMaxKeyNameLength)
            return {RegCode::kInvalidArgument, "key name too long in path: " + std::string(path)};
        // Tested before the push, so exactly kMaxKeyDepth names are accepted and the next one is
        // refused.
        if (parts->size() == kMaxKeyDepth) {
            return {RegCode::kInvalidArgument,
                    "key path deeper than " + std::to_string(kMaxKeyDepth) +
                        " levels: " + std::string(path.substr(0, 80)) + "..."};
        }
        parts->push_back(part);
        if (end == std::string_view::npos) return RegStatus::Ok();
        start = end + 1;
    }
}

// Holds a single name to the rules SplitKeyPath applies to each part. Lengths are counted in
// bytes, not characters.
RegStatus CheckKeyName(std::string_view name) {
    if (name.empty()) return {RegCode::kInvalidArgument, "empty key name"};
    if (name.size() > kMaxKeyNameLength) return {RegCode::kInvalidArgument, "key name too long"};
    if (name.find('\\') != std::string_view::npos) {
        return {RegCode::kInvalidArgument, "a key name holds no backslash"};
    }
    if (!IsUtf8(name) || name.find('\0') != std::string_view::npos) {
        return {RegCode::kInvalidArgument, "key name is not valid text"};
    }
    return RegStatus::Ok();
}

// Unlike a key name, a value name may be empty and may contain backslashes.
RegStatus CheckValueName(std::string_view name) {
    if (name.size() > kMaxValueNameLength)
        return {RegCode::kInvalidArgument, "value name too long"};
    if (!IsUtf8(name) || name.find('\0') != std::string_view::npos) {
        return {RegCode::kInvalidArgument, "value name is not valid text"};
    }
    return RegStatus::Ok();
}

RegStatus CheckValue(const RegValue& value) {
    switch (value.type) {
        case RegType::kDword:
            if (value.data.size() != 4)
                return {RegCode::kInvalidArgument, "a 32-bit value has four bytes"};
            return RegStatus::Ok();
        case RegType::kString:
            if (!IsUtf8(value.data) || value.data.find('\0') != std::string::npos) {
                return {RegCode::kInvalidArgument, "string value is not valid text"};
            }
            return RegStatus::Ok();
        case RegType::kBinary:
            return RegStatus::Ok();
    }
    // Reached when type holds a number that is none of the enumerators, for instance after a cast.
    return {RegCode::kInvalidArgument, "unknown value type"};
}

}  // namespace oxqel
