#include "client/codec_types.h"

#include "oxqel/internal/text_forms.h"

namespace oxqel {

TypeNode ResolveName(const TypeTable& types, std::string_view name, int depth) {
    const Datatype* t = types.Find(name);
    if (!t) return {nullptr, name};
    // An alias names another type; one not in the table is a base type.
    while (t->dimensions.empty() && t->members.empty() && !t->type.empty() &&
           !SameNameIgnoringCase(t->type, t->name) && depth++ < kMaxCodecDepth) {
        const Datatype* next = types.Find(t->type);
        if (!next) return {nullptr, t->type};
        t = next;
    }
    return {t, {}};
}

TypeNode ResolveEntry(const TypeTable& types, const Datatype& entry, int depth) {
    if (!entry.dimensions.empty() || !entry.members.empty()) return {&entry, {}};
    return ResolveName(types, entry.type, depth);
}

uint64_t ElementCount(const Datatype& array) {
    uint64_t count = 1;
    for (const ArrayDimension& d : array.dimensions) {
        count *= d.elements;
        if (count > UINT32_MAX) return 0;  // more elements than a value can have bytes
    }
    return count;
}

bool IsBitArray(const Datatype& array) { return SameNameIgnoringCase(array.type, "BIT"); }

std::string IndexText(const std::vector<int64_t>& index) {
    std::string text = "[";
    for (size_t i = 0; i < index.size(); ++i) {
        if (i) text += ",";
        text += std::to_string(index[i]);
    }
    return text + "]";
}

}  // namespace oxqel
