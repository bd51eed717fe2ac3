// Helpers of the symbol and datatype records that walk their variable parts.
#include <oxqel/watch.h>

size_t QelSymbolEntry::VariableSize() const {
    // Widening the first length makes the whole sum run in size_t. Lengths 4, 3 and 0 give 10,
    // plus kQelGuidSize when the flag is set.
    size_t n = size_t{NameLength()} + TypeLength() + CommentLength() + 3;
    if ((Flags() & oxqel::kQelSymFlagGuid) != 0) n += oxqel::kQelGuidSize;
    return n;
}

const uint8_t* QelDatatypeEntry::Guid() const {
    // Steps over every member to the position behind the last; without members that is
    // FirstSubItem itself.
    const QelDatatypeEntry* member = FirstSubItem();
    for (uint16_t i = 0; i < SubItems(); ++i) member = member->NextSibling();
    return reinterpret_cast<const uint8_t*>(member);
}

uint32_t QelDatatypeEntry::ElementCount() const {
    // Without dimensions the count stays 1; dimensions of 3 and 4 elements give 12.
    uint32_t count = 1;
    const QelDatatypeArrayInfo* info = ArrayInfo();
    for (uint16_t d = 0; d < ArrayDim(); ++d) count *= info[d].Elements();
    return count;
}
