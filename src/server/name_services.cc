// The by-name index groups: a handle (with its extended answer), a value, the symbol
// information, a symbol entry and a datatype entry for a name. Handles made only to answer are
// released before the service returns.
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <algorithm>
#include <cstring>

#include "server/symbol_table.h"
#include "server/value_access.h"

using namespace oxqel;

namespace {

// The symbol a handle was made from: its own entry, or a dynamic head's root.
const QelSymbolEntry* RootOf(CQelWatchServerR3& server, const OxQelSymbolData& data,
                             uint32_t handle) {
    if ((handle & kQelHandleDynamic) == 0) {
        const uint32_t index = handle & kQelHandleIndexMask;
        return index < data.nHandleSlots ? data.pHandleTable[index].pSymbol : nullptr;
    }
    const QelDynSymbolArrayEntry* e = server.QelGetDynSymbolArrayEntry(handle);
    return e != nullptr && e->pSymbolArrayEntry != nullptr ? e->pSymbolArrayEntry->pSymbol
                                                           : nullptr;
}

constexpr size_t kExtendedFixed = 14;  // handle, size, typeTag, name length
constexpr uint32_t kMaxDatatypeName = 499;

}  // namespace

void CQelWatchServerR3::HandleByName(RovAddr_& addr, uint32_t id, uint32_t wanted, uint32_t len,
                                     void* name) {
    if (wanted < 4) {
        (void)QelReadWriteRes(addr, id, kQelErrInvalidSize, 0, nullptr);
        return;
    }
    if (pSymbolData == nullptr) {
        (void)QelReadWriteRes(addr, id, kQelErrSymbolNotFound, 0, nullptr);
        return;
    }
    uint32_t error = kQelErrSymbolNotFound;
    const uint32_t handle = QelSearchSymbol(name, len, error);
    if (handle == 0) {
        (void)QelReadWriteRes(addr, id, error, 0, nullptr);
        return;
    }
    uint8_t answer[4];
    le::Store32(answer, handle);
    const QelSymbolEntry* root = wanted == 4 ? nullptr : RootOf(*this, *pSymbolData, handle);
    if (root == nullptr) {
        (void)QelReadWriteRes(addr, id, 0, sizeof answer, answer);
        return;
    }
    // The extended answer describes the root symbol's type.
    const QelDatatypeEntry* type = QelGetTypeByName(root->TypeName(), nullptr, 0);
    const uint32_t typeLength = root->TypeLength();
    const uint32_t size = static_cast<uint32_t>(kExtendedFixed + typeLength + 1);
    if (size > wanted) {
        (void)QelReleaseHandle(handle);
        (void)QelReadWriteRes(addr, id, kQelErrInvalidSize, 0, nullptr);
        return;
    }
    // A type name too long for the scratch space is answered from a block of its own.
    uint8_t* large = size > sizeof scratch ? static_cast<uint8_t*>(QelAlloc(size)) : nullptr;
    uint8_t* out = size > sizeof scratch ? large : scratch;
    if (out == nullptr) {
        (void)QelReleaseHandle(handle);
        (void)QelReadWriteRes(addr, id, kQelErrNoMemory, 0, nullptr);
        return;
    }
    le::Store32(out, handle);
    le::Store32(out + 4, type != nullptr ? type->Size() : root->Size());
    le::Store32(out + 8, type != nullptr ? type->TypeTag() : 0);
    le::Store16(out + 12, static_cast<uint16_t>(typeLength));
    std::memcpy(out + kExtendedFixed, root->TypeName(), typeLength + 1);
    (void)QelReadWriteRes(addr, id, 0, size, out);
    if (large != nullptr) QelFree(large);
}

void CQelWatchServerR3::ValueByName(RovAddr_& addr, uint32_t id, uint32_t wanted, uint32_t len,
                                    void* name) {
    uint32_t error = kQelErrSymbolNotFound;
    const uint32_t handle = pSymbolData != nullptr ? QelSearchSymbol(name, len, error) : 0;
    if (handle == 0) {
        (void)QelReadWriteRes(addr, id, error, 0, nullptr);
        return;
    }
    AnswerHandleValue(addr, id, kQelCmdReadWrite, handle, wanted);
    (void)QelReleaseHandle(handle);
}

void CQelWatchServerR3::InfoByName(RovAddr_& addr, uint32_t id, uint32_t wanted, uint32_t len,
                                   void* name) {
    uint32_t error = kQelErrSymbolNotFound;
    const uint32_t handle = QelSearchSymbol(name, len, error);
    if (handle == 0) {
        (void)QelReadWriteRes(addr, id, error, 0, nullptr);
        return;
    }
    uint8_t answer[12];
    if ((handle & kQelHandleDynamic) == 0) {
        const QelSymbolEntry* s = RootOf(*this, *pSymbolData, handle);
        le::Store32(answer, s->Group());
        le::Store32(answer + 4, s->Offset());
        le::Store32(answer + 8, s->Size());
    } else {
        const QelDynSymbolArrayEntry* e = QelGetDynSymbolArrayEntry(handle);
        le::Store32(answer, e->iGroup);
        le::Store32(answer + 4, e->iOffs);
        le::Store32(answer + 8, e->size);
    }
    if (wanted < sizeof answer) {
        (void)QelReadWriteRes(addr, id, kQelErrInvalidSize, 0, nullptr);
    } else {
        (void)QelReadWriteRes(addr, id, 0, sizeof answer, answer);
    }
    (void)QelReleaseHandle(handle);
}

