/*
 * Runs two commands that subscribe to named values: one shows each notification as it arrives, the
 * other writes samples to a CSV file for a set time. The Add functions declare the options and
 * store a closure in the chosen command, to be run later with a session, an output and a stop
 * descriptor. Each command passes the session a callback that shares counters and flags with the
 * command's own thread, guarded by a local mutex. The command's thread sleeps in poll until it
 * should end, drops the watch, and only then lets go of what the callback uses.
 */
#include "watch_command.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "csv.h"
#include "text_forms.h"

namespace oxqel::cli {

namespace {

// Wakes the command's thread from the callbacks' thread.
class Wake {
public:
    // The counter starts at 0, so the descriptor is not readable until Signal adds to it. Nothing
    // reads it afterwards, so a signal sent before the wait begins still ends that wait.
    Wake() : fd_(eventfd(0, EFD_CLOEXEC)) {}
    ~Wake() {
        if (fd_ >= 0) close(fd_);
    }
    int Fd() const { return fd_; }
    void Signal() const {
        // An eventfd takes writes of exactly eight bytes, hence the 64-bit integer.
        const uint64_t one = 1;
        (void)!write(fd_, &one, sizeof one);
    }

private:
    int fd_;
};

// Waits for Ctrl-C or the wake; false (errno set) when the wait failed.
bool WaitForEnd(int stopFd, int wakeFd) {
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        // With a timeout of -1, poll returns only for a ready descriptor or an error, and an
        // interrupting signal (EINTR) just starts the wait again.
        const int n = poll(fds, 2, -1);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

// Returns nullopt only for a value event. The callbacks handle values apart and dereference the
// result unchecked, so a new event kind needs a text here and an object in NewsJson.
std::optional<std::string> NewsText(const WatchEvent& e) {
    const bool router = e.cause == WatchEvent::Cause::kRouter;
    switch (e.kind) {
        case WatchEvent::Kind::kGone:
            return router ? "the router went away; waiting for it to come back" : "server gone";
        case WatchEvent::Kind::kBack:
            return router ? "the router is back" : "server back";
        case WatchEvent::Kind::kEnded:
            return EscapeText(std::string(e.name)) + ": " + e.status.message();
        case WatchEvent::Kind::kLost:
            return std::to_string(e.count) +
                   " samples were lost: they came faster than they could be shown";
        case WatchEvent::Kind::kValue:
            break;
    }
    return std::nullopt;
}

std::optional<JsonDoc> NewsJson(const WatchEvent& e) {
    const char* who = e.cause == WatchEvent::Cause::kRouter ? "router" : "server";
    switch (e.kind) {
        case WatchEvent::Kind::kGone:
            return JsonDoc{{who, "gone"}};
        case WatchEvent::Kind::kBack:
            return JsonDoc{{who, "back"}};
        case WatchEvent::Kind::kEnded:
            return JsonDoc{{"name", std::string(e.name)},
                           {"ended", true},
                           {"error", {{"code", e.status.code()}, {"text", e.status.message()}}}};
        case WatchEvent::Kind::kLost:
            return JsonDoc{{"lost", e.count}};
        case WatchEvent::Kind::kValue:
            break;
    }
    return std::nullopt;
}

int WatchCommand(Session& session, const Output& out, const WatchCommandOptions& options,
                 int stopFd) {
    // A count of 0 is already met, so nothing is subscribed and no CSV header is printed.
    if (options.count && *options.count == 0) return kExitOk;
    Wake wake;
    if (wake.Fd() < 0) return out.Fail("watch", std::strerror(errno));
    std::mutex lock;
    unsigned shown = 0;
    // Counts names refused at the start as well as names that end later. With three names, one
    // refused and two ended, it reaches 3 and the command finishes.
    size_t ended = 0;
    bool finished = false;
    if (options.csv && !out.Json()) out.Line(kCsvHeader);
    auto callback = [&](const WatchEvent& e) {
        std::lock_guard<std::mutex> g(lock);
        // Events can still arrive between the wake and the end of the watch. Dropping them keeps
        // --count 3 at three notifications.
        if (finished) return;
        if (e.kind != WatchEvent::Kind::kValue) {
            if (out.Json()) {
                out.Print(*NewsJson(e));
            } else if (options.csv) {
                // In CSV mode news goes to stderr, so that it does not mix with the rows.
                std::fprintf(stderr, "%s\n", NewsText(e)->c_str());
            } else {
                out.Line(*NewsText(e));
            }
            if (e.kind == WatchEvent::Kind::kEnded && ++ended == options.names.size()) {
                finished = true;
                wake.Signal();
            }
            return;
        }
        const std::string name(e.name);
        if (out.Json()) {
            out.Print(JsonDoc{{"time", UtcTimeText(e.timeStamp)},
                              {"timeStamp", e.timeStamp},
                              {"name", name},
                              {"value", ValueJson(e.value)}});
        } else if (options.csv) {
            std::string rows = CsvRows(e.timeStamp, name, e.value);
            // The last line end is removed because Line is used for output here, while
            // RecordCommand writes the same rows to its file with their own line ends. The check
            // matters because pop_back on an empty string is undefined.
            if (!rows.empty()) rows.pop_back();
            out.Line(rows);
        } else {
            const std::string time = LocalTimeText(e.timeStamp);
            for (const Value::Line& line : e.value.Lines()) {
                out.Line(time + "  " + EscapeText(name + line.path) + " = " + line.text);
            }
        }
        // One notification counts once, however many lines its members took, and news does not
        // count at all.
        if (options.count && ++shown >= *options.count) {
            finished = true;
            wake.Signal();
        }
    };
    const WatchOptions mode =
        options.onChange ? WatchOptions::OnChange() : WatchOptions::Cycle(options.cycleMs);
    auto watch = session.Device().Watch(options.names, mode, callback);
    if (!watch.ok()) return out.Fail("watch " + EscapeText(options.names.front()), watch.status());
    // The names that cannot be watched are told; the others go on.
    int result = kExitOk;
    {
        // The callback may already be running by now, and it changes the same counter.
        std::lock_guard<std::mutex> g(lock);
        for (size_t i = 0; i < options.names.size(); ++i) {
            // Results are matched to the requested names by index.
            const Status& s = (*watch)->Results()[i];
            if (s.ok()) continue;
            result = out.Fail("watch " + EscapeText(options.names[i]), s);
            if (++ended == options.names.size()) finished = true;
        }
    }
    if (!WaitForEnd(stopFd, wake.Fd()))
        result = out.Fail("watch: waiting for notifications", std::strerror(errno));
    {
        // Silences the callback before the watch is dropped. The lock is released first, since a
        // callback waiting for it could otherwise block a reset that waits for callbacks.
        std::lock_guard<std::mutex> g(lock);
        finished = true;
    }
    watch->reset();
    return result;
}

int RecordCommand(Session& session, const Output& out, const RecordOptions& options, int stopFd) {
    // Mode "w" empties an existing file before the watch is tried, so a watch that fails leaves
    // just the header behind.
    FILE* file = std::fopen(options.file.c_str(), "w");
    if (!file) return out.Fail("record: cannot write " + options.file, std::strerror(errno));
    std::fprintf(file, "%s\n", kCsvHeader);
    std::mutex lock;
    uint64_t samples = 0;
    bool failedWrite = false;
    const bool terminal = !out.Json() && isatty(STDERR_FILENO) == 1;
    auto callback = [&](const WatchEvent& e) {
        std::lock_guard<std::mutex> g(lock);
        if (e.kind != WatchEvent::Kind::kValue) {
            if (out.Json()) {
                out.Print(*NewsJson(e));
            } else {
                // The escape sequence returns to the line start and clears it, so the news
                // replaces the progress line, which the loop then draws again below.
                std::fprintf(stderr, "%s%s\n", terminal ? "\r\x1b[K" : "", NewsText(e)->c_str());
            }
            return;
        }
        const std::string rows = CsvRows(e.timeStamp, std::string(e.name), e.value);
        // Once a write has failed the flag stays set and short-circuits later writes, while
        // samples goes on counting. One sample may be several rows.
        failedWrite = failedWrite || std::fwrite(rows.data(), 1, rows.size(), file) != rows.size();
        ++samples;
    };
    auto watch =
        session.Device().Watch(options.names, WatchOptions::Cycle(options.cycleMs), callback);
    if (!watch.ok()) {
        std::fclose(file);
        return out.Fail("record " + EscapeText(options.names.front()), watch.status());
    }
    int result = kExitOk;
    for (size_t i = 0; i < options.names.size(); ++i) {
        if (!(*watch)->Results()[i].ok())
            result = out.Fail("record " + EscapeText(options.names[i]), (*watch)->Results()[i]);
    }
    // Until the duration has passed or Ctrl-C, with a progress line on a terminal.
    const auto start = std::chrono::steady_clock::now();
    // The steady clock keeps the duration independent of changes to the system time. The
    // fractional seconds are converted to clock ticks, so 0.5 becomes half a second.
    const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(options.durationS));
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) break;
        if (terminal) {
            std::lock_guard<std::mutex> g(lock);
            const double elapsed = std::chrono::duration<double>(now - start).count();
            std::fprintf(stderr, "\r\x1b[Krecording to %s: %llu samples, %.1f of %g s",
                         options.file.c_str(), static_cast<unsigned long long>(samples), elapsed,
                         options.durationS);
            std::fflush(stderr);
        }
        pollfd stop = {stopFd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        // Waits at most 250 ms so that the progress line is redrawn about four times a second.
        // With 0.4 ms left the cast gives 0, and the lower bound of 1 avoids a busy loop. Clamping
        // comes before the cast to int because the longest duration, 31536000 s, is 31536000000 ms
        // and would not fit.
        if (poll(&stop, 1, static_cast<int>(std::clamp<long long>(left, 1, 250))) > 0) break;
    }
    // Must come before the file is closed, since the callback writes to it. The code below also
    // reads samples and failedWrite without the lock, relying on no callback running after this.
    watch->reset();
    if (terminal) std::fprintf(stderr, "\r\x1b[K");
    // Buffered rows may reach the disk only here, so a failed close counts as a failed write.
    const bool closed = std::fclose(file) == 0;
    if (failedWrite || !closed)
        return out.Fail("record: writing " + options.file, std::strerror(errno));
    // Measures the time really spent, which is shorter than the requested duration after Ctrl-C.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (out.Json()) {
        out.Print(JsonDoc{{"file", options.file},
                          {"names", options.names.size()},
                          {"samples", samples},
                          {"seconds", seconds}});
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f", seconds);
        out.Line("recorded " + std::to_string(samples) + " samples of " +
                 std::to_string(options.names.size()) +
                 (options.names.size() == 1 ? " name" : " names") + " in " + text + " s to " +
                 options.file);
    }
    return result;
}

