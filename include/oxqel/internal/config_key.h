// An open key of the default configuration store, with the typed reads and writes that the
// configuration functions share. The key is closed when the object goes.
#pragma once

#include <oxqel/strings.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "oxqel/internal/registry_store.h"

namespace oxqel {

// Strings are read into a buffer of this many characters, terminator included; a longer value
// counts as missing.
inline constexpr size_t kStringBufferChars = 260;

// Text of the caller's width (8-bit text in the locale's charset) as the store's UTF-8.
std::string ToStoreText(const CStringA& text);
std::string ToStoreText(const CStringW& text);

class ConfigKey {
public:
    ConfigKey() = default;
    ~ConfigKey() { Close(); }
    ConfigKey(const ConfigKey&) = delete;
    ConfigKey& operator=(const ConfigKey&) = delete;

    bool Open(std::string_view path, RegAccess access);
    // Opens for writing, creating the key and its parents.
    bool Create(std::string_view path);
    void Close();
    bool is_open() const { return store_ != nullptr; }

    // A number is read from a value of at most its width in bytes, whatever its type, and
    // taken as little-endian with the missing high bytes zero.
    bool ReadDword(std::string_view name, uint32_t* v);
    bool ReadQword(std::string_view name, uint64_t* v);
    // True only for a value stored as a 32-bit number.
    bool ReadTypedDword(std::string_view name, uint32_t* v);
    // Exactly size bytes; a value of another size counts as missing.
    bool ReadFixedBytes(std::string_view name, void* out, size_t size);
    // A string value of fewer than limit characters in the caller's width.
    template <typename Ch>
    bool ReadString(std::string_view name, CStringT<Ch>* out, size_t limit = kStringBufferChars);

    bool WriteDword(std::string_view name, uint32_t v);
    bool WriteBytes(std::string_view name, const void* bytes, size_t size);
    template <typename Ch>
    bool WriteString(std::string_view name, const CStringT<Ch>& text);

    bool Flush();

private:
    bool Get(std::string_view name, RegValue* value);
    bool Set(std::string_view name, const RegValue& value);
    // The bytes of a value of at most size bytes into buf, leaving the rest of buf as it was.
    bool ReadPadded(std::string_view name, uint8_t* buf, size_t size);

    std::shared_ptr<RegistryStore> store_;
    RegKey key_;
};

}  // namespace oxqel

// What the library's internal openers hand out as an OrxRegKey.
struct OrxRegKeyObject {
    oxqel::ConfigKey key;
};
