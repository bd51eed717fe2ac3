// oxstrings: compiles the text source of a module's string table into the table, as a C++
// source to build into the module or as a table file of its own.
#include <oxqel/version.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "command_line.h"
#include "string_source.h"

namespace {

// Replaces whatever path held, and gives false when opening, writing or flushing failed. A failed
// open needs no test of its own: the stream ignores the write and its state is still bad at the
// end.
bool WriteFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes what is still buffered, so a full disk shows in the state tested next.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Compiles the text source of a module's string table (see docs/logger.md).",
                 "oxstrings"};
    std::string source, cxx, table;
    app.add_option("source", source, "the text source (.strings)")->required();
    app.add_option("--cc", cxx, "write a C++ source that puts the table into the module's section");
    app.add_option("--table", table, "write the table as a file of its own");
    app.set_version_flag("--version", std::string("oxstrings ") + OXQEL_VERSION_STRING);
    if (auto exit = oxqel::tool::ParseCommandLine(app, argc, argv)) return *exit;
    // Exit code 2 marks a call that asks for no output; 1 marks a file or source that fails.
    if (cxx.empty() && table.empty()) {
        std::cerr << "oxstrings: nothing to write: give --cc FILE or --table FILE\n";
        return 2;
    }

    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::cerr << "oxstrings: cannot read " << source << "\n";
        return 1;
    }
    std::stringstream text;
    // An empty file only sets text's fail state, so the parser gets empty text.
    text << in.rdbuf();
    std::vector<oxqel::StringTableEdition> editions;
    oxqel::strings::StringSourceError error;
    // Parsing ends before an output is opened, so a source error leaves earlier output files as
    // they were.
    if (!oxqel::strings::ParseStringSource(text.str(), editions, error)) {
        std::cerr << source << ":" << error.line << ": " << error.message << "\n";
        return 1;
    }
    const std::vector<uint8_t> image = oxqel::EncodeStringTable(editions);
    if (!cxx.empty()) {
        const std::string code = oxqel::strings::TableAsCxxSource(image, source);
        if (!WriteFile(cxx, code.data(), code.size())) {
            std::cerr << "oxstrings: cannot write " << cxx << "\n";
            return 1;
        }
    }
    // Both options may be given; when the table fails here, the C++ source is already written and
    // stays.
    if (!table.empty() && !WriteFile(table, image.data(), image.size())) {
        std::cerr << "oxstrings: cannot write " << table << "\n";
        return 1;
    }
    return 0;
}
