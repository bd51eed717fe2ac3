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
#include "server/watch_server_calls.h"

using namespace oxqel;

namespace {

// The symbol a handle was made from: its own entry, or a dynamic head's root.
const QelSymbolEntry* RootOf(CQelWatchServerR3& server, const OxQelSymbolData& data,
                             uint32_t handle) {
    // A static handle indexes pHandleTable directly. An index past the slots yields null, as does
    // a dynamic handle whose entry is missing or has lost its root.
    if ((handle & kQelHandleDynamic) == 0) {
        const uint32_t index = handle & kQelHandleIndexMask;
        return index < data.nHandleSlots ? data.pHandleTable[index].pSymbol : nullptr;
    }
    const QelDynSymbolArrayEntry* e = server.QelGetDynSymbolArrayEntry(handle);
    return e != nullptr && e->pSymbolArrayEntry != nullptr ? e->pSymbolArrayEntry->pSymbol
                                                           : nullptr;
}

// Three 32-bit fields and one 16-bit field: 4 + 4 + 4 + 2 bytes. The type name starts right behind
// them.
constexpr size_t kExtendedFixed = 14;  // handle, size, typeTag, name length
constexpr uint32_t kMaxDatatypeName = 499;

}  // namespace

// Wanting exactly 4 bytes yields the handle alone; wanting more yields the extended answer if the
// root symbol is found. On success the reference stays with the client, which gives it back
// through kQelIgSymReleaseHandle. Failures after the search must release it here, since the client
// never learns the handle.
void WatchServerCalls::HandleByName(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                                    uint32_t wanted, uint32_t len, void* name) {
    if (wanted < 4) {
        (void)server.QelReadWriteRes(addr, id, kQelErrInvalidSize, 0, nullptr);
        return;
    }
    if (server.pSymbolData == nullptr) {
        (void)server.QelReadWriteRes(addr, id, kQelErrSymbolNotFound, 0, nullptr);
        return;
    }
    // Preset so that there is an error to report even if the search fails without setting one.
    uint32_t error = kQelErrSymbolNotFound;
    const uint32_t handle = server.QelSearchSymbol(name, len, error);
    if (handle == 0) {
        (void)server.QelReadWriteRes(addr, id, error, 0, nullptr);
        return;
    }
    uint8_t answer[4];
    le::Store32(answer, handle);
    const QelSymbolEntry* root =
        wanted == 4 ? nullptr : RootOf(server, *server.pSymbolData, handle);
    if (root == nullptr) {
        (void)server.QelReadWriteRes(addr, id, 0, sizeof answer, answer);
        return;
    }
    // The extended answer describes the root symbol's type.
    const QelDatatypeEntry* type = server.QelGetTypeByName(root->TypeName(), nullptr, 0);
    const uint32_t typeLength = root->TypeLength();
    // The last byte is the name's terminator: for the type name INT the size is 14 + 3 + 1 = 18.
    const uint32_t size = static_cast<uint32_t>(kExtendedFixed + typeLength + 1);
    if (size > wanted) {
        (void)server.QelReleaseHandle(handle);
        (void)server.QelReadWriteRes(addr, id, kQelErrInvalidSize, 0, nullptr);
        return;
    }
    // A type name too long for the scratch space is answered from a block of its own.
    uint8_t* large =
        size > sizeof server.scratch ? static_cast<uint8_t*>(server.QelAlloc(size)) : nullptr;
    // When the block was needed but not obtained, out is null, which the next check turns into an
    // error.
    uint8_t* out = size > sizeof server.scratch ? large : server.scratch;
    if (out == nullptr) {
        (void)server.QelReleaseHandle(handle);
        (void)server.QelReadWriteRes(addr, id, kQelErrNoMemory, 0, nullptr);
        return;
    }
    le::Store32(out, handle);
    // The datatype entry takes precedence. If the type has no entry, the size comes from the
    // symbol and the tag is 0.
    le::Store32(out + 4, type != nullptr ? type->Size() : root->Size());
    le::Store32(out + 8, type != nullptr ? type->TypeTag() : 0);
    le::Store16(out + 12, static_cast<uint16_t>(typeLength));
    std::memcpy(out + kExtendedFixed, root->TypeName(), typeLength + 1);
    (void)server.QelReadWriteRes(addr, id, 0, size, out);
    // Freed only after the response call, which reads from it. When the scratch space was used,
    // large is null and there is nothing to free.
    if (large != nullptr) server.QelFree(large);
}

