// What the HTTP server hands to the API and gets back: a request already read and checked for
// size, and either a whole response or the start of an event stream.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace oxqel::web {

class StreamQueue;

struct HttpRequest {
    std::string method;  // GET, POST, ...
    std::string target;  // path and query as sent: /api/v1/values?names=A
    std::string host, origin, authorization, cookie, contentType;
    std::string body;
    bool secure = false;       // came over TLS
    std::string localAddress;  // the address and port the connection arrived at
    uint16_t localPort = 0;
    bool localIsLoopback = false;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beside the content type
};

// An event stream: the server sends the head, then whatever the queue is given, until the
// client goes or the queue is closed; onEnd runs once either way.
struct StreamReply {
    std::shared_ptr<StreamQueue> queue;
    std::function<void()> onEnd;
};

using Reply = std::variant<HttpResponse, StreamReply>;
// Called once with the reply, from any thread.
using ReplyCallback = std::function<void(Reply)>;

}  // namespace oxqel::web
