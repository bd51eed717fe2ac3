#include "symbol_commands.h"

#include <oxqel/error_codes.h>
#include <oxqel/texts.h>
#include <poll.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "csv.h"
#include "oxqel/internal/qel_port_glue.h"
#include "symbol_json.h"
#include "text_forms.h"

namespace oxqel::cli {

namespace {

std::string What(const char* command, const std::string& name) {
    return std::string(command) + " " + EscapeText(name);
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

// The text of a symbol's flags for a listing: "bit", "reference", "read-only", joined by ", ".
std::string SymbolFlagsText(const SymbolInfo& s) {
    std::string text;
    auto add = [&](bool on, const char* name) {
        if (!on) return;
        if (!text.empty()) text += ", ";
        text += name;
    };
    add(s.IsBit(), "bit");
    add(s.IsReference(), "reference");
    add(s.IsReadOnly(), "read-only");
    return text;
}

// "ARRAY [1..3, 0..1] OF INT".
std::string ArrayTypeText(const Datatype& t) {
    std::string text = "ARRAY [";
    for (size_t d = 0; d < t.dimensions.size(); ++d) {
        if (d) text += ", ";
        const int64_t low = t.dimensions[d].lowerBound;
        text += std::to_string(low) + ".." + std::to_string(low + t.dimensions[d].elements - 1);
    }
    return text + "] OF " + EscapeText(t.type);
}

std::string TypeText(const Datatype& t) {
    if (t.IsArray()) return ArrayTypeText(t);
    if (t.IsStruct()) return t.type.empty() || t.type == t.name ? "STRUCT" : EscapeText(t.type);
    return EscapeText(t.type);
}

// One line per member, indented by depth, with the members of members below.
void MemberRows(const Datatype& t, int depth, std::vector<std::vector<std::string>>* rows) {
    for (const Datatype& m : t.members) {
        const std::string place = m.IsBit()        ? "bit " + std::to_string(m.offset)
                                  : m.IsProperty() ? "property"
                                                   : "+" + std::to_string(m.offset);
        rows->push_back({std::string(2 * depth, ' ') + "." + EscapeText(m.name), TypeText(m),
                         std::to_string(m.size), place, EscapeText(m.comment)});
        MemberRows(m, depth + 1, rows);
    }
}

// Prints one round of a read; false when a name failed.
bool PrintRead(const Output& out, const std::vector<ReadResult>& results, bool csv, bool timed,
               int64_t now) {
    bool all = true;
    JsonDoc values = JsonDoc::array();
    std::string rows;
    for (const ReadResult& r : results) {
        if (!r.ok()) {
            all = false;
            if (out.Json()) {
                values.push_back(
                    {{"name", r.name},
                     {"error", {{"code", r.status.code()}, {"text", r.status.message()}}}});
            } else {
                (void)out.Fail(What("read", r.name), r.status);
            }
            continue;
        }
        if (out.Json()) {
            values.push_back({{"name", r.name},
                              {"size", r.size},
                              {"type", r.type},
                              {"value", ValueJson(r.value)}});
        } else if (csv) {
            rows += CsvRows(now, r.name, r.value);
        } else {
            for (const Value::Line& line : r.value.Lines())
                out.Line(EscapeText(r.name + line.path) + " = " + line.text);
        }
    }
    if (out.Json()) {
        JsonDoc document = {{"values", values}};
        if (timed) document["time"] = UtcTimeText(now);
        out.Print(document);
    } else if (csv && !rows.empty()) {
        rows.pop_back();
        out.Line(rows);
    }
    return all;
}

}  // namespace

int SymbolsCommand(Session& session, const Output& out, const std::string& pattern) {
    auto all = session.Device().Symbols(pattern);
    if (!all.ok()) return out.Fail("symbols: upload", all.status());
    JsonDoc list = JsonDoc::array();
    std::vector<std::vector<std::string>> rows = {
        {"NAME", "TYPE", "SIZE", "GROUP", "OFFSET", "FLAGS", "COMMENT"}};
    for (const SymbolInfo& s : *all) {
        if (out.Json()) {
            list.push_back(tool::SymbolJson(s, false));
        } else {
            rows.push_back({EscapeText(s.name), EscapeText(s.type), std::to_string(s.size),
                            HexNumber(s.indexGroup), HexNumber(s.indexOffset), SymbolFlagsText(s),
                            EscapeText(s.comment)});
        }
    }
    if (out.Json()) {
        out.Print(JsonDoc{{"symbols", list}});
    } else {
        PrintColumns(out, rows);
    }
    return kExitOk;
}

int TypesCommand(Session& session, const Output& out, const std::string& pattern) {
    auto all = session.Device().Types(pattern);
    if (!all.ok()) return out.Fail("types: upload", all.status());
    JsonDoc list = JsonDoc::array();
    bool first = true;
    for (const Datatype& t : *all) {
        if (out.Json()) {
            list.push_back(tool::TypeJson(t));
            continue;
        }
        if (!first) out.Line("");
        first = false;
        std::string head =
            EscapeText(t.name) + ": " + TypeText(t) + ", " + std::to_string(t.size) + " bytes";
        if (!t.comment.empty()) head += "  (" + EscapeText(t.comment) + ")";
        out.Line(head);
        std::vector<std::vector<std::string>> rows;
        MemberRows(t, 1, &rows);
        PrintColumns(out, rows);
    }
    if (out.Json()) out.Print(JsonDoc{{"types", list}});
    return kExitOk;
}

int ReadCommand(Session& session, const Output& out, const ReadOptions& options, int stopFd) {
    bool all = true;
    if (options.csv && !out.Json()) out.Line(kCsvHeader);
    for (unsigned round = 0;; ++round) {
        const int64_t now = QelPortTime();
        all = PrintRead(out, session.Device().Read(options.names), options.csv,
                        options.intervalMs.has_value(), now) &&
              all;
        if (!options.intervalMs || (options.count && round + 1 >= *options.count)) break;
        // Until the next round, or Ctrl-C.
        pollfd stop = {stopFd, POLLIN, 0};
        const int n = poll(&stop, 1, static_cast<int>(*options.intervalMs));
        if (n > 0) break;
        if (n < 0 && errno != EINTR)
            return out.Fail("read: waiting for the next round", std::strerror(errno));
    }
    return all ? kExitOk : kExitFailed;
}

int WriteCommand(Session& session, const Output& out, const std::string& name,
                 const std::string& text) {
    Client& client = session.Device();
    auto entry = client.Describe(name);
    if (!entry.ok()) return out.Fail(What("write", name), entry.status());
    // Arrays and structures are given as JSON, plain values as they are.
    auto type = client.Type(entry->type);
    const bool composite = type.ok() && (type->IsArray() || type->IsStruct());
    Value value(text);
    if (composite) {
        auto parsed = Value::FromJson(text);
        if (!parsed.ok()) {
            return out.Refuse(What("write", name),
                              "'" + EscapeText(text) + "' does not parse as " +
                                  EscapeText(entry->type) +
                                  " (give an array as [1, 2, 3] and a structure as {\"A\": 1, "
                                  "\"B\": \"text\"})");
        }
        value = std::move(*parsed);
    }
    Value written;
    const Status s = client.Write(name, value, &written);
    if (s.code() == kQelErrInvalidParamAtServiceCall)
        return out.Refuse(What("write", name), s.detail());
    if (!s.ok()) return out.Fail(What("write", name), s);
    if (out.Json()) {
        out.Print(JsonDoc{{"name", name},
                          {"size", entry->size},
                          {"type", entry->type},
                          {"value", ValueJson(written)}});
    } else {
        for (const Value::Leaf& leaf : written.Leaves()) {
            out.Line("wrote " + EscapeText(name + leaf.path) + " = " + leaf.value->ToText());
        }
    }
    return kExitOk;
}

void AddSymbolsCommand(CLI::App& app, ChosenCommand& chosen) {
    auto pattern = std::make_shared<std::string>();
    auto* symbols = app.add_subcommand(
        "symbols", "The symbol table: name, type, size, index group and offset, comment");
    symbols->add_option("PATTERN", *pattern, "Names to show: a glob (*, ?), or a part of the name");
    symbols->callback([&chosen, pattern] {
        chosen.device = [pattern](Session& s, const Output& o, int) {
            return SymbolsCommand(s, o, *pattern);
        };
    });
}

void AddTypesCommand(CLI::App& app, ChosenCommand& chosen) {
    auto pattern = std::make_shared<std::string>();
    auto* types = app.add_subcommand("types", "The datatypes of the table with their members");
    types->add_option("PATTERN", *pattern, "Types to show: a glob (*, ?), or a part of the name");
    types->callback([&chosen, pattern] {
        chosen.device = [pattern](Session& s, const Output& o, int) {
            return TypesCommand(s, o, *pattern);
        };
    });
}

void AddReadCommand(CLI::App& app, ChosenCommand& chosen) {
    struct Options {
        ReadOptions read;
        unsigned interval = 0, rounds = 0;
    };
    auto options = std::make_shared<Options>();
    auto* read = app.add_subcommand(
        "read", "Read values by name, decoded by their type (one request for all)");
    read->add_option("NAME", options->read.names,
                     "Symbol names, e.g. MAIN.COUNTER, MAIN.AXES[2].POS")
        ->required();
    read->add_flag("--csv", options->read.csv,
                   "Rows of time,name,value, one per member or element");
    auto* interval = read->add_option("--interval", options->interval,
                                      "Read again every MS milliseconds, until --count or Ctrl-C")
                         ->check(CLI::Range(1u, 86400000u));
    auto* count =
        read->add_option("--count", options->rounds, "Read N times in all (with --interval)")
            ->needs(interval);
    read->callback([&chosen, options, interval, count] {
        if (interval->count()) options->read.intervalMs = options->interval;
        if (count->count()) options->read.count = options->rounds;
        chosen.needsStop = interval->count() > 0;
        chosen.device = [options](Session& s, const Output& o, int stopFd) {
            return ReadCommand(s, o, options->read, stopFd);
        };
    });
}

void AddWriteCommand(CLI::App& app, ChosenCommand& chosen) {
    struct Options {
        std::string name, value;
    };
    auto options = std::make_shared<Options>();
    auto* write = app.add_subcommand("write", "Write a value by name, encoded by its type");
    write->add_option("NAME", options->name, "Symbol name")->required();
    write
        ->add_option(
            "VALUE", options->value,
            "The value: 42, -1.5, TRUE, text; arrays and structures as JSON: [1, 2], {\"A\": 1}")
        ->required();
    write->callback([&chosen, options] {
        chosen.device = [options](Session& s, const Output& o, int) {
            return WriteCommand(s, o, options->name, options->value);
        };
    });
}

}  // namespace oxqel::cli
