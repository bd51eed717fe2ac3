// examples/client/read_write.cc: values by name, read and written by their type.
//   read_write [TARGET]     TARGET: NETID:PORT or a port; without it $OX_TARGET, else 851
#include <oxqel/client.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    oxqel::ClientOptions options;
    if (argc > 1) options.target = argv[1];
    oxqel::Result<std::unique_ptr<oxqel::Client>> opened = oxqel::Client::Open(options);
    if (!opened.ok()) {
        std::fprintf(stderr, "%s\n", opened.status().message().c_str());
        return 1;
    }
    oxqel::Client& client = **opened;

    // One value: check the result, then use it.
    oxqel::Result<oxqel::Value> counter = client.Read("MAIN.COUNTER");
    if (!counter.ok()) {
        std::fprintf(stderr, "MAIN.COUNTER: %s\n", counter.status().message().c_str());
        return 1;
    }
    std::printf("MAIN.COUNTER = %llu\n", static_cast<unsigned long long>(counter->AsUInt()));

    // Many values in one request, a result for each: one name that fails loses no other.
    for (const oxqel::ReadResult& r :
         client.Read(std::vector<std::string>{"MAIN.AXIS", "MAIN.NOPE"})) {
        if (r.ok()) {
            std::printf("%s (%s) = %s\n", r.name.c_str(), r.type.c_str(), r.value.ToJson().c_str());
        } else {
            std::printf("%s: %s\n", r.name.c_str(), r.status.message().c_str());
        }
    }

    // A member of a structure: only VELO is written, the task goes on moving POS meanwhile.
    oxqel::Status s = client.Write("MAIN.AXIS", oxqel::Value::Struct({{"VELO", 30.0}}));
    std::printf("write MAIN.AXIS.VELO: %s\n", s.ok() ? "done" : s.message().c_str());
    // A value that does not fit its type is refused before anything is sent.
    s = client.Write("BASE.INT", 70000);
    std::printf("write BASE.INT: %s\n", s.message().c_str());
    return 0;
}
