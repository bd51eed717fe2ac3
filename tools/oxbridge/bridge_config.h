// The configuration of oxbridge: the broker, the topics, and per target the variables it
// publishes and the names it lets the broker's clients write. Read from one JSON file; every
// problem in it is named, not only the first (docs/bridge.md lists every key).
#pragma once

#include <oxqel/client.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oxqel::bridge {

struct TlsConfig {
    std::string caFile;    // the CA that signed the broker's certificate
    std::string certFile;  // the bridge's own certificate and key, for a broker that asks for one
    std::string keyFile;
};

struct BrokerConfig {
    std::string host = "localhost";
    int port = 1883;  // 8883 with TLS when not given
    std::string clientId;
    int keepAliveS = 30;
    std::optional<TlsConfig> tls;
    std::string username;
    std::string passwordFile;  // read when the bridge starts; its contents are never shown
};

// Variables of a target published alike.
struct VariableGroup {
    std::vector<std::string> names;     // as given: symbols, members, elements
    std::vector<std::string> patterns;  // over the symbol table (NameMatches)
    WatchOptions watch;
    int qos = 0;
    bool retain = true;
    bool split = false;  // each leaf of a structure or array on a topic of its own
};

struct TargetConfig {
    std::string target;  // "NETID:PORT" or "PORT", as the typed client reads it
    Target address;
    std::string name;  // the NODE level of its topics instead of the net id; may be empty
    std::vector<VariableGroup> groups;
    std::vector<std::string> writable;  // shell-style patterns over whole names (NameMatchesWhole)
};

struct BridgeConfig {
    BrokerConfig broker;
    std::string prefix = "oxqel";
    std::string topicForm = "{prefix}/{node}/{port}/{name}";
    size_t queueLimit = 100000;
    std::vector<TargetConfig> targets;
};

struct ConfigResult {
    BridgeConfig config;
    std::vector<std::string> problems;  // "where: what is wrong"; empty when the file is good
    bool ok() const { return problems.empty(); }
};

// The configuration in text. File names in it are taken as they stand (relative to where the
// bridge runs); files are not opened here.
ConfigResult ParseConfig(const std::string& text);
// The configuration in the file, with the files it names checked for reading (the TLS files,
// the password file); a file that cannot be read is a problem like any other.
ConfigResult LoadConfig(const std::string& path);

// The password in the file: its first line. nullopt with the reason in *why (which never holds
// any of the file's contents).
std::optional<std::string> ReadPassword(const std::string& path, std::string* why);

}  // namespace oxqel::bridge
