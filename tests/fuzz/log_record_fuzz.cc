// The logger's side of a log message: oxlogger taking a received message apart (header, the
// format that travels as the first argument or the message id's text from a module, the
// arguments) and writing its text and JSON lines.
// Input: mode (bit 0: texts of message ids come from a module), then the message.
// Properties: the record counts every byte received and reads none beyond them; each line is one
// line; the JSON line is a JSON document.
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_support.h"
#include "log_line.h"
#include "log_record.h"
#include "oxqel/internal/resource_strings.h"

namespace {

std::string ModuleWithTexts() {
    const std::string path = oxqel::fuzz::PrivateFolder() + "/messages.table";
    const auto table = oxqel::EncodeStringTable(
        {{"en", {{1, "Motor %s stopped at %d"}, {2, "%q %Q %p %lld %f %a"}, {3, "plain text"}}}});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(table.data()),
               static_cast<std::streamsize>(table.size()));
    return path;
}

// One line: a line break, if any, only at its end.
bool OneLine(const std::string& line) {
    const size_t lf = line.find('\n');
    return lf == std::string::npos || lf + 1 == line.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const oxqel::logger::LogDecoder plain("");
    static const oxqel::logger::LogDecoder withModule(ModuleWithTexts());
    if (size == 0) return 0;
    const oxqel::logger::LogDecoder& decoder = (data[0] & 1) != 0 ? withModule : plain;
    const auto message = oxqel::fuzz::ExactCopy(data + 1, size - 1);
    const oxqel::logger::LogRecord r = decoder.Decode("10.0.0.1.1.1:851", message.get(), size - 1);
    FUZZ_CHECK(r.length == size - 1);
    const std::string text = oxqel::logger::RecordLine(r, oxqel::logger::LineFormat::kText, 0);
    const std::string json = oxqel::logger::RecordLine(r, oxqel::logger::LineFormat::kJson, 0);
    FUZZ_CHECK(OneLine(text) && OneLine(json));
    FUZZ_CHECK(nlohmann::json::accept(json));
    return 0;
}
