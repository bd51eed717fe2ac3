/*
 * Turns JSON text into a BridgeConfig and a list of problems, going on after a mistake so that one
 * run can name several. ParseConfig owns the result and hands its problem list to a Reader;
 * ReadBroker, ReadTarget and ReadGroup pull their keys through that Reader, which leaves the
 * default in place where a key is absent or wrong. CheckBases runs last, as it compares the
 * finished targets. LoadConfig wraps ParseConfig and adds the checks that open files, with
 * ReadPassword among them.
 */
#include "bridge_config.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "topics.h"

namespace oxqel::bridge {

namespace {

using Json = nlohmann::json;

// One day, 86400000 ms, which fits an int and a uint32_t, so the casts in ReadGroup lose nothing.
constexpr int kMaxMs = 24 * 3600 * 1000;

// Walks the document and notes every problem with the path of the key it is about.
class Reader {
public:
    // Keeps a reference, so the list must outlive the Reader. Problems are appended, which lets a
    // second Reader go on with the same list.
    explicit Reader(std::vector<std::string>& problems) : problems_(problems) {}

    void Problem(const std::string& where, const std::string& what) {
        problems_.push_back(where.empty() ? what : where + ": " + what);
    }

    // Whether j is an object; notes the keys it has that are not among known.
    bool Object(const Json& j, const std::string& where, std::initializer_list<const char*> known) {
        if (!j.is_object()) {
            Problem(where.empty() ? "the file" : where, "is not a JSON object");
            return false;
        }
        // A wrong key does not stop the reading: the answer is still true and the known keys are
        // taken. The messages name the key and leave out its value, since a password may stand
        // there.
        for (const auto& [key, value] : j.items()) {
            bool found = false;
            for (const char* k : known) found = found || key == k;
            if (key == "password") {
                Problem(
                    Join(where, key),
                    "the password is not given here: name a file that holds it with password_file");
            } else if (!found) {
                Problem(Join(where, key), "unknown key");
            }
        }
        return true;
    }

    // An absent key leaves *out as it was, so the defaults of the structs hold; required adds a
    // problem for that case.
    void Text(const Json& j, const std::string& where, const char* key, std::string* out,
              bool required = false) {
        const auto it = j.find(key);
        if (it == j.end()) {
            if (required) Problem(Join(where, key), "is missing");
            return;
        }
        // The type is tested first because get_ref throws on a value that is not a string.
        if (!it->is_string() || it->get_ref<const std::string&>().empty()) {
            Problem(Join(where, key), "must be a text, not empty");
            return;
        }
        *out = it->get<std::string>();
    }

    // Whether key is there; a number in [low, high] goes to *out.
    bool Number(const Json& j, const std::string& where, const char* key, int64_t low, int64_t high,
                int64_t* out) {
        const auto it = j.find(key);
        if (it == j.end()) return false;
        // 3.0 is refused, as the parser stores it as a floating-point number. A value from 2^63 up
        // to 2^64 - 1 turns negative in int64_t and so fails the low bound, which is 0 or more in
        // every call here.
        if (!it->is_number_integer() || it->get<int64_t>() < low || it->get<int64_t>() > high) {
            Problem(Join(where, key), "must be a whole number from " + std::to_string(low) +
                                          " to " + std::to_string(high));
            // True because the key is there, though *out keeps its old value; the problem just
            // noted makes ok() false.
            return true;
        }
        *out = it->get<int64_t>();
        return true;
    }

    void Flag(const Json& j, const std::string& where, const char* key, bool* out) {
        const auto it = j.find(key);
        if (it == j.end()) return;
        if (!it->is_boolean()) {
            Problem(Join(where, key), "must be true or false");
            return;
        }
        *out = it->get<bool>();
    }

