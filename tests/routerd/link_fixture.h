// Nodes for the link tests: each a real oxrouter with its own folder, store and net id,
// listening for links on a free loopback port; test devices on a node; the links' state read
// through the router's own control request; certificates made with the openssl command line.
#pragma once

#include <gtest/gtest.h>
#include <oxqel/byte_order.h>
#include <oxqel/sync.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client.h"
#include "links_status.h"
#include "node_net_id.h"
#include "os.h"
#include "oxqel/internal/net_id_text.h"
#include "oxqel/internal/registry_keys.h"
#include "oxqel/internal/router_wire.h"
#include "oxqel/internal/sqlite_registry_store.h"
#include "platform/wait_until.h"
#include "route_table.h"
#include "routerd/router_fixture.h"
#include "sync/test_device_protocol.h"

namespace oxqel::link::test {

using oxqel::test::kGenerousMs;
using oxqel::test::RunToEnd;
using oxqel::test::WaitUntil;

inline std::string NetIdString(const RovNetId_& id) { return NetIdText(id); }

class Node {
public:
    Node(const std::string& parent, const std::string& name, RovNetId_ id)
        : name_(name), id_(id), folder_(parent + "/" + name), router_(folder_) {
        std::filesystem::create_directories(folder_);
        SqliteRegistryStore store(router_.StoreFile());
        RegKey key;
        EXPECT_TRUE(store.CreateKey(kSystemKey, &key).ok());
        EXPECT_TRUE(store.SetValue(key, "RovNetId", RegValue::Binary(id.octets, 6)).ok());
        store.CloseKey(key);
    }

    enum class Listen { kPlain, kTls, kNone };
    // Starts the router listening on 127.0.0.1 (the port it had before, after a restart) and
    // waits until it says where.
    bool Start(const std::vector<std::string>& options = {}, Listen listen = Listen::kPlain) {
        std::vector<std::string> args = {"--store", router_.StoreFile()};
        if (listen != Listen::kNone) {
            args.insert(args.end(), {listen == Listen::kTls ? "--listen-tls" : "--listen",
                                     "127.0.0.1:" + std::to_string(port_)});
        }
        args.insert(args.end(), options.begin(), options.end());
        if (!router_.Start(args)) return false;
        if (listen == Listen::kNone) return true;
        return WaitUntil([&] {
            const std::string errors = router_.Errors();
            const std::string said = listen == Listen::kTls
                                         ? "listening for TLS links on 127.0.0.1:"
                                         : "listening for links on 127.0.0.1:";
            const size_t at = errors.find(said);
            if (at == std::string::npos) return false;
            port_ = static_cast<uint16_t>(std::stoul(errors.substr(at + said.size())));
            return true;
        });
    }
    void Kill() { router_.Kill(); }
    int Stop() { return router_.Stop(); }
    void Signal(int signal) { kill(router_.Pid(), signal); }

    // This process's ports and the programs it starts from now on go to this node.
    void Use() const {
        setenv("OX_REGISTRY_FILE", router_.StoreFile().c_str(), 1);
        setenv("OX_DEVICE_DIR", router_.DeviceFolder().c_str(), 1);
    }

    // oxrouter ctl with args on this node; its exit code, its output in *out.
    int Ctl(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
        args.insert(args.begin(), "ctl");
        args.insert(args.end(), {"--device-dir", router_.DeviceFolder()});
        return RunToEnd(folder_, oxqel::test::OxrouterPath(), args, out, err);
    }
    bool AddRoute(const Node& peer, bool tls = false) {
        return AddRoute(peer.name_, peer.id_, peer.port_, tls);
    }
    bool AddRoute(const std::string& name, const RovNetId_& id, uint16_t port, bool tls = false,
                  const std::string& host = "127.0.0.1") {
        std::vector<std::string> args = {"route", "add", name, NetIdString(id),
                                         host + ":" + std::to_string(port)};
        if (tls) args.push_back("--tls");
        return Ctl(args) == 0;
    }

    // The links' state, through the control request.
    LinksStatus Links() {
        LinksStatus status;
        router::RouterClient client;
        std::vector<uint8_t> out;
        if (client.Connect(router_.SocketPath()) == 0 &&
            client.Request(wire::kIoCtlLinks, nullptr, 0, &out, 1u << 20) == 0) {
            EXPECT_TRUE(LoadLinksStatus(out.data(), out.size(), &status));
        }
        return status;
    }
    RouteStatus Route(const std::string& name) {
        for (RouteStatus& r : Links().routes) {
            if (r.name == name) return r;
        }
        return {};
    }
    bool LinkUp(const std::string& peer) {
        return WaitUntil([&] { return Route(peer).state == LinkState::kUp; });
    }

    // Writes a value of the router key (Listen, TlsCertificate, ...).
    void SetSetting(const std::string& name, const std::string& value) {
        SqliteRegistryStore store(router_.StoreFile());
        RegKey key;
        ASSERT_TRUE(store.CreateKey(kRouterKey, &key).ok());
        ASSERT_TRUE(store.SetValue(key, name, RegValue::String(value)).ok());
        store.CloseKey(key);
    }

