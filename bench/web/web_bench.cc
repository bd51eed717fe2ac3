// oxweb against the soft PLC with 1000 extra values (oxsoftplc --values 1000), through a real
// oxrouter, in the same run as the typed client it is built on:
// - GET /api/v1/values of 100 names over a kept connection beside Client::Read of the same 100
//   names (one sum-up each), in turns: p50 and p99 (target: p50 within 2 x);
// - 10 event streams of the 1000 values every 100 ms at once, beside a watch of the typed client
//   on the same names running meanwhile: how long after its server time stamp a value reaches a
//   stream's reader and the watch's callback (target: the streams' p99 at most 20 ms more than
//   the watch's), and the share of one processor oxweb uses meanwhile (target under 5 %).
#include <benchmark/benchmark.h>
#include <oxqel/client.h>
#include <oxqel/config.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "device_setup.h"
#include "routerd/router_fixture.h"

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using oxqel::bench::Latency;
using oxqel::bench::Measure;
using oxqel::bench::Now;
using oxqel::bench::Runs;

// Both benchmarks share one set of child processes, which TheStack starts on its first call and
// main deletes at the end. The benchmarks put their figures into the global Latency and Runs
// objects, and main turns those into the report once the benchmarks have run, so the report has no
// other source. BM_Values100 times whole requests from the caller's side. BM_Streams instead
// compares server time stamps with this machine's wall clock, in reader threads and a watch
// callback that an atomic flag switches on and off together.
constexpr int kValues = 1000;
constexpr int kReadNames = 100;
constexpr int kStreams = 10;
constexpr int kStreamSeconds = 10;
// Goes into both the stream's URL and the watch's options, so that the two sides are asked for the
// same rate.
constexpr int kIntervalMs = 100;

// Names(3) gives "MAIN.VALUE_1,MAIN.VALUE_2,MAIN.VALUE_3". Counting starts at 1, as the soft PLC's
// extra values do, and count must not exceed kValues or the last names would not exist.
std::string Names(int count) {
    std::string list;
    for (int i = 1; i <= count; ++i)
        list += (i > 1 ? "," : "") + std::string("MAIN.VALUE_") + std::to_string(i);
    return list;
}

std::vector<std::string> NameList(int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back("MAIN.VALUE_" + std::to_string(i));
    return names;
}

// Milliseconds since 1970 of the wall clock, as the stamps are.
double WallMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "2024-05-01T12:03:07.250Z" as milliseconds since 1970; 0 when it does not parse.
double IsoMs(const char* text) {
    struct tm parts {};
    int millis = 0;
    // All seven numbers must be read; a text cut short gives a smaller count and so 0, which
    // callers take as "no stamp".
    if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis) != 7) {
        return 0;
    }
    // struct tm counts years from 1900 and months from 0: 2024-05 becomes 124 and 4.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the parts as UTC, which the Z stands for; mktime would shift the result by the
    // local time zone. The milliseconds are added after the seconds are scaled, so 07.250 ends as
    // 7000 + 250.
    return static_cast<double>(timegm(&parts)) * 1000 + millis;
}

// The router, the soft PLC with its extra values and oxweb, each a child of this program.
struct Stack {
    // Declared first and so destroyed last: the router and the output files of the children live
    // in this folder.
    oxqel::test::TempFolder folder;
    std::unique_ptr<oxqel::test::RouterProcess> router;
    oxqel::test::ChildProcess plc, web;
    // Stays 0 until oxweb has printed its address, the last step of Start, so the benchmarks test
    // it to learn whether the whole stack is up.
    uint16_t port = 0;

