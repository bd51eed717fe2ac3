// Values by handle: the checks of a handle, the address of its value (kept once resolved, or
// followed through its pointer chain on every access), reading and writing it with bits and
// long values under QelLock, and the value-access operations the watches share.
#include "server/value_access.h"

#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <algorithm>
#include <cstring>

#include "server/protected_ranges.h"
#include "server/symbol_table.h"
#include "server/watch_server_calls.h"

using namespace oxqel;

namespace {

constexpr uint32_t kDirectCopy = 4;  // values up to 4 bytes are copied without the lock
constexpr uint32_t kSmallRead = 64;  // a value read without an address is tried in this room

bool IsBit(const QelDatatypeEntry* type) {
    return type != nullptr && (type->Flags() & kQelTypeFlagBit) != 0;
}

// The address of a value in an index group, when it maps at least `need` bytes.
uint8_t* Interpret(CQelWatchServerR3& server, uint32_t iGroup, uint32_t iOffs, uint32_t need) {
    uint32_t length = need;
    auto* p = static_cast<uint8_t*>(server.QelInterpretGroupOffsetLength(iGroup, iOffs, length));
    return p != nullptr && length >= need ? p : nullptr;
}

// A value without an address: through the property operations or QelGetWatchValue.
uint32_t ReadUnmapped(CQelWatchServerR3& server, const QelDynSymbolArrayEntry* e,
                      const QelSymbolEntry* root, uint32_t& length, void* data) {
    if (e->iGroup != kQelIgProperty)
        return server.QelGetWatchValue(e->iGroup, e->iOffs, length, data);
    if (e->pDatatype == nullptr || root == nullptr) return kQelErrPropertyInvalidData;
    return server.QelGetWatchPropValue(root->Offset(), e->pDatatype->TypeTag(), length, data);
}

bool Indirect(CQelWatchServerR3& server, const QelDatatypeEntry* type, unsigned depth);

// A type name that is a pointer or reference, also through aliases.
bool Indirect(CQelWatchServerR3& server, const char* name, unsigned depth) {
    if (StripIndirection(name) != nullptr) return true;
    const QelDatatypeEntry* t = server.QelGetTypeByName(name, nullptr, 0);
    return t != nullptr && Indirect(server, t, depth + 1);
}

bool Indirect(CQelWatchServerR3& server, const QelDatatypeEntry* type, unsigned depth) {
    if (depth > 2 * kQelMaxTypeNesting) return false;
    if ((type->Flags() & kQelTypeFlagReference) != 0) return true;
    if (type->ArrayDim() > 0 || type->SubItems() > 0) return false;
    return type->TypeLength() > 0 && Indirect(server, type->TypeString(), depth + 1);
}

}  // namespace

namespace oxqel {

bool IsIndirection(CQelWatchServerR3& server, const char* typeName) {
    return Indirect(server, typeName, 0);
}

bool IsIndirection(CQelWatchServerR3& server, const QelDatatypeEntry* type) {
    return Indirect(server, type, 0);
}

ValueType TypeOfValue(CQelWatchServerR3& server, const QelDynSymbolArrayEntry* head,
                      const QelSymbolEntry* root) {
    ValueType v;
    // What the entry before a dereference names: its datatype's type string, or the root's type.
    const char* typeString = head->pDatatype != nullptr && head->pDatatype->TypeLength() > 0 &&
                                     StripIndirection(head->pDatatype->TypeString()) != nullptr
                                 ? head->pDatatype->TypeString()
                                 : (root != nullptr ? root->TypeName() : "");
    v.type = head->pDatatype;
    for (const QelDynSymbolArrayEntry* c = head->next; c != nullptr; c = c->next) {
        if (c->pDatatype != nullptr) {
            v.type = c->pDatatype;
            v.name = nullptr;
            typeString = c->pDatatype->TypeString();
            continue;
        }
        const char* target = StripIndirection(typeString);
        if (target == nullptr) return ValueType{};
        v.type = server.QelGetTypeByName(target, nullptr, 0);
        v.name = v.type != nullptr ? nullptr : target;
        typeString = target;
    }
    return v;
}

}  // namespace oxqel