void CQelWatchServerR3::SymbolEntryByName(RovAddr_& addr, uint32_t id, uint32_t wanted,
                                          uint32_t len, void* name) {
    uint32_t error = kQelErrSymbolNotFound;
    const uint32_t handle = QelSearchSymbol(name, len, error);
    if (handle == 0) {
        (void)QelReadWriteRes(addr, id, error, 0, nullptr);
        return;
    }
    if ((handle & kQelHandleDynamic) == 0) {
        const QelSymbolEntry* s = RootOf(*this, *pSymbolData, handle);
        (void)QelReadWriteRes(addr, id, 0, std::min(wanted, s->EntryLength()), s);
        return;
    }
    const QelDynSymbolArrayEntry* head = QelGetDynSymbolArrayEntry(handle);
    const QelSymbolEntry* root = head->pSymbolArrayEntry->pSymbol;
    const QelDynSymbolArrayEntry* last = head;
    while (last->next != nullptr) last = last->next;

    // The value's type: its datatype entry, or the name of a base type behind a pointer.
    const ValueType value = TypeOfValue(*this, head, root);
    if (value.type == nullptr && value.name == nullptr) {
        (void)QelReleaseHandle(handle);
        (void)QelReadWriteRes(addr, id, kQelErrSymbolNotFound, 0, nullptr);
        return;
    }
    const QelDatatypeEntry* t = value.type;
    const bool byTypeString =
        t != nullptr && ((t->Flags() & kQelTypeFlagTypeString) != 0 || t->ArrayDim() > 0);
    const char* typeName = t == nullptr ? value.name : byTypeString ? t->TypeString() : t->Name();
    const size_t typeLength = std::strlen(typeName);
    const char* comment = t != nullptr ? t->Comment() : "";
    const size_t commentLength = t != nullptr ? t->CommentLength() : 0;
    const bool guid = t != nullptr && (t->Flags() & kQelTypeFlagGuid) != 0;

    char generated[kQelMaxSearchName + 1];
    uint32_t nameLength = QelGenerateSymbolName(const_cast<QelDynSymbolArrayEntry*>(head),
                                                generated, sizeof generated, nullptr, 0);
    if (nameLength == 0 || typeLength > 0xFFFF) {
        (void)QelReleaseHandle(handle);
        (void)QelReadWriteRes(addr, id, kQelErrSymbolNotFound, 0, nullptr);
        return;
    }
    const size_t length = QelSymbolEntry::kFixedSize + nameLength + typeLength + commentLength +
                          3 + (guid ? kQelGuidSize : 0);
    auto* out = static_cast<uint8_t*>(QelAlloc(static_cast<uint32_t>(length)));
    if (out == nullptr) {
        (void)QelReleaseHandle(handle);
        (void)QelReadWriteRes(addr, id, kQelErrNoMemory, 0, nullptr);
        return;
    }
    std::memset(out, 0, QelSymbolEntry::kFixedSize);
    le::Store32(out, static_cast<uint32_t>(length));
    le::Store32(out + 4, last->iGroup);
    le::Store32(out + 8, last->iOffs);
    le::Store32(out + 12, last->size);
    le::Store32(out + 16, t != nullptr ? t->DataType() : BaseTypeId(typeName));
    le::Store16(out + 20, guid ? kQelSymFlagGuid : 0);
    le::Store16(out + 24, static_cast<uint16_t>(nameLength));
    le::Store16(out + 26, static_cast<uint16_t>(typeLength));
    le::Store16(out + 28, static_cast<uint16_t>(commentLength));
    uint8_t* p = out + QelSymbolEntry::kFixedSize;
    std::memcpy(p, generated, nameLength + 1);
    p += nameLength + 1;
    std::memcpy(p, typeName, typeLength + 1);
    p += typeLength + 1;
    std::memcpy(p, comment, commentLength);
    p[commentLength] = 0;
    p += commentLength + 1;
    if (guid) std::memcpy(p, t->Guid(), kQelGuidSize);
    (void)QelReadWriteRes(addr, id, 0, std::min<uint32_t>(wanted, static_cast<uint32_t>(length)),
                          out);
    QelFree(out);
    (void)QelReleaseHandle(handle);
}

void CQelWatchServerR3::DatatypeByName(RovAddr_& addr, uint32_t id, uint32_t wanted,
                                       uint32_t len, void* name) {
    if (len > kMaxDatatypeName) {
        (void)QelReadWriteRes(addr, id, kQelErrInvalidData, 0, nullptr);
        return;
    }
    char key[kMaxDatatypeName + 1];
    if (len != 0) std::memcpy(key, name, len);
    key[len] = '\0';
    AsciiUpper(key, len);
    const QelDatatypeEntry* t = QelGetTypeByName(key, nullptr, 0);
    if (t == nullptr) {
        (void)QelReadWriteRes(addr, id, kQelErrSymbolNotFound, 0, nullptr);
    } else if (wanted == 4) {
        (void)QelReadWriteRes(addr, id, 0, 4, t);
    } else if (wanted >= t->EntryLength()) {
        (void)QelReadWriteRes(addr, id, 0, t->EntryLength(), t);
    } else {
        (void)QelReadWriteRes(addr, id, kQelErrInvalidSize, 0, nullptr);
    }
}
