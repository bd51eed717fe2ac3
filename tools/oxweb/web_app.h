// oxweb's application: the routes of the page, the API under /api/v1/ and /metrics, with the
// checks of AccessGuard and WritePolicy in front of them. What calls a device or the router
// runs on a small pool of workers (those calls block); the connections' threads check heads
// and serve the page from memory.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "access_guard.h"
#include "http_server.h"
#include "page_files.h"
#include "query.h"
#include "stream_hub.h"
#include "target_clients.h"
#include "web_counters.h"
#include "write_policy.h"

namespace oxqel::web {

struct WebConfig {
    std::optional<std::string> token;
    std::vector<std::string> hostNames;
    tool::WritePolicy writes;
    std::string pageFolder;
    std::string chartFolder = PageFiles::kChartFolder;
    std::string deviceFolder;  // the router's; empty for the usual one
    int32_t timeoutMs = 5000;
    size_t maxConnections = 512;
    size_t maxTargets = 16;
    size_t workers = 4;
};

class WebApp : public HttpHandler {
public:
    explicit WebApp(WebConfig config);
    ~WebApp() override;

    const PageFiles& Page() const { return page_; }
    WebCounters& Counters() { return counters_; }

    std::optional<HttpResponse> Precheck(const HttpRequest& request) override;
    void Handle(HttpRequest request, ReplyCallback done) override;
    bool Connection(bool open) override;

    // Ends every stream and deletes the watches; then Join waits for the workers.
    void StopStreams();
    void Join();

    // The code of a failure as an HTTP status: 404 for a name that is not there, 400 for a
    // value or request that does not fit, 403 for a refusal, 504 for a time-out, 502 for what
    // the device or router said otherwise.
    static int HttpStatusOf(uint32_t code);

private:
    HttpResponse Error(const Status& status) const;
    HttpResponse Session(const HttpRequest& request) const;
    HttpResponse Login(const HttpRequest& request) const;
    HttpResponse Node() const;
    HttpResponse Metrics() const;
    HttpResponse Symbols(const RequestTarget& target, bool types);
    HttpResponse ReadValues(const RequestTarget& target);
    HttpResponse WriteValues(const HttpRequest& request, const RequestTarget& target);
    void Stream(const RequestTarget& target, const ReplyCallback& done);

    const WebConfig config_;
    const AccessGuard guard_;
    const PageFiles page_;
    mutable WebCounters counters_;
    TargetClients clients_;
    StreamHub hub_;
    boost::asio::thread_pool workers_;
};

}  // namespace oxqel::web