namespace {

// True when the value of a handle is itself a pointer or reference (or, behind a pointer, of a
// type that cannot be told).
// root is the symbol of a static handle (dynamic: false) or the root of a dynamic one, whose
// value of size bytes has the type t (chained: behind a pointer).
bool IsPointerValue(CQelWatchServerR3& server, const QelSymbolEntry* root, bool dynamic,
                    uint32_t size, bool chained, const ValueType& t) {
    if (!dynamic) {
        return (root->Flags() & kQelSymFlagReference) != 0 ||
               IsIndirection(server, root->TypeName());
    }
    if (t.type != nullptr) {
        // An element of an array carries the array's entry: its type is the element type.
        if (t.type->ArrayDim() > 0 && size < t.type->Size()) {
            return IsIndirection(server, t.type->TypeString());
        }
        return IsIndirection(server, t.type);
    }
    if (t.name != nullptr) return IsIndirection(server, t.name);
    return chained;
}

}  // namespace

uint32_t WatchServerCalls::LocateHandle(CQelWatchServerR3& server, uint32_t handle,
                                        HandleValue& v) {
    if (server.pSymbolData == nullptr) return kQelErrSymbolNotFound;
    if ((handle >> 24) != server.symbolVersion) return kQelErrSymbolVersionInvalid;
    if ((handle & kQelHandleDynamic) == 0) {
        const uint32_t index = handle & kQelHandleIndexMask;
        if (index >= server.handleCounter || index >= server.pSymbolData->nHandleSlots) {
            return kQelErrInvalidIndexOffset;
        }
        QelHandleSlot& slot = server.pSymbolData->pHandleTable[index];
        if (slot.pSymbol == nullptr) return kQelErrSymbolNotFound;
        v.root = slot.pSymbol;
        v.size = v.root->Size();
        v.iGroup = v.root->Group();
        v.iOffs = v.root->Offset();
        v.bit = (v.root->Flags() & kQelSymFlagBit) != 0;
        v.bitNumber = v.root->Offset() & 7;
        if (slot.pData == nullptr) {
            slot.pData = Interpret(server, v.root->Group(), v.root->Offset(), v.bit ? 1 : v.size);
        }
        v.address = static_cast<uint8_t*>(slot.pData);
        return 0;
    }

    QelDynSymbolArrayEntry* e = server.QelGetDynSymbolArrayEntry(handle);
    if (e == nullptr || e->refCount == 0 || e->chained) return kQelErrSymbolNotFound;
    if (e->pSymbolArrayEntry == nullptr) return kQelErrSymbolNotActive;
    v.entry = e;
    v.root = e->pSymbolArrayEntry->pSymbol;
    v.size = e->size;
    v.iGroup = e->iGroup;
    v.iOffs = e->iOffs;
    if (e->next == nullptr) {
        v.bit = IsBit(e->pDatatype);
        v.bitNumber = v.bit ? e->pDatatype->Offs() & 7 : 0;
        if (e->pData == nullptr)
            e->pData = Interpret(server, e->iGroup, e->iOffs, v.bit ? 1 : v.size);
        v.address = static_cast<uint8_t*>(e->pData);
        return 0;
    }

    // A chain: the pointers are read on every access; each is a pointer of this process.
    v.chained = true;
    uint8_t* address = Interpret(server, e->iGroup, e->iOffs, kQelPointerSize);
    for (const QelDynSymbolArrayEntry* c = e->next; c != nullptr; c = c->next) {
        if (address == nullptr) return kQelErrNotPermitted;
        uintptr_t pointer = 0;
        std::memcpy(&pointer, address, sizeof pointer);
        if (pointer == 0) return kQelErrNotPermitted;
        // A bit member behind a pointer carries a bit address.
        const bool bit = IsBit(c->pDatatype) && c->iGroup % 2 != 0;
        address = reinterpret_cast<uint8_t*>(pointer + (bit ? c->iOffs / 8 : c->iOffs));
        v.size = c->size;
        v.bit = IsBit(c->pDatatype);
        v.bitNumber = v.bit ? c->pDatatype->Offs() & 7 : 0;
    }
    if (address == nullptr) return kQelErrNotPermitted;
    v.address = address;
    return 0;
}

