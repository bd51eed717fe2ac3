/*
 * Turns one sample into CSV lines: the value is walked leaf by leaf, and each leaf becomes a row
 * whose name and value cells pass through the same quoting, beside the time that the sample's rows
 * share.
 */
#include "csv.h"

#include "text_forms.h"

namespace oxqel::cli {

namespace {

std::string Field(const std::string& text) {
    // An array element's comma is enough to quote its name, as in "MAIN.M[2,3]"; a quote inside is
    // doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CellOf(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::kNone:
            return "";
        case Value::Kind::kString:
            return EscapeText(v.AsString());
        default:
            return v.ToText();
    }
}

}  // namespace

std::string CsvRows(int64_t stamp100ns, const std::string& name, const Value& value) {
    const std::string time = UtcTimeText(stamp100ns);
    std::string rows;
    for (const Value::Leaf& leaf : value.Leaves()) {
        rows += time + "," + Field(EscapeText(name + leaf.path)) + "," +
                Field(CellOf(*leaf.value)) + "\n";
    }
    return rows;
}

}  // namespace oxqel::cli
