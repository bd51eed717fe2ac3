#include "resolver.h"

#include <unistd.h>

#include <new>
#include <system_error>

namespace oxqel::link {

Resolver::~Resolver() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    asked_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (wake_ >= 0) close(wake_);
}

bool Resolver::Open() {
    wake_ = tcp::OpenWakeEvent();
    return wake_ >= 0;
}

bool Resolver::Ask(uint64_t ticket, const std::string& host, uint16_t port) {
    try {
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        std::lock_guard<std::mutex> lock(mutex_);
        questions_.push_back({ticket, host, port});
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::system_error&) {
        return false;
    }
    asked_.notify_one();
    return true;
}

std::vector<Resolver::Answer> Resolver::Take() {
    tcp::DrainWake(wake_);
    std::vector<Answer> ready;
    std::lock_guard<std::mutex> lock(mutex_);
    ready.swap(answers_);
    return ready;
}

void Resolver::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        asked_.wait(lock, [&] { return stopping_ || !questions_.empty(); });
        if (stopping_) return;
        Question q = std::move(questions_.front());
        questions_.pop_front();
        lock.unlock();
        Answer answer;
        answer.ticket = q.ticket;
        if (!tcp::Resolve(q.host, q.port, &answer.endpoints, &answer.why)) answer.endpoints.clear();
        lock.lock();
        try {
            answers_.push_back(std::move(answer));
        } catch (const std::bad_alloc&) {
            continue;  // the asker's time-out gives up on it
        }
        tcp::Wake(wake_);
    }
}

}  // namespace oxqel::link
