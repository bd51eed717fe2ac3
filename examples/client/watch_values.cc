// examples/client/watch_values.cc: samples of values as the server sends them, until a count.
//   watch_values COUNT [TARGET]
#include <oxqel/client.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

int main(int argc, char** argv) {
    const long wanted = argc > 1 ? std::atol(argv[1]) : 10;
    oxqel::ClientOptions options;
    if (argc > 2) options.target = argv[2];
    auto opened = oxqel::Client::Open(options);
    if (!opened.ok()) {
        std::fprintf(stderr, "%s\n", opened.status().message().c_str());
        return 1;
    }
    std::mutex lock;
    std::condition_variable done;
    long samples = 0;
    // The callback runs on the client's own thread, one call at a time; it may call the client.
    auto callback = [&](const oxqel::WatchEvent& e) {
        std::lock_guard<std::mutex> guard(lock);
        switch (e.kind) {
            case oxqel::WatchEvent::Kind::kValue:
                std::printf("%.*s = %s\n", static_cast<int>(e.name.size()), e.name.data(),
                            e.value.ToText().c_str());
                ++samples;
                done.notify_one();
                break;
            case oxqel::WatchEvent::Kind::kGone:
            case oxqel::WatchEvent::Kind::kBack:
                std::printf("%s %s\n",
                            e.cause == oxqel::WatchEvent::Cause::kRouter ? "router" : "server",
                            e.kind == oxqel::WatchEvent::Kind::kGone ? "gone" : "back");
                break;
            default:
                break;
        }
    };
    auto watch = (*opened)->Watch({"MAIN.COUNTER", "MAIN.AXIS.LIMITS"},
                                  oxqel::WatchOptions::Cycle(100), callback);
    if (!watch.ok()) {
        std::fprintf(stderr, "watch: %s\n", watch.status().message().c_str());
        return 1;
    }
    std::unique_lock<std::mutex> guard(lock);
    done.wait(guard, [&] { return samples >= wanted; });
    guard.unlock();
    watch->reset();  // deletes the notifications; no callback runs after this
    return 0;
}