    void Texts(const Json& j, const std::string& where, const char* key,
               std::vector<std::string>* out) {
        const auto it = j.find(key);
        if (it == j.end()) return;
        if (!it->is_array()) {
            Problem(Join(where, key), "must be a list of texts");
            return;
        }
        // A bad entry is skipped and named by its index, as in "targets[0].writable[2]"; the
        // entries after it are still read.
        for (size_t i = 0; i < it->size(); ++i) {
            const Json& e = (*it)[i];
            if (!e.is_string() || e.get_ref<const std::string&>().empty()) {
                Problem(Join(where, key) + "[" + std::to_string(i) + "]",
                        "must be a text, not empty");
                continue;
            }
            out->push_back(e.get<std::string>());
        }
    }

    // Builds the path shown in a problem: "broker" and "host" give "broker.host", while a key at
    // the top level stands alone.
    static std::string Join(const std::string& where, const std::string& key) {
        return where.empty() ? key : where + "." + key;
    }

private:
    std::vector<std::string>& problems_;
};

std::string HostName() {
    char name[256] = {};
    // The last byte of the zeroed buffer is never offered to gethostname, so a name cut short
    // still ends in a null.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

void ReadBroker(Reader& r, const Json& j, BrokerConfig* b) {
    const std::string at = "broker";
    if (!r.Object(
            j, at,
            {"host", "port", "client_id", "keep_alive_s", "tls", "username", "password_file"}))
        return;
    r.Text(j, at, "host", &b->host);
    r.Text(j, at, "client_id", &b->clientId);
    r.Text(j, at, "username", &b->username);
    r.Text(j, at, "password_file", &b->passwordFile);
    int64_t n = 0;
    if (r.Number(j, at, "keep_alive_s", 5, 65535, &n)) b->keepAliveS = static_cast<int>(n);
    if (const auto tls = j.find("tls"); tls != j.end()) {
        const std::string t = at + ".tls";
        if (r.Object(*tls, t, {"ca_file", "cert_file", "key_file"})) {
            TlsConfig c;
            r.Text(*tls, t, "ca_file", &c.caFile, true);
            r.Text(*tls, t, "cert_file", &c.certFile);
            r.Text(*tls, t, "key_file", &c.keyFile);
            // True when exactly one of the two is given.
            if (c.certFile.empty() != c.keyFile.empty())
                r.Problem(t, "cert_file and key_file go together");
            b->tls = c;
        }
    }
    // The default port depends on TLS, so it is set after tls has been read and before a given
    // port replaces it.
    b->port = b->tls ? 8883 : 1883;
    if (r.Number(j, at, "port", 1, 65535, &n)) b->port = static_cast<int>(n);
    // BrokerLink hands the password over together with the user name, and without a name it would
    // not be used.
    if (!b->passwordFile.empty() && b->username.empty())
        r.Problem(at + ".password_file", "needs a username");
}

void ReadGroup(Reader& r, const Json& j, const std::string& at, VariableGroup* g) {
    if (!r.Object(
            j, at,
            {"names", "patterns", "mode", "cycle_ms", "max_delay_ms", "qos", "retain", "split"}))
        return;
    r.Texts(j, at, "names", &g->names);
    r.Texts(j, at, "patterns", &g->patterns);
    if (g->names.empty() && g->patterns.empty())
        r.Problem(at, "names no variable: give names or patterns");
    std::string mode = "change";
    r.Text(j, at, "mode", &mode);
    // -1 stands for a cycle_ms that was not given, which each mode fills in differently: 0 for
    // "change", 1000 ms for "cycle".
    int64_t cycle = -1, delay = 0, qos = 0;
    const bool hasCycle = r.Number(j, at, "cycle_ms", 0, kMaxMs, &cycle);
    (void)r.Number(j, at, "max_delay_ms", 0, kMaxMs, &delay);
    if (r.Number(j, at, "qos", 0, 2, &qos)) g->qos = static_cast<int>(qos);
    if (mode == "change") {
        g->watch = WatchOptions::OnChange(static_cast<uint32_t>(delay),
                                          static_cast<uint32_t>(cycle < 0 ? 0 : cycle));
    } else if (mode == "cycle") {
        // An explicit 0 is accepted in "change" mode but is a problem here. The 1000 used below
        // then just keeps the options well formed.
        if (hasCycle && cycle == 0)
            r.Problem(Reader::Join(at, "cycle_ms"), "a cycle of 0 ms: give at least 1");
        g->watch = WatchOptions::Cycle(static_cast<uint32_t>(cycle < 1 ? 1000 : cycle),
                                       static_cast<uint32_t>(delay));
    } else {
        r.Problem(Reader::Join(at, "mode"), "is \"change\" or \"cycle\"");
    }
    r.Flag(j, at, "retain", &g->retain);
    r.Flag(j, at, "split", &g->split);
}

void ReadTarget(Reader& r, const Json& j, const std::string& at, TargetConfig* t) {
    if (!r.Object(j, at, {"target", "name", "variables", "writable"})) return;
    r.Text(j, at, "target", &t->target, true);
    // A missing target has been noted by Text already, so it is not reported a second time as
    // malformed.
    if (!t->target.empty()) {
        if (auto a = ParseTarget(t->target)) {
            t->address = *a;
        } else {
            r.Problem(
                Reader::Join(at, "target"),
                "is not a target: give NETID:PORT (192.168.1.10.1.1:851) or a port of this node");
        }
    }
    r.Text(j, at, "name", &t->name);
    if (!t->name.empty()) {
        if (std::string p = LevelProblem(t->name, "the name"); !p.empty())
            r.Problem(Reader::Join(at, "name"), p);
    }
    r.Texts(j, at, "writable", &t->writable);
    const auto vars = j.find("variables");
    if (vars == j.end() || !vars->is_array() || vars->empty()) {
        r.Problem(Reader::Join(at, "variables"),
                  "must be a list of at least one group of variables");
        return;
    }
    // The group is added before it is read, and the pointer to it is used during that one call;
    // the next emplace_back may move the groups.
    for (size_t i = 0; i < vars->size(); ++i) {
        ReadGroup(r, (*vars)[i], Reader::Join(at, "variables") + "[" + std::to_string(i) + "]",
                  &t->groups.emplace_back());
    }
}

// Two targets whose topics would be the same.
void CheckBases(Reader& r, const BridgeConfig& c) {
    const TopicForm form(c.topicForm);
    std::set<std::pair<std::string, unsigned>> seen;
    for (size_t i = 0; i < c.targets.size(); ++i) {
        const TargetConfig& t = c.targets[i];
        if (t.target.empty()) continue;
        // The same choice of node as in Bridge::SetSubscriptions: the name, else the net id before
        // the last colon ("192.168.1.10.1.1" from "192.168.1.10.1.1:851"), else empty for a bare
        // port.
        std::string node = !t.name.empty()   ? t.name
                           : t.address.netId ? t.target.substr(0, t.target.rfind(':'))
                                             : "";
        // Parts that the topic form leaves out cannot tell two targets apart. With a form that has
        // no port, two unnamed targets on one net id with ports 851 and 852 both become {node, 0},
        // and the later one is reported.
        if (!form.UsesNode()) node.clear();
        const unsigned port = form.UsesPort() ? t.address.port : 0;
        if (!seen.insert({node, port}).second) {
            r.Problem(
                "targets[" + std::to_string(i) + "]",
                "publishes to the same topics as a target before it: give it a name of its own");
        }
    }
}

// The parser's words, without any of the text it read (which might be a secret put in the
// wrong place).
std::string ParseProblem(const Json::parse_error& e) {
    std::string words = e.what();
    // Drops the exception's name and number, which stand before these words.
    const size_t at = words.find("parse error");
    if (at != std::string::npos) words.erase(0, at);
    const size_t read = words.find("; last read: '");
    if (read != std::string::npos) {
        // Erases from "; last read: '" through the closing quote and keeps "; expected ...". The
        // search runs from the end because the text read could hold the same characters; with no
        // such ending, everything from read on goes.
        const size_t expected = words.rfind("'; expected");
        words.erase(read, expected != std::string::npos && expected > read ? expected + 1 - read
                                                                           : std::string::npos);
    }
    return "is not JSON: " + words;
}

void CheckReadable(Reader& r, const std::string& where, const std::string& path) {
    if (path.empty()) return;
    std::ifstream f(path);
    if (!f) r.Problem(where, "cannot read " + path + ": " + std::strerror(errno));
}

}  // namespace

ConfigResult ParseConfig(const std::string& text) {
    // r and c both refer into result, so an early return carries what was found up to then.
    ConfigResult result;
    Reader r(result.problems);
    BridgeConfig& c = result.config;
    try {
        Json j;
        try {
            // Caught apart from the outer handler so that the message passes through ParseProblem
            // and does not repeat the text read.
            j = Json::parse(text);
        } catch (const Json::parse_error& e) {
            r.Problem("", ParseProblem(e));
            return result;
        }
        if (!r.Object(j, "", {"broker", "prefix", "topic_form", "queue_limit", "targets"}))
            return result;
        if (const auto b = j.find("broker"); b != j.end()) ReadBroker(r, *b, &c.broker);
        // Filled in before the check below, so a host name that cannot be a topic level is noticed
        // as well. The id is checked as a level because the bridge makes its status topic from it.
        if (c.broker.clientId.empty()) c.broker.clientId = "oxbridge-" + HostName();
        if (std::string p = LevelProblem(c.broker.clientId, "the client id"); !p.empty())
            r.Problem("broker.client_id", p);
        r.Text(j, "", "prefix", &c.prefix);
        if (std::string p = TopicProblem(c.prefix, "the prefix"); !p.empty())
            r.Problem("prefix", p);
        r.Text(j, "", "topic_form", &c.topicForm);
        if (std::string p = TopicForm::Problem(c.topicForm); !p.empty()) r.Problem("topic_form", p);
        int64_t limit = 0;
        if (r.Number(j, "", "queue_limit", 1, 100000000, &limit))
            c.queueLimit = static_cast<size_t>(limit);
        const auto targets = j.find("targets");
        if (targets == j.end() || !targets->is_array() || targets->empty()) {
            r.Problem("targets", "must be a list of at least one target");
        } else {
            // A target that fails to read still takes its place in c.targets, so the index
            // CheckBases reports is the one in the JSON list.
            for (size_t i = 0; i < targets->size(); ++i) {
                ReadTarget(r, (*targets)[i], "targets[" + std::to_string(i) + "]",
                           &c.targets.emplace_back());
            }
            // Needs the topic form and all the targets, hence after the loop.
            CheckBases(r, c);
        }
    } catch (const std::exception& e) {
        r.Problem("", std::string("cannot be read: ") + e.what());
    }
    return result;
}

ConfigResult LoadConfig(const std::string& path) {
    std::ifstream f(path);
    if (!f) {
        ConfigResult result;
        result.problems.push_back("cannot read " + path + ": " + std::strerror(errno));
        return result;
    }
    std::stringstream text;
    text << f.rdbuf();
    ConfigResult result = ParseConfig(text.str());
    // Appends to the problems ParseConfig found; the file checks run even when there are some.
    Reader r(result.problems);
    const BrokerConfig& b = result.config.broker;
    if (b.tls) {
        CheckReadable(r, "broker.tls.ca_file", b.tls->caFile);
        CheckReadable(r, "broker.tls.cert_file", b.tls->certFile);
        CheckReadable(r, "broker.tls.key_file", b.tls->keyFile);
    }
    if (!b.passwordFile.empty()) {
        std::string why;
        // Read just to see whether it can be; the password is dropped here and the config keeps
        // the path alone.
        if (!ReadPassword(b.passwordFile, &why)) r.Problem("broker.password_file", why);
    }
    return result;
}

std::optional<std::string> ReadPassword(const std::string& path, std::string* why) {
    std::ifstream f(path);
    if (!f) {
        *why = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string line;
    // getline leaves out the newline, and a '\r' from a CRLF file is taken off next. Other blanks
    // stay part of the password. An empty file and an empty first line both end in the "holds no
    // password" case.
    std::getline(f, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
        *why = path + " holds no password on its first line";
        return std::nullopt;
    }
    return line;
}

}  // namespace oxqel::bridge
