// Typed reads and writes of configuration values.
#include "oxqel/internal/config_key.h"

#include <oxqel/byte_order.h>

#include <cstring>

#include "platform/utf8.h"

namespace oxqel {

// Narrow text goes through wide text to UTF-8, so both string kinds are stored in the same form
// and a value written as one can be read as the other.
std::string ToStoreText(const CStringA& text) { return WideToUtf8(ToWide(text.view())); }
std::string ToStoreText(const CStringW& text) { return WideToUtf8(text.view()); }

namespace {

// The way back from ToStoreText, with the character type chosen at compile time.
template <typename Ch>
CStringT<Ch> FromStoreText(std::string_view utf8) {
    if constexpr (std::is_same_v<Ch, char>)
        return CStringA(std::string_view(ToNarrow(Utf8ToWide(utf8))));
    else
        return CStringW(std::wstring_view(Utf8ToWide(utf8)));
}

}  // namespace

// The old key is closed first, so after a failed open the object is closed rather than still on
// the earlier key. store_ is set only on success; a non-null store_ therefore means key_ is open.
bool ConfigKey::Open(std::string_view path, RegAccess access) {
    Close();
    std::shared_ptr<RegistryStore> store = DefaultRegistryStore();
    RegKey key;
    if (!store->OpenKey(path, access, &key).ok()) return false;
    store_ = std::move(store);
    key_ = key;
    return true;
}

bool ConfigKey::Create(std::string_view path) {
    Close();
    std::shared_ptr<RegistryStore> store = DefaultRegistryStore();
    RegKey key;
    if (!store->CreateKey(path, &key).ok()) return false;
    store_ = std::move(store);
    key_ = key;
    return true;
}

// May be called repeatedly; without an open key it does nothing.
void ConfigKey::Close() {
    if (!store_) return;
    store_->CloseKey(key_);
    store_.reset();
}

// Without an open key this returns false and leaves the value alone.
bool ConfigKey::Get(std::string_view name, RegValue* value) {
    return store_ && store_->GetValue(key_, name, value).ok();
}

bool ConfigKey::Set(std::string_view name, const RegValue& value) {
    return store_ && store_->SetValue(key_, name, value).ok();
}

// Copies only the bytes that exist, so callers must zero the buffer first. The stored bytes 34 12
// read through ReadDword give 0x1234, while five bytes are refused. The value's type is not looked
// at.
bool ConfigKey::ReadPadded(std::string_view name, uint8_t* buf, size_t size) {
    RegValue value;
    if (!Get(name, &value)) return false;
    std::string bytes = value.Bytes();
    if (bytes.size() > size) return false;
    std::memcpy(buf, bytes.data(), bytes.size());
    return true;
}

bool ConfigKey::ReadQword(std::string_view name, uint64_t* v) {
    uint8_t buf[8] = {};
    if (!ReadPadded(name, buf, sizeof buf)) return false;
    *v = le::Load64(buf);
    return true;
}

bool ConfigKey::ReadDword(std::string_view name, uint32_t* v) {
    uint8_t buf[4] = {};
    if (!ReadPadded(name, buf, sizeof buf)) return false;
    *v = le::Load32(buf);
    return true;
}

// Unlike ReadDword, this insists on the type: four bytes stored as binary are refused.
bool ConfigKey::ReadTypedDword(std::string_view name, uint32_t* v) {
    RegValue value;
    if (!Get(name, &value) || value.type != RegType::kDword) return false;
    *v = le::Load32(value.data.data());
    return true;
}

// Accepts neither shorter nor longer values, and out is untouched on failure.
bool ConfigKey::ReadFixedBytes(std::string_view name, void* out, size_t size) {
    RegValue value;
    if (!Get(name, &value)) return false;
    std::string bytes = value.Bytes();
    if (bytes.size() != size) return false;
    std::memcpy(out, bytes.data(), size);
    return true;
}

// The limit includes a terminator and counts characters after conversion, not stored bytes: a
// limit of 16 admits 15 characters. On failure out keeps its old text.
template <typename Ch>
bool ConfigKey::ReadString(std::string_view name, CStringT<Ch>* out, size_t limit) {
    RegValue value;
    if (!Get(name, &value) || value.type != RegType::kString) return false;
    CStringT<Ch> text = FromStoreText<Ch>(value.data);
    if (static_cast<size_t>(text.GetLength()) + 1 > limit) return false;
    *out = std::move(text);
    return true;
}

bool ConfigKey::WriteDword(std::string_view name, uint32_t v) {
    return Set(name, RegValue::Dword(v));
}

bool ConfigKey::WriteBytes(std::string_view name, const void* bytes, size_t size) {
    return Set(name, RegValue::Binary(bytes, size));
}

template <typename Ch>
bool ConfigKey::WriteString(std::string_view name, const CStringT<Ch>& text) {
    return Set(name, RegValue::String(ToStoreText(text)));
}

bool ConfigKey::Flush() { return store_ && store_->Flush(key_).ok(); }

// The template bodies live in this source file, so other files can link only against the character
// types instantiated here.
template bool ConfigKey::ReadString<char>(std::string_view, CStringA*, size_t);
template bool ConfigKey::ReadString<wchar_t>(std::string_view, CStringW*, size_t);
template bool ConfigKey::WriteString<char>(std::string_view, const CStringA&);
template bool ConfigKey::WriteString<wchar_t>(std::string_view, const CStringW&);

}  // namespace oxqel