void WatchServerCalls::AnswerHandleValue(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                                         uint16_t command, uint32_t handle, uint32_t wanted) {
    HandleValue v;
    const uint32_t r = LocateHandle(server, handle, v);
    if (r != 0) {
        (void)Respond(server, addr, id, command, r, 0, nullptr);
        return;
    }
    if (v.address != nullptr) {
        if (v.bit) {
            if (wanted == 0) {
                (void)Respond(server, addr, id, command, kQelErrInvalidSize, 0, nullptr);
                return;
            }
            const uint8_t bit = (*v.address >> v.bitNumber) & 1;
            (void)Respond(server, addr, id, command, 0, 1, &bit);
            return;
        }
        const uint32_t n = std::min(wanted, v.size);
        if (n <= kDirectCopy) {
            uint8_t value[kDirectCopy];
            std::memcpy(value, v.address, n);
            (void)Respond(server, addr, id, command, 0, n, value);
        } else {
            server.QelLock();
            (void)Respond(server, addr, id, command, 0, n, v.address);
            server.QelUnlock();
        }
        return;
    }
    if (v.entry == nullptr) {
        (void)Respond(server, addr, id, command, kQelErrInvalidData, 0, nullptr);
        return;
    }
    // No address: the value is read into a buffer, a larger one when the first is too small.
    uint8_t small[kSmallRead];
    uint32_t room = std::min(wanted, kSmallRead);
    uint32_t result = ReadUnmapped(server, v.entry, v.root, room, small);
    if (result == 0) {
        (void)Respond(server, addr, id, command, 0, std::min(room, std::min(wanted, kSmallRead)),
                      small);
        return;
    }
    if (result != kQelErrInvalidSize) {
        (void)Respond(server, addr, id, command, result, 0, nullptr);
        return;
    }
    void* large = wanted <= kMaxAnswerData ? server.QelAlloc(std::max(wanted, 1u)) : nullptr;
    if (large == nullptr) {
        (void)Respond(server, addr, id, command, kQelErrNoMemory, 0, nullptr);
        return;
    }
    room = wanted;
    result = ReadUnmapped(server, v.entry, v.root, room, large);
    (void)Respond(server, addr, id, command, result, result == 0 ? std::min(room, wanted) : 0,
                  large);
    server.QelFree(large);
}

uint32_t WatchServerCalls::WriteHandleValue(CQelWatchServerR3& server, uint32_t handle,
                                            uint32_t len, const void* data, bool setWatchValue) {
    HandleValue v;
    uint32_t r = LocateHandle(server, handle, v);
    if (r != 0) return r;
    if ((v.root->Flags() & kQelSymFlagReadOnly) != 0) return kQelErrAccessDenied;
    // Pointers are the program's: a client that set one could make the server follow it
    // anywhere. A value that is one is refused; one that holds some is written around them.
    const ValueType t = v.entry != nullptr ? TypeOfValue(server, v.entry, v.root) : ValueType{};
    if (IsPointerValue(server, v.root, v.entry != nullptr, v.size, v.chained, t)) {
        return kQelErrAccessDenied;
    }
    oxqel::ProtectedRanges* ranges = nullptr;
    if ((r = RangesOfTable(server, ranges)) != 0) return r;
    // Where the value lies in its group, protected bytes inside it (pointer members, read-only
    // symbols it overlaps) are kept; behind a pointer, its type's pointer members are.
    const bool inGroup =
        !v.chained && ranges != nullptr && ranges->Touches(v.iGroup, v.iOffs, v.bit ? 1 : len);
    const bool kept = len != 0 && (inGroup || (v.chained && !v.bit && t.type != nullptr));
    if (v.address != nullptr) {
        if (v.bit) {
            if (len != 1) return kQelErrInvalidSize;
            if (kept) return kQelErrAccessDenied;
            // A write sets the bit to the byte's lowest bit; QelSetWatchValue to any nonzero byte.
            const uint8_t byte = static_cast<const uint8_t*>(data)[0];
            const bool on = setWatchValue ? byte != 0 : (byte & 1) != 0;
            const uint8_t mask = static_cast<uint8_t>(1u << v.bitNumber);
            server.QelLock();
            *v.address = static_cast<uint8_t>((*v.address & ~mask) | (on ? mask : 0));
            server.QelUnlock();
            return 0;
        }
        if (len > v.size) return kQelErrInvalidSize;
        if (kept) return WriteAround(server, v, t.type, *ranges, len, data);
        if (len <= kDirectCopy) {
            if (len != 0) std::memcpy(v.address, data, len);
        } else {
            server.QelLock();
            std::memcpy(v.address, data, len);
            server.QelUnlock();
        }
        return 0;
    }
    if (v.entry == nullptr || setWatchValue) return kQelErrInvalidData;
    // Written by the server's own operations: it may not touch what a client may not.
    if (kept) return kQelErrAccessDenied;
    void* bytes = const_cast<void*>(data);
    if (v.entry->iGroup == kQelIgProperty) {
        if (v.entry->pDatatype == nullptr) return kQelErrPropertyInvalidData;
        return server.QelSetWatchPropValue(v.root->Offset(), v.entry->pDatatype->TypeTag(), len,
                                           bytes);
    }
    return server.QelSetWatchValue(v.entry->iGroup, v.entry->iOffs, len, bytes);
}