    bool Start() {
        router = std::make_unique<oxqel::test::RouterProcess>(folder.Path());
        if (!OrxRegWriteLocalMachineId(oxqel::bench::kBenchNodeId) || !router->Start())
            return false;
        const std::string plcOut = folder.Path() + "/plc.out", webOut = folder.Path() + "/web.out";
        if (!plc.Start(OXSOFTPLC_PATH, {"--values", std::to_string(kValues)}, plcOut)) return false;
        // oxweb is started only once the PLC serves. The pattern has no group, hence the null
        // port: Wait would otherwise convert an empty match.
        if (!Wait(plcOut, std::regex("oxsoftplc: serving on "), nullptr)) return false;
        // Port 0 lets the system pick a free port; the real one is read from oxweb's output.
        if (!web.Start(OXWEB_PATH, {"--listen", "127.0.0.1:0"}, webOut)) return false;
        // The slash after the digits matters: without it a line written only in part could match
        // with a shortened port.
        if (!Wait(webOut, std::regex("serving http://127\\.0\\.0\\.1:(\\d+)/"), &port))
            return false;
        return true;
    }
    // Reads the whole file again every 10 ms, up to 3000 times, so it gives up after about 30 s.
    // When port is not null, the pattern's first group must be the number.
    static bool Wait(const std::string& file, const std::regex& pattern, uint16_t* port) {
        for (int i = 0; i < 3000; ++i) {
            const std::string text = oxqel::test::ReadFile(file);
            std::smatch match;
            if (std::regex_search(text, match, pattern)) {
                if (port) *port = static_cast<uint16_t>(std::stoul(match[1]));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "web_bench: no line \"%s\" in %s\n", "serving", file.c_str());
        return false;
    }
    // Stops in reverse order of starting: oxweb, then the PLC it reads from. The router goes after
    // this body, when the members are destroyed.
    ~Stack() {
        web.Signal(SIGTERM);
        (void)web.Wait(10000);
        plc.Signal(SIGTERM);
        (void)plc.Wait(10000);
    }
};

// A failed start still returns a Stack, with port 0, and is not tried again. The object is on the
// heap so that main decides when the children stop.
Stack* TheStack() {
    static Stack* stack = [] {
        auto* s = new Stack;
        if (!s->Start())
            std::fprintf(stderr, "web_bench: the router, soft PLC or oxweb did not start\n");
        return s;
    }();
    return stack;
}

// A kept HTTP connection doing GETs.
class HttpClient {
public:
    // A failed connect is not reported here; it shows when the first Get fails to write and
    // returns "".
    explicit HttpClient(uint16_t port) : socket_(io_) {
        boost::system::error_code ec;
        socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
        host_ = "127.0.0.1:" + std::to_string(port);
    }
    // The body of a 200 answer, or "" for anything else.
    std::string Get(const std::string& target) {
        // 11 means HTTP/1.1, where a connection stays open by default, so later calls reuse the
        // socket.
        http::request<http::empty_body> request(http::verb::get, target, 11);
        request.set(http::field::host, host_);
        boost::system::error_code ec;
        http::write(socket_, request, ec);
        if (ec) return {};
        http::response<http::string_body> response;
        http::read(socket_, buffer_, response, ec);
        if (ec || response.result_int() != 200) return {};
        return std::move(response.body());
    }

private:
    // Must come before socket_, which is built on it and has to be destroyed first.
    net::io_context io_;
    tcp::socket socket_;
    // Kept between calls because a read may take in bytes beyond the current answer, which the
    // next read needs.
    boost::beast::flat_buffer buffer_;
    std::string host_;
};

// The reads, taken in turns, make this many runs of each side; the streams run once per run.
constexpr size_t kRuns = 5;
constexpr int kStreamRuns = 3;
Latency gWebRead, gClientRead;
// Each run of BM_Streams adds one figure to each of these. gBeyondWatchP99 takes the difference
// within a run, so both sides saw the same load.
Runs gStreamP50, gStreamP99, gWatchP50, gWatchP99, gBeyondWatchP99;
Runs gWebCpuShare, gStreamValuesPerSecond, gWatchValuesPerSecond;

void BM_Values100(benchmark::State& state) {
    Stack* stack = TheStack();
    auto client = oxqel::Client::Open();
    if (!stack->port || !client.ok()) return state.SkipWithError("no stack");
    HttpClient http(stack->port);
    const std::string target = "/api/v1/values?names=" + Names(kReadNames);
    const std::vector<std::string> names = NameList(kReadNames);
    // The size check also catches the "" of a failed Get. The 100 names alone come to 1292
    // characters, so a body that carries them all passes.
    oxqel::bench::TimedOp web{[&] { return http.Get(target).size() > 1000; }, {}};
    oxqel::bench::TimedOp direct{[&] {
                                     const std::vector<oxqel::ReadResult> results =
                                         (*client)->Read(names);
                                     return results.size() == names.size() && results.back().ok();
                                 },
                                 {}};
    for (auto _ : state) {
        if (!oxqel::bench::TakeTurns({&web, &direct}, 20))
            return state.SkipWithError("a read failed");  // warm
        // Drops the times of the 20 warming turns, so that only the 2000 below count.
        web.ns.clear();
        direct.ns.clear();
        if (!oxqel::bench::TakeTurns({&web, &direct}, 2000))
            return state.SkipWithError("a read failed");
    }
    gWebRead.AddRuns(web.ns, kRuns);
    gClientRead.AddRuns(direct.ns, kRuns);
    oxqel::bench::ShowLatency(state, "web_", gWebRead);
    oxqel::bench::ShowLatency(state, "client_", gClientRead);
}
// One iteration, because the loop body does its own 2000 turns; with more, each would clear the
// times of the one before.
BENCHMARK(BM_Values100)->Iterations(1)->Unit(benchmark::kMillisecond);

// utime + stime of a process, in seconds.
double CpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or a ")", so the fields
    // are counted from the last one.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // Skipping ") " makes the first word field 3, which is where the loop starts counting; utime
    // is field 14 and stime 15.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // The fields are in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// An event stream's reader: the delay of each value after its time stamp, while measuring.
class StreamReader {
public:
    StreamReader(uint16_t port, const std::string& target, std::atomic<bool>& measuring)
        : socket_(io_), measuring_(measuring) {
        boost::system::error_code ec;
        socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
        const std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        if (!ec) net::write(socket_, net::buffer(request), ec);
        ok_ = !ec;
        // Started last, since Run uses ok_ and the socket at once. After a failed connect the
        // thread ends immediately and delays stays empty.
        thread_ = std::thread([this] { Run(); });
    }
    ~StreamReader() { Stop(); }
    // Ends the stream and its thread; delays may be read after.
    void Stop() {
        // Makes a second call harmless: BM_Streams calls Stop itself and the destructor calls it
        // again.
        if (!thread_.joinable()) return;
        boost::system::error_code ec;
        // Wakes the thread from its blocking read with an error or end of stream; without this,
        // join would wait as long as the stream goes on.
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        thread_.join();
    }
    // Filled by the reader's thread without a lock, so it may be read only after Stop has joined
    // that thread.
    std::vector<double> delays;  // ms

private:
    void Run() {
        std::string pending;
        char buffer[65536];
        static const std::string kTime = "\"time\":\"";
        while (ok_) {
            boost::system::error_code ec;
            const size_t n = socket_.read_some(net::buffer(buffer), ec);
            if (ec) break;
            // Taken once per read and before the search, so the time spent parsing does not count
            // as delay.
            const double now = WallMs();
            pending.append(buffer, n);
            size_t at = 0;
            for (;;) {
                const size_t time = pending.find(kTime, at);
                // 24 is the length of a stamp such as 2024-05-01T12:03:07.250Z. One cut off by the
                // end of the read waits in pending for the next bytes.
                if (time == std::string::npos || time + kTime.size() + 24 > pending.size()) break;
                // Only the recording depends on the flag; stamps are still passed over outside the
                // measured time, so that pending does not pile up.
                if (measuring_.load(std::memory_order_relaxed)) {
                    if (const double stamp = IsoMs(pending.c_str() + time + kTime.size())) {
                        delays.push_back(now - stamp);
                    }
                }
                at = time + kTime.size();
            }
            // Drops everything up to the last marker handled, so no stamp counts twice, and keeps
            // the tail, which may hold the start of the next marker.
            pending.erase(0, at);
        }
    }
    net::io_context io_;
    tcp::socket socket_;
    // A reference to the caller's flag, which must outlive this reader.
    std::atomic<bool>& measuring_;
    bool ok_ = false;
    std::thread thread_;
};

void BM_Streams(benchmark::State& state) {
    Stack* stack = TheStack();
    auto client = oxqel::Client::Open();
    if (!stack->port || !client.ok()) return state.SkipWithError("no stack");
    const std::string target = "/api/v1/stream?mode=cycle&interval=" + std::to_string(kIntervalMs) +
                               "&names=" + Names(kValues);
    for (auto _ : state) {
        // The flag, the mutex and the delays are declared before the watch and the readers that
        // refer to them, so they are destroyed after them, on an early return too.
        std::atomic<bool> measuring{false};
        std::mutex mutex;
        std::vector<double> watchDelays;
        auto watch = (*client)->Watch(
            NameList(kValues), oxqel::WatchOptions::Cycle(kIntervalMs),
            [&](const oxqel::WatchEvent& e) {
                if (e.kind != oxqel::WatchEvent::Kind::kValue || !measuring) return;
                // 100 ns since 1601 to ms since 1970.
                const double stamp = static_cast<double>(e.timeStamp - 116444736000000000LL) / 1e4;
                // The benchmark's thread takes the same mutex before it reads watchDelays.
                std::lock_guard lock(mutex);
                watchDelays.push_back(WallMs() - stamp);
            });
        if (!watch.ok()) return state.SkipWithError("the watch failed");
        std::vector<std::unique_ptr<StreamReader>> readers;
        for (int i = 0; i < kStreams; ++i)
            readers.push_back(std::make_unique<StreamReader>(stack->port, target, measuring));
        std::this_thread::sleep_for(
            std::chrono::seconds(2));  // every stream and the watch under way
        const double cpuBefore = CpuSeconds(stack->web.Pid());
        const double start = Now();
        measuring = true;
        std::this_thread::sleep_for(std::chrono::seconds(kStreamSeconds));
        measuring = false;
        const double seconds = (Now() - start) / 1e9;
        // Processor seconds over elapsed seconds: 0.3 s used in 10 s is 3 %.
        gWebCpuShare.Add((CpuSeconds(stack->web.Pid()) - cpuBefore) / seconds * 100);
        watch->reset();
        std::vector<double> streamDelays;
        for (auto& reader : readers) {
            // Must come before delays is read in the next line.
            reader->Stop();
            streamDelays.insert(streamDelays.end(), reader->delays.begin(), reader->delays.end());
        }
        // The average for one stream. 1000 values every 100 ms make 10000 a second, so ten
        // complete streams give about 1000000 delays in 10 s.
        gStreamValuesPerSecond.Add(static_cast<double>(streamDelays.size()) / kStreams / seconds);
        const auto stream = Measure(streamDelays);
        std::lock_guard lock(mutex);
        gWatchValuesPerSecond.Add(static_cast<double>(watchDelays.size()) / seconds);
        const auto direct = Measure(watchDelays);
        gStreamP50.Add(stream.p50);
        gStreamP99.Add(stream.p99);
        gWatchP50.Add(direct.p50);
        gWatchP99.Add(direct.p99);
        gBeyondWatchP99.Add(stream.p99 - direct.p99);
    }
}
// Each iteration is a full run with its own watch and streams, and adds one figure to every Runs
// object.
BENCHMARK(BM_Streams)->Iterations(kStreamRuns)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    oxqel::bench::Report report;
    benchmark::Initialize(&argc, argv);
    (void)TheStack();  // the children die with the thread that started them: this one
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    using Rule = oxqel::bench::Report::Rule;
    // 2.0 is a factor on the client's p50, while the Bound calls below take fixed limits in their
    // own unit.
    report.Target("GET /api/v1/values of 100 names p50 (beside Client::Read of them)", gWebRead.p50,
                  gClientRead.p50, "us", Rule::kAtMost, 2.0);
    report.Compare("GET /api/v1/values of 100 names p99 (beside Client::Read of them)",
                   gWebRead.p99, gClientRead.p99, "us");
    report.Compare(
        "10 streams of 1000 values every 100 ms: delay after the time stamp p50 (beside a watch)",
        gStreamP50, gWatchP50, "ms");
    report.Compare(
        "10 streams of 1000 values every 100 ms: delay after the time stamp p99 (beside a watch)",
        gStreamP99, gWatchP99, "ms");
    report.Bound("the streams' p99 delay beyond the watch's", gBeyondWatchP99, "ms", Rule::kAtMost,
                 20);
    report.Bound("oxweb's share of one processor serving the 10 streams", gWebCpuShare, "%",
                 Rule::kAtMost, 5);
    report.Compare("values per second reaching each stream (beside the watch)",
                   gStreamValuesPerSecond, gWatchValuesPerSecond, "/s");
    report.Print();
    // Stops the children while their starting thread still lives. TheStack would go on returning
    // the deleted pointer, so nothing may use it after this.
    delete TheStack();
    return 0;
}
