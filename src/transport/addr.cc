// RovAddr_: construction and the address order.
#include <oxqel/transport.h>

namespace {

// The eight bytes of the address (octets 0 to 5, then the port low byte first) read as one
// little-endian signed 64-bit number.
int64_t OrderKey(const RovAddr_& a) {
    uint64_t key = 0;
    for (int i = 0; i < 6; ++i) key |= static_cast<uint64_t>(a.netId.octets[i]) << (8 * i);
    key |= static_cast<uint64_t>(a.port) << 48;
    return static_cast<int64_t>(key);
}

}  // namespace

RovAddr_::RovAddr_() : netId{}, port(0) {}

RovAddr_::RovAddr_(RovNetId_ id, unsigned short p) : netId(id), port(p) {}

RovAddr_::RovAddr_(const CString& text, unsigned short p) : netId{}, port(p) { netId = text; }

void RovAddr_::Clear() {
    netId.Clear();
    port = 0;
}

bool RovAddr_::operator==(const RovAddr_& other) const {
    return netId == other.netId && port == other.port;
}
bool RovAddr_::operator!=(const RovAddr_& other) const { return !(*this == other); }
bool RovAddr_::operator<(const RovAddr_& other) const { return OrderKey(*this) < OrderKey(other); }
bool RovAddr_::operator>(const RovAddr_& other) const { return other < *this; }
