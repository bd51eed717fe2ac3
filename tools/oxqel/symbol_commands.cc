#include "symbol_commands.h"

#include "symbol_client.h"
#include "text_forms.h"
#include "value_codec.h"

#include <oxqel/texts.h>

#include <fnmatch.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>

namespace oxqel::tool {

namespace {

using nlohmann::json;

std::string What(const char* command, const std::string& name) {
    return name.empty() ? std::string(command) + ": datatype upload" : std::string(command) + " " + name;
}

// Rows of text in columns as wide as their widest cell; the last column is not padded.
void PrintColumns(const Output& out, const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> width;
    for (const auto& row : rows) {
        width.resize(std::max(width.size(), row.size()));
        for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(width[c] - row[c].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.Line(line);
    }
}

json TypeJson(const DatatypeInfo& t) {
    json j = {{"name", t.name}, {"size", t.size}, {"dataType", t.dataType}, {"flags", t.flags}};
    if (!t.typeString.empty()) j["type"] = t.typeString;
    if (!t.comment.empty()) j["comment"] = t.comment;
    if (!t.dims.empty()) {
        j["dimensions"] = json::array();
        for (const ArrayDim& d : t.dims) {
            j["dimensions"].push_back({{"lBound", static_cast<int32_t>(d.lBound)}, {"elements", d.elements}});
        }
    }
    if (!t.members.empty()) {
        j["members"] = json::array();
        for (const DatatypeInfo& m : t.members) {
            json member = TypeJson(m);
            member["offset"] = m.offs;
            j["members"].push_back(std::move(member));
        }
    }
    return j;
}

std::string TypeText(const DatatypeInfo& t) {
    if (!t.dims.empty()) return ArrayTypeText(t);
    if (!t.members.empty()) return t.typeString.empty() || t.typeString == t.name ? "STRUCT" : t.typeString;
    return t.typeString;
}

// One line per member, indented by depth, with the members of members below.
void MemberRows(const DatatypeInfo& t, int depth, std::vector<std::vector<std::string>>* rows) {
    for (const DatatypeInfo& m : t.members) {
        std::string place = (m.flags & 0x20) ? "bit " + std::to_string(m.offs)
                            : (m.flags & 0x40) ? "property"
                                               : "+" + std::to_string(m.offs);
        rows->push_back({std::string(2 * depth, ' ') + "." + m.name, TypeText(m), std::to_string(m.size), place,
                         m.comment});
        MemberRows(m, depth + 1, rows);
    }
}

}  // namespace

bool NameMatches(const std::string& pattern, const std::string& name) {
    if (pattern.empty()) return true;
    if (pattern.find_first_of("*?[") != std::string::npos) {
        return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
    }
    return std::search(name.begin(), name.end(), pattern.begin(), pattern.end(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
           }) != name.end();
}

int SymbolsCommand(Session& session, const Output& out, const std::string& pattern) {
    SymbolClient symbols(session.Client(), session.Target());
    std::vector<SymbolInfo> all;
    if (Status s = symbols.UploadSymbols(&all); !s.ok()) return Report(out, "symbols: upload", s);
    json list = json::array();
    std::vector<std::vector<std::string>> rows = {{"NAME", "TYPE", "SIZE", "GROUP", "OFFSET", "FLAGS", "COMMENT"}};
    for (const SymbolInfo& s : all) {
        if (!NameMatches(pattern, s.name)) continue;
        if (out.Json()) {
            list.push_back({{"name", s.name}, {"type", s.type}, {"size", s.size}, {"indexGroup", s.group},
                            {"indexOffset", s.offset}, {"dataType", s.dataType}, {"flags", s.flags},
                            {"comment", s.comment}});
        } else {
            rows.push_back({s.name, s.type, std::to_string(s.size), HexNumber(s.group), HexNumber(s.offset),
                            SymbolFlagsText(s.flags), s.comment});
        }
    }
    if (out.Json()) {
        out.Print({{"symbols", list}});
    } else {
        PrintColumns(out, rows);
    }
    return kExitOk;
}

int TypesCommand(Session& session, const Output& out, const std::string& pattern) {
    SymbolClient symbols(session.Client(), session.Target());
    std::vector<DatatypeInfo> all;
    if (Status s = symbols.UploadDatatypes(&all); !s.ok()) return Report(out, "types: upload", s);
    json list = json::array();
    bool first = true;
    for (const DatatypeInfo& t : all) {
        if (!NameMatches(pattern, t.name)) continue;
        if (out.Json()) {
            list.push_back(TypeJson(t));
            continue;
        }
        if (!first) out.Line("");
        first = false;
        std::string head = t.name + ": " + TypeText(t) + ", " + std::to_string(t.size) + " bytes";
        if (!t.comment.empty()) head += "  (" + t.comment + ")";
        out.Line(head);
        std::vector<std::vector<std::string>> rows;
        MemberRows(t, 1, &rows);
        PrintColumns(out, rows);
    }
    if (out.Json()) out.Print({{"types", list}});
    return kExitOk;
}

int ReadCommand(Session& session, const Output& out, const std::vector<std::string>& names) {
    SymbolClient symbols(session.Client(), session.Target());
    std::vector<SymbolInfo> entries;
    TypeTable types;
    std::string failed;
    if (Status s = DescribeNames(symbols, names, &entries, &types, &failed); !s.ok()) {
        return Report(out, What("read", failed), s);
    }
    // The values asked for, then the properties inside them; all but the properties travel in
    // one sum-up request.
    struct Property {
        size_t owner;
        PropertyMember member;
    };
    std::vector<Property> properties;
    for (size_t i = 0; i < entries.size(); ++i) {
        for (PropertyMember& p : PropertyMembers(types, entries[i].type)) properties.push_back({i, std::move(p)});
    }
    HandleSet handles(symbols);
    std::vector<SymbolClient::Item> items;
    for (size_t i = 0; i < names.size(); ++i) {
        SymbolClient::Item item;
        item.size = entries[i].size;
        item.property = entries[i].group == kQelIgProperty;
        if (Status s = handles.Take(names[i], &item.handle); !s.ok()) return Report(out, What("read", names[i]), s);
        items.push_back(std::move(item));
    }
    std::vector<bool> propertyTaken;
    for (const Property& p : properties) {
        SymbolClient::Item item;
        item.size = p.member.size;
        item.property = true;
        // A property the server does not give a handle for is shown as not read.
        propertyTaken.push_back(handles.Take(names[p.owner] + p.member.path, &item.handle).ok());
        if (propertyTaken.back()) items.push_back(std::move(item));
    }
    if (Status s = symbols.ReadItems(&items); !s.ok()) return Report(out, "read", s);

    std::vector<PropertyValues> propertyValues(names.size());
    for (size_t k = 0, at = names.size(); k < properties.size(); ++k) {
        if (!propertyTaken[k]) continue;
        const SymbolClient::Item& item = items[at++];
        if (item.result != 0) continue;
        DecodedValue v = DecodeValue(types, properties[k].member.type, false, item.value.data(), item.value.size());
        if (v.leaves.size() == 1) propertyValues[properties[k].owner][properties[k].member.path] = v.leaves.front();
    }
    int result = kExitOk;
    json values = json::array();
    for (size_t i = 0; i < names.size(); ++i) {
        const SymbolClient::Item& item = items[i];
        if (item.result != 0) {
            result = out.Json() ? kExitFailed : out.Fail(What("read", names[i]), item.result);
            values.push_back({{"name", names[i]},
                              {"error", {{"code", item.result}, {"text", QelGetResultText(item.result).GetString()}}}});
            continue;
        }
        const bool bit = entries[i].flags & kQelSymFlagBit;
        DecodedValue v = DecodeValue(types, entries[i].type, bit, item.value.data(), item.value.size(), propertyValues[i]);
        values.push_back({{"name", names[i]}, {"type", entries[i].type}, {"size", entries[i].size}, {"value", v.value}});
        if (!out.Json()) {
            for (const ValueLeaf& leaf : v.leaves) out.Line(names[i] + leaf.path + " = " + leaf.text);
        }
    }
    if (out.Json()) out.Print({{"values", values}});
    return result;
}

int WriteCommand(Session& session, const Output& out, const std::string& name, const std::string& text) {
    SymbolClient symbols(session.Client(), session.Target());
    std::vector<SymbolInfo> entries;
    TypeTable types;
    std::string failed;
    if (Status s = DescribeNames(symbols, {name}, &entries, &types, &failed); !s.ok()) {
        return Report(out, What("write", failed), s);
    }
    const SymbolInfo& entry = entries.front();
    const bool bit = entry.flags & kQelSymFlagBit;
    HandleSet handles(symbols);
    uint32_t handle = 0;
    std::vector<uint8_t> value(entry.size);
    // Arrays and structures given in part keep the members not given: start from the present value.
    const bool composite = IsComposite(types, entry.type);
    if (composite) {
        if (Status s = handles.Take(name, &handle); !s.ok()) return Report(out, What("write", name), s);
        if (Status s = symbols.ReadByHandle(handle, entry.size, &value); !s.ok()) return Report(out, What("write", name), s);
        value.resize(entry.size);
    }
    if (auto why = EncodeValue(types, entry.type, bit, text, &value)) return out.Refuse(What("write", name), *why);
    if (!composite) {
        if (Status s = handles.Take(name, &handle); !s.ok()) return Report(out, What("write", name), s);
    }
    if (Status s = symbols.WriteByHandle(handle, value); !s.ok()) return Report(out, What("write", name), s);
    DecodedValue written = DecodeValue(types, entry.type, bit, value.data(), value.size());
    if (out.Json()) {
        out.Print({{"name", name}, {"type", entry.type}, {"size", entry.size}, {"value", written.value}});
    } else {
        for (const ValueLeaf& leaf : written.leaves) out.Line("wrote " + name + leaf.path + " = " + leaf.text);
    }
    return kExitOk;
}

}  // namespace oxqel::tool
