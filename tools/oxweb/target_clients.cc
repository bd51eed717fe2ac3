/*
 * Turns a request's target into a shared Client, reusing an open one when the parsed key matches.
 * Get searches the list, takes opening_, searches again, makes room and opens. mutex_ covers only
 * the short steps on the list, so open targets are still found while a slow open runs; opening_ is
 * taken before mutex_.
 */
#include "target_clients.h"

#include <oxqel/transport.h>

#include <iterator>

namespace oxqel::web {

Result<std::string> TargetClients::Key(const std::string& target) {
    if (target.empty()) return std::string();
    const std::optional<Target> parsed = ParseTarget(target);
    if (!parsed) {
        return Status(0x741,
                      "the target \"" + target + "\" is not NETID:PORT or a port from 1 to 65535");
    }
    // Port 851 without a net id gives "local:851". The empty target keeps the empty key, so it has
    // an entry of its own.
    std::string key =
        parsed->netId ? std::string(CStringA(parsed->netId->Id2String()).GetString()) : "local";
    return key + ":" + std::to_string(parsed->port);
}

size_t TargetClients::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

Result<std::shared_ptr<Client>> TargetClients::Get(const std::string& target) {
    Result<std::string> key = Key(target);
    if (!key.ok()) return key.status();
    auto find = [&]() -> std::shared_ptr<Client> {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->key != *key) continue;
            entries_.splice(entries_.begin(), entries_, it);
            return it->client;
        }
        return nullptr;
    };
    if (std::shared_ptr<Client> client = find()) return client;

    std::lock_guard opening(opening_);
    // Another thread may have opened this target while this one waited for opening_.
    if (std::shared_ptr<Client> client = find()) return client;
    std::shared_ptr<Client> evicted;  // closed outside the lock: closing waits for the router
    {
        std::lock_guard lock(mutex_);
        if (entries_.size() >= max_) {
            auto victim = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                // A count of 1 means that the list alone holds the client. The scan goes on to the
                // end, so the last match, the least recently used, is the victim.
                if (it->client.use_count() == 1) victim = it;
            }
            if (victim == entries_.end()) {
                return Status(0x72B, "streams hold all " + std::to_string(max_) +
                                         " targets this server keeps");
            }
            evicted = std::move(victim->client);
            entries_.erase(victim);
        }
    }
    evicted.reset();
    ClientOptions options;
    options.target = target;
    options.timeoutMs = timeoutMs_;
    options.name = "oxweb";
    Result<std::unique_ptr<Client>> opened = Client::Open(options);
    if (!opened.ok()) return opened.status();
    std::shared_ptr<Client> client(std::move(*opened));
    std::lock_guard lock(mutex_);
    entries_.push_front({*key, client});
    return client;
}

}  // namespace oxqel::web