uint32_t WatchServerCalls::WriteAround(CQelWatchServerR3& server, const HandleValue& v,
                                       const QelDatatypeEntry* type, oxqel::ProtectedRanges& ranges,
                                       uint32_t len, const void* data) {
    auto* value = static_cast<uint8_t*>(server.QelAlloc(len));
    if (value == nullptr) return kQelErrNoMemory;
    std::memcpy(value, data, len);
    uint32_t result = 0;
    server.QelLock();
    if (!v.chained) {
        ranges.Keep(v.iGroup, v.iOffs, len, v.address, value);
    } else if (!ranges.KeepInType(type, len, v.address, value)) {
        result = kQelErrNoMemory;
    }
    if (result == 0) std::memcpy(v.address, value, len);
    server.QelUnlock();
    server.QelFree(value);
    return result;
}

uint32_t CQelWatchServerR3::QelGetWatchValue(uint32_t iGroup, uint32_t iOffs, uint32_t& length,
                                             void* data) {
    if (iGroup == kQelIgSymVersion) {
        if (length < 1) return kQelErrInvalidSize;
        *static_cast<uint8_t*>(data) = symbolVersion;
        length = 1;
        return 0;
    }
    if (iGroup != kQelIgSymValueByHandle) return kQelErrInvalidIndexGroup;
    WatchServerCalls::HandleValue v;
    const uint32_t r = WatchServerCalls::LocateHandle(*this, iOffs, v);
    if (r != 0) return r;
    if (v.address == nullptr) return kQelErrInvalidData;
    auto* out = static_cast<uint8_t*>(data);
    // The length a caller gives decides the item size its peers see: it is kept, except for a
    // static value (the value's size when shorter) and a dynamic bit (1). Room that the value
    // does not fill goes out as zeros, never as what lies behind the value.
    if (v.bit) {
        if (length < 1) return kQelErrInvalidSize;
        out[0] = (*v.address >> v.bitNumber) & 1;
        if (v.entry != nullptr) {
            length = 1;
        } else {
            std::memset(out + 1, 0, length - 1);
        }
        return 0;
    }
    const uint32_t n = std::min(length, v.size);
    if (n <= kDirectCopy) {
        if (n != 0) std::memcpy(out, v.address, n);
    } else {
        QelLock();
        std::memcpy(out, v.address, n);
        QelUnlock();
    }
    if (v.entry == nullptr) {
        length = n;
    } else {
        std::memset(out + n, 0, length - n);
    }
    return 0;
}

uint32_t CQelWatchServerR3::QelSetWatchValue(uint32_t iGroup, uint32_t iOffs, uint32_t length,
                                             void* data) {
    if (iGroup != kQelIgSymValueByHandle) return kQelErrInvalidIndexGroup;
    return WatchServerCalls::WriteHandleValue(*this, iOffs, length, data, true);
}

uint32_t CQelWatchServerR3::QelGetWatchPropValue(uint32_t, uint32_t, uint32_t&, void*) {
    return kQelErrServiceNotSupported;
}

uint32_t CQelWatchServerR3::QelSetWatchPropValue(uint32_t, uint32_t, uint32_t, void*) {
    return kQelErrServiceNotSupported;
}

void* CQelWatchServerR3::QelInterpretGroupOffsetLength(uint32_t, uint32_t, uint32_t&) {
    return nullptr;
}

void CQelWatchServerR3::QelLock() {}

void CQelWatchServerR3::QelUnlock() {}