    const std::string& Name() const { return name_; }
    const RovNetId_& Id() const { return id_; }
    uint16_t Port() const { return port_; }
    const std::string& Folder() const { return folder_; }
    oxqel::test::RouterProcess& Router() { return router_; }

private:
    std::string name_;
    RovNetId_ id_;
    std::string folder_;
    oxqel::test::RouterProcess router_;
    uint16_t port_ = 0;
};

// A qel_test_device on a node; ended with SIGTERM.
class Device {
public:
    ~Device() { Stop(); }
    bool Start(const Node& node) {
        node.Use();
        const std::string out = node.Folder() + "/device.out";
        std::filesystem::remove(out);  // what an earlier device said
        if (!process_.Start(QEL_TEST_DEVICE_PATH, {}, out)) return false;
        return WaitUntil([&] {
            const std::string text = oxqel::test::ReadFile(out);
            if (text.rfind("ready ", 0) != 0 || text.back() != '\n') return false;
            addr_ = RovAddr_(node.Id(), static_cast<unsigned short>(std::stoul(text.substr(6))));
            return true;
        });
    }
    void Stop() {
        if (!process_.Running()) return;
        process_.Signal(SIGTERM);
        (void)process_.Wait(10000);
    }
    RovAddr_ Addr() const { return addr_; }

private:
    oxqel::test::ChildProcess process_;
    RovAddr_ addr_;
};

// A CA and node certificates in folder, made as docs/router-links.md shows.
class Certificates {
public:
    explicit Certificates(const std::string& folder) : folder_(folder) {}
    bool MakeCa(const std::string& name) {
        return Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", Path(name + ".key"), "-out", Path(name + ".crt"), "-days",
                    "3650", "-subj", "/CN=" + name});
    }
    // A certificate for subject, signed by ca, naming dnsName; days below 0 make it expired.
    bool MakeNode(const std::string& name, const std::string& ca, const std::string& dnsName,
                  int days = 365) {
        const std::string ext = Path(name + ".ext");
        std::FILE* f = std::fopen(ext.c_str(), "w");
        if (!f) return false;
        std::fprintf(f, "subjectAltName=DNS:%s\n", dnsName.c_str());
        std::fclose(f);
        return Run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", Path(name + ".key"), "-out", Path(name + ".csr"), "-subj",
                    "/CN=" + dnsName}) &&
               Run({"x509", "-req", "-in", Path(name + ".csr"), "-CA", Path(ca + ".crt"), "-CAkey",
                    Path(ca + ".key"), "-CAcreateserial", "-out", Path(name + ".crt"), "-days",
                    std::to_string(days), "-extfile", ext});
    }
    // Names node's certificate, key and the CA file in its store.
    void Give(Node& node, const std::string& name, const std::string& ca) {
        node.SetSetting("TlsCertificate", Path(name + ".crt"));
        node.SetSetting("TlsKey", Path(name + ".key"));
        node.SetSetting("TlsCa", Path(ca + ".crt"));
    }
    std::string Path(const std::string& file) const { return folder_ + "/" + file; }

private:
    bool Run(const std::vector<std::string>& args) {
        std::string err;
        const int code = RunToEnd(folder_, "/usr/bin/openssl", args, nullptr, &err);
        EXPECT_EQ(code, 0) << err;
        return code == 0;
    }
    std::string folder_;
};

inline constexpr RovNetId_ kA = {{10, 0, 0, 1, 1, 1}};
inline constexpr RovNetId_ kB = {{10, 0, 0, 2, 1, 1}};

// Nodes a and b; once linked, the test device on b and a blocking client on a.
class TwoNodesTest : public ::testing::Test {
protected:
    // Starts both routers with options.
    void Start(const std::vector<std::string>& options = {}) {
        ASSERT_FALSE(temp.Path().empty());
        ASSERT_TRUE(a.Start(options));
        ASSERT_TRUE(b.Start(options));
    }
    // Routes both ways, the link up, the device on b and the client on a, which waits 30 s for
    // an answer.
    void Link() {
        ASSERT_TRUE(a.AddRoute(b));
        ASSERT_TRUE(b.AddRoute(a));
        Linked();
    }
    // Once both have their routes: the link up, the device on b and the client on a.
    void Linked() {
        ASSERT_TRUE(a.LinkUp("b"));
        ASSERT_TRUE(b.LinkUp("a"));
        ASSERT_TRUE(device.Start(b));
        a.Use();
        client = std::make_unique<CQelSync>();
        ASSERT_EQ(client->QelSyncSetTimeout(static_cast<int32_t>(kGenerousMs)), 0);
    }
    // Reads 4 bytes of the device's memory at offset.
    int32_t Read(RovAddr_ target, uint32_t offset = 0, uint32_t* value = nullptr) {
        uint8_t bytes[4] = {};
        const int32_t result =
            client->QelSyncReadReq(target, oxqel::test::device::kIgMemory, offset, 4, bytes);
        if (value) *value = le::Load32(bytes);
        return result;
    }

    oxqel::test::TempFolder temp;
    Node a{temp.Path(), "a", kA};
    Node b{temp.Path(), "b", kB};
    Device device;
    std::unique_ptr<CQelSync> client;
};

}  // namespace oxqel::link::test
