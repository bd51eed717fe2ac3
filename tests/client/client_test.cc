// The typed client against the soft PLC on a real router: reads and writes by name of every kind
// of value, per-name results, partial writes, refusals, the symbol table, and the target.
#include <gtest/gtest.h>
#include <oxqel/client.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>
#include <unistd.h>

#include "oxqel/softplc_fixture.h"

namespace {

using namespace oxqel::test;
using oxqel::Value;

// Drives the client from end to end: calls go by name through the router to the soft PLC, and the
// tests compare the decoded values or the error codes that come back. Open reports a failed open
// and hands back null, so a test checks the pointer before it uses it. Writes are proved by
// reading back, often through another name that covers the same data. The environment variables
// that choose target, store and device folder belong to the whole process, so a test that changes
// one puts it back before its first fatal assertion.
class ClientTest : public SoftPlcTest {
protected:
    // EXPECT and a null result stand in for ASSERT, which GoogleTest allows only in functions that
    // return void. An empty target is passed on as it is, which lets a test reach the OX_TARGET
    // fallback.
    std::unique_ptr<oxqel::Client> Open(const std::string& target = "851") {
        oxqel::ClientOptions options;
        options.target = target;
        auto client = oxqel::Client::Open(options);
        EXPECT_TRUE(client.ok()) << client.status().message();
        return client.ok() ? std::move(*client) : nullptr;
    }
};

TEST_F(ClientTest, ReadsEveryKindOfValueByName) {
    auto client = Open();
    ASSERT_TRUE(client);
    struct Case {
        const char* name;
        Value::Kind kind;
    };
    // The names cover each way to reach a value: lower case, a nested member, an element by its
    // indices, a property. P_COUNTER gives the address itself, while the added ^ follows it to the
    // unsigned counter.
    for (const Case& c :
         {Case{"MAIN.COUNTER", Value::Kind::kUInt}, Case{"main.sine", Value::Kind::kReal},
          Case{"BASE.SINT", Value::Kind::kInt}, Case{"MAIN.LAMPS", Value::Kind::kArray},
          Case{"MAIN.BLINK", Value::Kind::kBool}, Case{"MAIN.AXIS", Value::Kind::kStruct},
          Case{"MAIN.AXIS.LIMITS.HIGH", Value::Kind::kReal},
          Case{"MAIN.MATRIX[2,3]", Value::Kind::kInt}, Case{"MAIN.MESSAGE", Value::Kind::kString},
          Case{"MAIN.P_COUNTER", Value::Kind::kAddress},
          Case{"MAIN.P_COUNTER^", Value::Kind::kUInt},
          Case{"MAIN.MOTOR.SPEED", Value::Kind::kReal}}) {
        auto v = client->Read(c.name);
        ASSERT_TRUE(v.ok()) << c.name << ": " << v.status().message();
        EXPECT_EQ(v->kind(), c.kind) << c.name << " = " << v->ToJson();
    }
    auto axis = client->Read("MAIN.AXIS");
    ASSERT_TRUE(axis.ok());
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix: POS must be the first member printed.
    EXPECT_EQ(axis->ToJson().rfind("{\"POS\":", 0), 0u) << "declared order: " << axis->ToJson();
    // 100.0 is the limit while nobody has written it; the write test below sets the same member to
    // 80.
    EXPECT_EQ(axis->Find("LIMITS")->Find("HIGH")->AsReal(), 100.0);
    // A structure read whole shows its property, which the server computes when asked by handle.
    auto motor = client->Read("MAIN.MOTOR");
    ASSERT_TRUE(motor.ok());
    EXPECT_EQ(motor->Find("SPEED")->kind(), Value::Kind::kReal) << motor->ToJson();
}

TEST_F(ClientTest, ManyNamesGiveOneResultEachSoAnUnknownOneLosesNoOther) {
    auto client = Open();
    ASSERT_TRUE(client);
    // Results keep the order of the names. Two of the five must fail, one between good names, so a
    // failure that cut the list short or shifted it would show at index 2 or 4.
    auto r = client->Read(std::vector<std::string>{"MAIN.COUNTER", "MAIN.NOPE", "MAIN.MOTOR.SPEED",
                                                   "MAIN.MATRIX[9,9]", "MAIN.AXIS.POS"});
    ASSERT_EQ(r.size(), 5u);
    EXPECT_TRUE(r[0].ok()) << r[0].status.message();
    EXPECT_EQ(r[0].type, "UDINT");
    EXPECT_EQ(r[0].size, 4u);
    EXPECT_EQ(r[1].status.code(), oxqel::kQelErrSymbolNotFound);
    EXPECT_EQ(r[1].name, "MAIN.NOPE");
    EXPECT_TRUE(r[2].ok()) << r[2].status.message();
    // The array exists and only its indices lie outside, so the code differs from that of an
    // unknown name.
    EXPECT_EQ(r[3].status.code(), oxqel::kQelErrInvalidArrayIndex);
    EXPECT_TRUE(r[4].ok());
    // Handles taken ahead, a result each.
    auto prepared = client->Prepare({"MAIN.SINE", "MAIN.NOPE"});
    ASSERT_EQ(prepared.size(), 2u);
    EXPECT_TRUE(prepared[0].ok());
    EXPECT_EQ(prepared[1].code(), oxqel::kQelErrSymbolNotFound);
    // The same names again come from the handles kept.
    auto again = client->Read(std::vector<std::string>{"MAIN.COUNTER", "MAIN.NOPE"});
    EXPECT_TRUE(again[0].ok());
    EXPECT_EQ(again[1].status.code(), oxqel::kQelErrSymbolNotFound);
}

TEST_F(ClientTest, WritesWholeValuesAndOnlyTheMembersGiven) {
    auto client = Open();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Write("MAIN.MESSAGE", Value("hello")).ok());
    EXPECT_EQ(client->Read("MAIN.MESSAGE")->AsString(), "hello");
    // LOW is not given: it keeps what it was.
    Value written;
    ASSERT_TRUE(
        client->Write("MAIN.AXIS", *Value::FromJson(R"({"LIMITS": {"HIGH": 80}})"), &written).ok());
    // The third argument receives only what was sent, in the member's own type: HIGH is an LREAL,
    // so the integer 80 comes back as 80.0, and LOW does not appear.
    EXPECT_EQ(written.ToJson(), R"({"LIMITS":{"HIGH":80.0}})");
    auto limits = client->Read("MAIN.AXIS.LIMITS");
    ASSERT_TRUE(limits.ok());
    EXPECT_EQ(limits->ToJson(), R"({"LOW":-100.0,"HIGH":80.0})");
    // A row of the matrix, and a property, each on its own in one combined write.
    ASSERT_TRUE(client->Write("MAIN.MATRIX", *Value::FromJson("[[11, 12]]")).ok());
    // One row of two values is less than the matrix holds. Indices begin at 1, so 11 lands in
    // [1,1] and 12 in [1,2].
    EXPECT_EQ(client->Read("MAIN.MATRIX[1,2]")->AsInt(), 12);
    ASSERT_TRUE(client->Write("MAIN.MOTOR", *Value::FromJson(R"({"SPEED": 120.5})")).ok());
    // A speed of 120.5 arrives in SETPOINT as 1205, ten times the number, which a plain copy of
    // the bytes would not give.
    EXPECT_EQ(client->Read("MAIN.MOTOR.SETPOINT")->AsInt(), 1205);
    // Many pairs at once, a result each.
    auto results =
        client->Write({{"BASE.INT", -5}, {"MAIN.SERIAL", 1}, {"BASE.REAL", 1.5}, {"MAIN.NOPE", 1}});
    // The refused pairs stand second and fourth, so the third shows that a refusal does not stop
    // the pairs after it.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_TRUE(results[0].ok()) << results[0].message();
    EXPECT_EQ(results[1].code(), oxqel::kQelErrAccessDenied);
    EXPECT_TRUE(results[2].ok());
    EXPECT_EQ(results[3].code(), oxqel::kQelErrSymbolNotFound);
    EXPECT_EQ(client->Read("BASE.INT")->AsInt(), -5);
}

