// Component objects: reference-counted objects that hand out interfaces by identifier. A
// library hands one out through an entry point; the caller asks it for the interface it wants
// and releases it when done.
#pragma once

#include <cstdint>
#include <cstring>

namespace oxqel {

struct ComponentId {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    bool operator==(const ComponentId& other) const {
        return std::memcmp(this, &other, sizeof(ComponentId)) == 0;
    }
};

// Result values of component calls: non-negative is success.
inline constexpr int32_t kComponentOk = 0;
inline constexpr int32_t kComponentNoInterface = static_cast<int32_t>(0x80004002);
inline constexpr int32_t kComponentPointer = static_cast<int32_t>(0x80004003);
inline constexpr int32_t kComponentFail = static_cast<int32_t>(0x80004005);

inline constexpr ComponentId kUnknownId = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IComponent {
public:
    // Hands out the interface named by id with one reference added, or kComponentNoInterface.
    virtual int32_t QueryInterface(const ComponentId& id, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    // Drops one reference; the object destroys itself at zero. Returns the references left.
    virtual uint32_t Release() = 0;

protected:
    ~IComponent() = default;
};

}  // namespace oxqel