void AddWatchCommand(CLI::App& app, ChosenCommand& chosen) {
    struct Options {
        WatchCommandOptions watch;
        unsigned count = 0;
    };
    // Shared ownership keeps the options alive after this function returns: the parser fills them
    // later, and the stored closure reads them later still.
    auto options = std::make_shared<Options>();
    auto* watch = app.add_subcommand(
        "watch", "Notifications of values by name as they arrive, until --count or Ctrl-C");
    watch->add_option("NAME", options->watch.names, "Symbol names")->required();
    auto* cycle =
        watch
            ->add_option("--cycle", options->watch.cycleMs, "Sample and send every MS milliseconds")
            ->capture_default_str()
            ->check(CLI::Range(1u, 4000000u));
    // Giving both options is a parse error; the default cycle alone does not count as given.
    watch->add_flag("--on-change", options->watch.onChange, "Send only when the value changed")
        ->excludes(cycle);
    auto* count = watch->add_option("--count", options->count, "Stop after N notifications");
    watch->add_flag("--csv", options->watch.csv,
                    "Rows of time,name,value, one per member or element");
    watch->callback([&chosen, options, count] {
        // Tests whether the option was given, not its number, so --count 0 stays distinct from no
        // limit.
        if (count->count()) options->watch.count = options->count;
        chosen.needsStop = true;
        chosen.device = [options](Session& s, const Output& o, int stopFd) {
            return WatchCommand(s, o, options->watch, stopFd);
        };
    });
}

// Works like AddWatchCommand, but the parser writes straight into RecordOptions because no option
// needs to be told apart from its absence.
void AddRecordCommand(CLI::App& app, ChosenCommand& chosen) {
    auto options = std::make_shared<RecordOptions>();
    auto* record = app.add_subcommand(
        "record",
        "Write the values of names, sampled by the server every cycle, to a CSV file for a while");
    record->add_option("NAME", options->names, "Symbol names")->required();
    record->add_option("--cycle", options->cycleMs, "Sample every MS milliseconds")
        ->capture_default_str()
        ->check(CLI::Range(1u, 4000000u));
    // The lower bound rules out zero and negative durations, and the upper one is 365 days.
    record
        ->add_option("--duration", options->durationS,
                     "Record for S seconds (Ctrl-C ends it earlier)")
        ->capture_default_str()
        ->check(CLI::Range(0.001, 31536000.0));
    record->add_option("--out", options->file, "The CSV file to write (time,name,value)")
        ->required();
    record->callback([&chosen, options] {
        chosen.needsStop = true;
        chosen.device = [options](Session& s, const Output& o, int stopFd) {
            return RecordCommand(s, o, *options, stopFd);
        };
    });
}

}  // namespace oxqel::cli
