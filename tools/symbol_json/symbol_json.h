// Symbols and datatypes of a server's table as JSON objects, the one form that oxqel --json and
// oxweb's API both write.
#pragma once

#include <oxqel/value.h>

#include <nlohmann/json.hpp>

namespace oxqel::tool {

// name, type, size, indexGroup, indexOffset, dataType, flags, then readOnly where asked for
// (the web API has it), and comment.
nlohmann::ordered_json SymbolJson(const SymbolInfo& symbol, bool withReadOnly);

// name, size, dataType, flags; type and comment when not empty; the dimensions of an array; the
// members of a structure, each as its own datatype with its offset.
nlohmann::ordered_json TypeJson(const Datatype& type);

}  // namespace oxqel::tool
