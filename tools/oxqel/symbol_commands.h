// The commands that use a watch server's symbol table: the table as a list, and values read
// and written by symbol name, decoded and encoded by their type.
#pragma once

#include "output.h"
#include "session.h"

#include <string>
#include <vector>

namespace oxqel::tool {

// pattern: a glob (*, ?, [...]) matched without regard to letter case; a pattern without any of
// these matches the names that contain it; empty matches all.
int SymbolsCommand(Session& session, const Output& out, const std::string& pattern);
int TypesCommand(Session& session, const Output& out, const std::string& pattern);
// All values in one sum-up request after a handle per name.
int ReadCommand(Session& session, const Output& out, const std::vector<std::string>& names);
int WriteCommand(Session& session, const Output& out, const std::string& name, const std::string& value);

// The rules of the symbols and types patterns.
bool NameMatches(const std::string& pattern, const std::string& name);

}  // namespace oxqel::tool
