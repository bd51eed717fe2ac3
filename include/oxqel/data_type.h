// The data-type enumeration of the device services: the type id that symbol and datatype
// entries carry and that an archive stores as a 32-bit number.
#pragma once

#include <cstdint>

enum QelDataTypeId : int32_t {
    QELTYPE_VOID = 0,
    QELTYPE_INT16 = 0x02,
    QELTYPE_INT32 = 0x03,
    QELTYPE_REAL32 = 0x04,
    QELTYPE_REAL64 = 0x05,
    QELTYPE_INT8 = 0x10,
    QELTYPE_UINT8 = 0x11,
    QELTYPE_UINT16 = 0x12,
    QELTYPE_UINT32 = 0x13,
    QELTYPE_INT64 = 0x14,
    QELTYPE_UINT64 = 0x15,
    QELTYPE_STRING = 0x1E,
    QELTYPE_WSTRING = 0x1F,
    QELTYPE_BIT = 0x21,
    QELTYPE_OTHER = 0x41,  // LTIME, and type names that are no base type
};