TEST_F(ClientTest, AValueThatDoesNotFitIsRefusedBeforeAnythingIsSent) {
    auto client = Open();
    ASSERT_TRUE(client);
    // The 7 is a marker: the last line of this test reads it again to show that the refused 70000
    // changed nothing.
    ASSERT_TRUE(client->Write("BASE.INT", 7).ok());
    oxqel::Status s = client->Write("BASE.INT", 70000);
    EXPECT_EQ(s.code(), oxqel::kQelErrInvalidParamAtServiceCall);
    EXPECT_EQ(s.detail(), "'70000' does not parse as INT (a whole number from -32768 to 32767)");
    // The second row is shorter than the first. A short list alone is accepted, as [[11, 12]] is
    // above, but rows of unequal length are not.
    EXPECT_EQ(client->Write("MAIN.MATRIX", *Value::FromJson("[[1, 2], [3]]")).code(),
              oxqel::kQelErrInvalidParamAtServiceCall);
    // 22 characters against a limit of 20.
    EXPECT_EQ(
        client->Write("MAIN.MESSAGE", Value(std::string(11 * 2, 'x'))).detail(),
        "'" + std::string(22, 'x') + "' does not parse as STRING(20) (a text of at most 20 bytes)");
    EXPECT_EQ(client->Read("BASE.INT")->AsInt(), 7);
}

