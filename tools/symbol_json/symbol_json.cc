/*
 * Builds each object by insertion: ordered_json writes keys in the order they were added, so
 * moving a statement changes the output. SymbolJson is flat, while TypeJson calls itself for each
 * member of a structure and nests the results.
 */
#include "symbol_json.h"

namespace oxqel::tool {

nlohmann::ordered_json SymbolJson(const SymbolInfo& s, bool withReadOnly) {
    nlohmann::ordered_json j = {{"name", s.name},
                                {"type", s.type},
                                {"size", s.size},
                                {"indexGroup", s.indexGroup},
                                {"indexOffset", s.indexOffset},
                                {"dataType", s.dataType},
                                {"flags", s.flags}};
    if (withReadOnly) j["readOnly"] = s.IsReadOnly();
    j["comment"] = s.comment;
    return j;
}

nlohmann::ordered_json TypeJson(const Datatype& t) {
    nlohmann::ordered_json j = {
        {"name", t.name}, {"size", t.size}, {"dataType", t.dataType}, {"flags", t.flags}};
    if (!t.type.empty()) j["type"] = t.type;
    if (!t.comment.empty()) j["comment"] = t.comment;
    if (t.IsArray()) {
        // Set before the loop, so an array type that lists no dimensions still gives [] and not a
        // missing key.
        j["dimensions"] = nlohmann::ordered_json::array();
        for (const ArrayDimension& d : t.dimensions) {
            j["dimensions"].push_back({{"lBound", d.lowerBound}, {"elements", d.elements}});
        }
    }
    if (t.IsStruct()) {
        j["members"] = nlohmann::ordered_json::array();
        for (const Datatype& m : t.members) {
            nlohmann::ordered_json member = TypeJson(m);
            // Added by the parent, after the member's own keys, so the outermost type has no
            // offset.
            member["offset"] = m.offset;
            j["members"].push_back(std::move(member));
        }
    }
    return j;
}

}  // namespace oxqel::tool