// Makes a handle just for this answer, so that reading by name follows the same path as reading by
// handle.
void WatchServerCalls::ValueByName(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                                   uint32_t wanted, uint32_t len, void* name) {
    uint32_t error = kQelErrSymbolNotFound;
    const uint32_t handle =
        server.pSymbolData != nullptr ? server.QelSearchSymbol(name, len, error) : 0;
    if (handle == 0) {
        (void)server.QelReadWriteRes(addr, id, error, 0, nullptr);
        return;
    }
    // Sends the answer itself, success or error. The release has to wait until it returns, because
    // the value is found through the handle.
    AnswerHandleValue(server, addr, id, kQelCmdReadWrite, handle, wanted);
    (void)server.QelReleaseHandle(handle);
}

// Answers with index group, offset and size, 4 bytes each. They come from the symbol's own entry
// for a static handle and from the dynamic entry otherwise.
void WatchServerCalls::InfoByName(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                                  uint32_t wanted, uint32_t len, void* name) {
    uint32_t error = kQelErrSymbolNotFound;
    const uint32_t handle = server.QelSearchSymbol(name, len, error);
    if (handle == 0) {
        (void)server.QelReadWriteRes(addr, id, error, 0, nullptr);
        return;
    }
    uint8_t answer[12];
    if ((handle & kQelHandleDynamic) == 0) {
        const QelSymbolEntry* s = RootOf(server, *server.pSymbolData, handle);
        le::Store32(answer, s->Group());
        le::Store32(answer + 4, s->Offset());
        le::Store32(answer + 8, s->Size());
    } else {
        const QelDynSymbolArrayEntry* e = server.QelGetDynSymbolArrayEntry(handle);
        le::Store32(answer, e->iGroup);
        le::Store32(answer + 4, e->iOffs);
        le::Store32(answer + 8, e->size);
    }
    // Tested after the search, so an unknown name is reported as such even when the wanted length
    // is also too short. Both outcomes go on to the release below.
    if (wanted < sizeof answer) {
        (void)server.QelReadWriteRes(addr, id, kQelErrInvalidSize, 0, nullptr);
    } else {
        (void)server.QelReadWriteRes(addr, id, 0, sizeof answer, answer);
    }
    (void)server.QelReleaseHandle(handle);
}

