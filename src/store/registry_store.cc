// Values, results and the process's default configuration store.
#include "oxqel/internal/registry_store.h"

#include <oxqel/byte_order.h>

#include <mutex>

#include "oxqel/internal/sqlite_registry_store.h"

namespace oxqel {

std::string RegStatus::ToString() const {
    // A message given with the status wins; the texts below serve statuses that carry only a code.
    if (!message_.empty()) return message_;
    switch (code_) {
        case RegCode::kOk:
            return "ok";
        case RegCode::kNotFound:
            return "not found";
        case RegCode::kAccessDenied:
            return "access denied";
        case RegCode::kHasSubkeys:
            return "the key has subkeys";
        case RegCode::kInvalidArgument:
            return "invalid argument";
        case RegCode::kBusy:
            return "the configuration store is busy";
        case RegCode::kNotAStore:
            return "not a configuration store";
        case RegCode::kCorrupt:
            return "the configuration store is damaged";
        case RegCode::kIoError:
            return "input/output error";
    }
    return "unknown error";
}

RegValue RegValue::Dword(uint32_t v) {
    // Sized to four bytes first, because Store32 writes straight into the string's buffer.
    RegValue value{RegType::kDword, std::string(4, '\0')};
    le::Store32(reinterpret_cast<uint8_t*>(value.data.data()), v);
    return value;
}

RegValue RegValue::String(std::string_view utf8) {
    return RegValue{RegType::kString, std::string(utf8)};
}

RegValue RegValue::Binary(const void* bytes, size_t size) {
    return RegValue{RegType::kBinary, std::string(static_cast<const char*>(bytes), size)};
}

// Adds the terminating zero that data itself never carries for a string: "ab" gives three bytes.
// CheckValue refuses a zero inside a string, so for a checked value this one is the only zero.
std::string RegValue::Bytes() const {
    if (type != RegType::kString) return data;
    std::string bytes = data;
    bytes.push_back('\0');
    return bytes;
}

namespace {

// mu guards the other three fields. opened_path is the path opened was made for and must change
// together with it.
struct DefaultStoreState {
    std::mutex mu;
    std::shared_ptr<RegistryStore> injected;
    std::shared_ptr<RegistryStore> opened;
    std::string opened_path;
};

DefaultStoreState& State() {
    static DefaultStoreState* state = new DefaultStoreState;  // outlives every static destructor
    return *state;
}

}  // namespace

std::shared_ptr<RegistryStore> DefaultRegistryStore() {
    std::string path = RegistryFilePath();
    DefaultStoreState& state = State();
    std::lock_guard<std::mutex> lock(state.mu);
    if (state.injected) return state.injected;
    // The path is worked out anew at each call, so a changed OX_REGISTRY_FILE leads to a new
    // store. Callers still holding the former one keep it alive through their shared pointer.
    if (!state.opened || state.opened_path != path) {
        state.opened = std::make_shared<SqliteRegistryStore>(path);
        state.opened_path = path;
    }
    return state.opened;
}

std::shared_ptr<RegistryStore> SetDefaultRegistryStore(std::shared_ptr<RegistryStore> store) {
    DefaultStoreState& state = State();
    std::lock_guard<std::mutex> lock(state.mu);
    // After the swap, store holds the previously injected one, which goes back to the caller.
    // Passing null makes DefaultRegistryStore use the file again.
    std::swap(state.injected, store);
    return store;
}

}  // namespace oxqel