TEST_F(ClientTest, SymbolsTypesAndDescriptions) {
    auto client = Open();
    ASSERT_TRUE(client);
    auto symbols = client->Symbols("MAIN.*");
    ASSERT_TRUE(symbols.ok()) << symbols.status().message();
    ASSERT_FALSE(symbols->empty());
    for (const auto& s : *symbols) EXPECT_EQ(s.name.rfind("MAIN.", 0), 0u);
    // Without a star, the lower-case word still finds a symbol that has more in its name, and
    // exactly one.
    auto serial = client->Symbols("serial");
    ASSERT_EQ(serial->size(), 1u);
    EXPECT_TRUE(serial->front().IsReadOnly());
    auto axis = client->Type("ST_AXIS");
    ASSERT_TRUE(axis.ok());
    ASSERT_EQ(axis->members.size(), 6u);
    EXPECT_EQ(axis->members[0].name, "POS");
    auto matrix = client->Type("T_MATRIX");
    ASSERT_TRUE(matrix.ok());
    // Three by four elements, both counted from 1, which is why [2,3] can be read and [9,9]
    // cannot.
    EXPECT_EQ(matrix->dimensions, (std::vector<oxqel::ArrayDimension>{{1, 3}, {1, 4}}));
    // One byte more than the 20 characters, for the terminating zero.
    EXPECT_EQ(client->Type("STRING(20)")->size, 21u);
    EXPECT_EQ(client->Type("NO_SUCH_TYPE").code(), oxqel::kQelErrSymbolNotFound);
    auto types = client->Types("ST_*");
    ASSERT_TRUE(types.ok());
    EXPECT_EQ(types->size(), 2u);
    auto high = client->Describe("MAIN.AXIS.LIMITS.HIGH");
    ASSERT_TRUE(high.ok());
    EXPECT_EQ(high->type, "LREAL");
    EXPECT_EQ(high->size, 8u);
}

TEST_F(ClientTest, DeviceServicesAndRawBytes) {
    auto client = Open();
    ASSERT_TRUE(client);
    auto info = client->ReadDeviceInfo();
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->name, "oxsoftplc");
    EXPECT_EQ(client->ReadState()->state, 5);
    // Asking for more than there is succeeds with a shorter answer, so a caller must go by the
    // size of the result.
    auto bytes = client->ReadRaw(0x4020, 0, 100000);
    ASSERT_TRUE(bytes.ok());
    EXPECT_LT(bytes->size(), 100000u);
    EXPECT_EQ(client->WriteControl(15).code(), oxqel::kQelErrServiceNotSupported);
}

TEST_F(ClientTest, TargetsAndTheirFaults) {
    EXPECT_EQ(oxqel::ParseTarget("851")->port, 851);
    EXPECT_FALSE(oxqel::ParseTarget("851")->netId.has_value());
    auto full = oxqel::ParseTarget("10.1.2.3.1.1:852");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->port, 852);
    EXPECT_EQ(full->netId, (RovNetId_{{10, 1, 2, 3, 1, 1}}));
    // 0 and 65536 lie just outside the valid ports, one net id has five parts instead of six, and
    // 256 does not fit a byte.
    for (const char* bad :
         {"", "0", "65536", "1.2.3.4.5:851", "1.2.3.4.5.256:1", "x:851", "851x"}) {
        EXPECT_FALSE(oxqel::ParseTarget(bad)) << bad;
    }
    oxqel::ClientOptions options;
    // A net id without a port is refused when opening, before any request.
    options.target = "10.1.2.3.1.1";
    EXPECT_EQ(oxqel::Client::Open(options).code(), oxqel::kQelErrInvalidParamAtServiceCall);
    // OX_TARGET when no target is given; the given one first.
    setenv("OX_TARGET", "10.1.2.3.1.1:851", 1);
    auto client = Open("");
    // Removed before the assertion, which would leave the test at once and let the variable reach
    // later ones.
    unsetenv("OX_TARGET");
    ASSERT_TRUE(client);
    EXPECT_EQ(client->TargetAddress().port, 851);
    EXPECT_EQ(client->ReadDeviceInfo()->name, "oxsoftplc");
    // Opening does not ask whether anyone listens on the port, so the failure appears only with
    // the first request.
    auto missing = Open("999");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->ReadState().code(), oxqel::kRovErrTargetPortNotFound);
}