// A static symbol is answered with its stored entry. For a dynamic one an entry of the same layout
// is put together from the chain, the value's type and a generated name.
void WatchServerCalls::SymbolEntryByName(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                                         uint32_t wanted, uint32_t len, void* name) {
    uint32_t error = kQelErrSymbolNotFound;
    const uint32_t handle = server.QelSearchSymbol(name, len, error);
    if (handle == 0) {
        (void)server.QelReadWriteRes(addr, id, error, 0, nullptr);
        return;
    }
    if ((handle & kQelHandleDynamic) == 0) {
        // Returning without a release is correct here: QelReleaseHandle does nothing for a static
        // handle. The entry is cut to the wanted length if it is longer.
        const QelSymbolEntry* s = RootOf(server, *server.pSymbolData, handle);
        (void)server.QelReadWriteRes(addr, id, 0, std::min(wanted, s->EntryLength()), s);
        return;
    }
    const QelDynSymbolArrayEntry* head = server.QelGetDynSymbolArrayEntry(handle);
    const QelSymbolEntry* root = head->pSymbolArrayEntry->pSymbol;
    // The handle names the head, but the value lies at the end of the chain, so group, offset and
    // size are taken from the last entry.
    const QelDynSymbolArrayEntry* last = head;
    while (last->next != nullptr) last = last->next;

    // The value's type: its datatype entry, or the name of a base type behind a pointer.
    const ValueType value = TypeOfValue(server, head, root);
    if (value.type == nullptr && value.name == nullptr) {
        (void)server.QelReleaseHandle(handle);
        (void)server.QelReadWriteRes(addr, id, kQelErrSymbolNotFound, 0, nullptr);
        return;
    }
    const QelDatatypeEntry* t = value.type;
    // Arrays and types flagged for it are shown by their type string, other types by their name.
    const bool byTypeString =
        t != nullptr && ((t->Flags() & kQelTypeFlagTypeString) != 0 || t->ArrayDim() > 0);
    const char* typeName = t == nullptr ? value.name : byTypeString ? t->TypeString() : t->Name();
    const size_t typeLength = std::strlen(typeName);
    const char* comment = t != nullptr ? t->Comment() : "";
    const size_t commentLength = t != nullptr ? t->CommentLength() : 0;
    const bool guid = t != nullptr && (t->Flags() & kQelTypeFlagGuid) != 0;

    char generated[kQelMaxSearchName + 1];
    uint32_t nameLength = server.QelGenerateSymbolName(const_cast<QelDynSymbolArrayEntry*>(head),
                                                       generated, sizeof generated, nullptr, 0);
    // A length of 0 means that no name was generated. The type length is stored in 16 bits, where
    // 65536 would become 0, so longer names are refused.
    if (nameLength == 0 || typeLength > 0xFFFF) {
        (void)server.QelReleaseHandle(handle);
        (void)server.QelReadWriteRes(addr, id, kQelErrSymbolNotFound, 0, nullptr);
        return;
    }
    // The 3 stands for the terminators of name, type and comment. A name of 8, a type of 3 and no
    // comment need 8 + 3 + 0 + 3 = 14 bytes beyond the fixed part, plus the GUID if there is one.
    const size_t length = QelSymbolEntry::kFixedSize + nameLength + typeLength + commentLength + 3 +
                          (guid ? kQelGuidSize : 0);
    auto* out = static_cast<uint8_t*>(server.QelAlloc(static_cast<uint32_t>(length)));
    if (out == nullptr) {
        (void)server.QelReleaseHandle(handle);
        (void)server.QelReadWriteRes(addr, id, kQelErrNoMemory, 0, nullptr);
        return;
    }
    // Only the fixed part is cleared, because bytes 22 and 23, for example, are not set below. The
    // variable part is written completely.
    std::memset(out, 0, QelSymbolEntry::kFixedSize);
    // The full length is stored even if the answer is cut to the wanted size, so a client that
    // receives at least this field can tell how much is missing.
    le::Store32(out, static_cast<uint32_t>(length));
    le::Store32(out + 4, last->iGroup);
    le::Store32(out + 8, last->iOffs);
    le::Store32(out + 12, last->size);
    // Without a datatype entry the value is of a base type, whose id is derived from its name.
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
    // The comment's terminator is written separately, so the copy does not depend on the source
    // having one; without a type entry the comment is empty.
    std::memcpy(p, comment, commentLength);
    p[commentLength] = 0;
    p += commentLength + 1;
    if (guid) std::memcpy(p, t->Guid(), kQelGuidSize);
    (void)server.QelReadWriteRes(addr, id, 0,
                                 std::min<uint32_t>(wanted, static_cast<uint32_t>(length)), out);
    // The buffer and the handle are needed until the response call has returned, so both are given
    // up last.
    server.QelFree(out);
    (void)server.QelReleaseHandle(handle);
}

// Looks the type up by an upper-case copy of the name. Wanting exactly 4 bytes returns the first 4
// of the entry; otherwise the whole entry must fit. For an entry of 100 bytes, 99 is refused and
// 200 returns 100.
void WatchServerCalls::DatatypeByName(CQelWatchServerR3& server, RovAddr_& addr, uint32_t id,
                                      uint32_t wanted, uint32_t len, void* name) {
    if (len > kMaxDatatypeName) {
        (void)server.QelReadWriteRes(addr, id, kQelErrInvalidData, 0, nullptr);
        return;
    }
    // The extra byte is for the terminator: a name of the maximum 499 characters puts it at
    // key[499]. The payload itself need not be terminated.
    char key[kMaxDatatypeName + 1];
    if (len != 0) std::memcpy(key, name, len);
    key[len] = '\0';
    AsciiUpper(key, len);
    const QelDatatypeEntry* t = server.QelGetTypeByName(key, nullptr, 0);
    if (t == nullptr) {
        (void)server.QelReadWriteRes(addr, id, kQelErrSymbolNotFound, 0, nullptr);
    } else if (wanted == 4) {
        (void)server.QelReadWriteRes(addr, id, 0, 4, t);
    } else if (wanted >= t->EntryLength()) {
        (void)server.QelReadWriteRes(addr, id, 0, t->EntryLength(), t);
    } else {
        (void)server.QelReadWriteRes(addr, id, kQelErrInvalidSize, 0, nullptr);
    }
}