// A shell that sets only the device folder: the store named holds no net id (it is not even
// there), the router names the node, and nothing is created for the client.
TEST_F(ClientTest, WithoutAStoreTheNetIdComesFromTheRouter) {
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::string store = std::getenv("OX_REGISTRY_FILE");
    const std::string none = folder_.Path() + "/no-store.db";
    setenv("OX_REGISTRY_FILE", none.c_str(), 1);
    auto client = Open();
    // Declared out here so that the results outlive the client and are checked after the
    // environment is restored.
    std::vector<oxqel::ReadResult> read;
    if (client) read = client->Read(std::vector<std::string>{"MAIN.COUNTER"});
    // The client ends while the variable still names the missing store, so its closing is covered
    // by the check for files too.
    client.reset();
    setenv("OX_REGISTRY_FILE", store.c_str(), 1);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0].ok()) << read[0].status.message();
    // SQLite keeps a write-ahead log and a shared memory file beside a database, so those must be
    // absent as well.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_NE(access((none + suffix).c_str(), F_OK), 0) << suffix;
    }
}

// A port made over a store that holds a net id takes it as before, router or not.
TEST_F(ClientTest, AStoreThatHoldsANetIdIsUsedAsBefore) {
    CQelSync sync(0, 1, "before");
    ASSERT_EQ(sync.RovPortConnected(), 1);
    EXPECT_EQ(sync.RovGetNetId(), kPlcNode);
    auto client = Open();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->TargetAddress().netId, kPlcNode);
}

// A server that went and came back as a new process: a read in between says so and forgets the
// handles kept, so that the next read takes the new process's.
TEST_F(ClientTest, AServerThatWentAwayLeavesNoHandleBehind) {
    auto client = Open();
    ASSERT_TRUE(client);
    // Fills the client with handles of the first process; the second result is checked because LOW
    // is read again after the restart.
    ASSERT_TRUE(
        client->Read(std::vector<std::string>{"MAIN.SERIAL", "MAIN.AXIS.LIMITS.LOW"})[1].ok());
    ASSERT_EQ(plc_.Stop(), 0);
    // This read is a needed step, not just a check: its failure is what makes the client drop the
    // kept handles.
    EXPECT_EQ(client->Read("MAIN.SERIAL").code(), oxqel::kRovErrTargetPortNotFound);
    ASSERT_TRUE(plc_.Start(folder_.Path()));
    auto again = client->Read(std::vector<std::string>{"MAIN.SERIAL", "MAIN.AXIS.LIMITS.LOW"});
    EXPECT_EQ(again[0].value.AsUInt(), 20240501u) << again[0].status.message();
    EXPECT_EQ(again[1].value.AsReal(), -100.0) << again[1].status.message();
}

TEST_F(ClientTest, WithoutARouterTheFailureSaysWhy) {
    TempFolder empty;
    setenv("OX_DEVICE_DIR", empty.Path().c_str(), 1);
    auto client = oxqel::Client::Open();
    // Restored before the assertions, since a fatal one would leave the empty folder set for later
    // tests.
    setenv("OX_DEVICE_DIR", router_->DeviceFolder().c_str(), 1);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.code(), oxqel::kRovErrSystemError);
    // Looks for the path inside the detail, so the text around it may change but the place that
    // was tried must be named.
    EXPECT_NE(client.status().detail().find("no router at " + empty.Path() + "/OxRouter"),
              std::string::npos)
        << client.status().message();
}

}  // namespace
