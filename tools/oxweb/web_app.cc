/*
 * Answers oxweb's HTTP requests: the page's files, the login, the node's state, symbols, values,
 * event streams and metrics. Precheck decides from a request's headers and target whether to
 * refuse it; Handle relies on that having passed and produces the answer. Page and session
 * requests are answered on the calling thread, the others on workers_, where calls to the router
 * or a target may block. Symbol and value requests share the clients of clients_, streams share
 * the watches of hub_, and the result goes to done. The counters updated along the way are read
 * out by Metrics.
 */
#include "web_app.h"

#include <oxqel/error_codes.h>
#include <oxqel/version.h>

#include <boost/asio/post.hpp>
#include <cstdio>

#include "json_text.h"
#include "query.h"
#include "router_snapshot.h"
#include "symbol_json.h"

namespace oxqel::web {

namespace {

using json = nlohmann::ordered_json;

constexpr uint32_t kAccessDenied = 0x723;
constexpr uint32_t kInvalidValue = 0x706;
constexpr uint32_t kNotFound = 0x70C;
constexpr uint32_t kNotSupported = 0x701;
constexpr uint32_t kTooLarge = 0x729;
// 4 << 20 is 4,194,304 bytes: the most that may wait for one slow client before its stream is
// ended.
constexpr size_t kStreamQueueBytes = 4 << 20;

enum class Route { kNone, kPage, kSession, kNode, kSymbols, kTypes, kValues, kStream, kMetrics };

// /metrics lies outside /api/, so it has to be tested before the prefix check, which makes a page
// request of every other such path. "/api/v1/other" gives kNone, while "/api" without the closing
// slash counts as a page file.
Route RouteOf(const std::string& path) {
    if (path == "/metrics") return Route::kMetrics;
    if (path.rfind("/api/", 0) != 0) return Route::kPage;  // the page's files, or 404
    if (path == "/api/v1/session") return Route::kSession;
    if (path == "/api/v1/node") return Route::kNode;
    if (path == "/api/v1/symbols") return Route::kSymbols;
    if (path == "/api/v1/types") return Route::kTypes;
    if (path == "/api/v1/values") return Route::kValues;
    if (path == "/api/v1/stream") return Route::kStream;
    return Route::kNone;
}

// Precheck takes both the 405 and its Allow header from this, so a new route with a POST form has
// to be added here as well as in Handle.
bool TakesPost(Route route) { return route == Route::kSession || route == Route::kValues; }

HttpResponse Document(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

HttpResponse Refusal(int status, uint32_t code, const std::string& text) {
    return Document(status, ErrorDocument(Status(code, text)));
}

// Compares the media type without its parameters, spaces or case: "Application/JSON;
// charset=utf-8" is cut at the semicolon and lowered to "application/json". Without a semicolon,
// find returns npos and substr takes the whole text.
bool IsJson(const std::string& contentType) {
    const std::string type = contentType.substr(0, contentType.find(';'));
    std::string lower;
    for (char c : type) {
        // tolower is undefined for negative values, which a plain char above 127 can be, hence the
        // cast.
        if (c != ' ') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower == "application/json";
}

// A whole number of milliseconds within [low, high], or nullopt.
std::optional<uint32_t> Milliseconds(const std::string* text, uint32_t fallback, uint32_t low,
                                     uint32_t high) {
    // An absent parameter gives the fallback, which is not checked against the range; a present
    // but empty one is an error.
    if (!text) return fallback;
    // Nine digits make at most 999,999,999, which fits in 32 bits, so the sum below cannot
    // overflow. "250" grows as 2, 25, 250; a sign, a space or a decimal point is refused.
    if (text->empty() || text->size() > 9) return std::nullopt;
    uint32_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::string TargetOf(const RequestTarget& target) {
    const std::string* t = target.Param("target");
    return t ? *t : std::string();
}

}  // namespace

// hub_ keeps references to clients_ and counters_, so both have to outlive it.
WebApp::WebApp(WebConfig config)
    : config_(std::move(config)),
      guard_(config_.token, config_.hostNames),
      page_(config_.pageFolder, config_.chartFolder),
      clients_(config_.timeoutMs, config_.maxTargets),
      hub_(clients_, counters_),
      workers_(config_.workers) {}

// The order matters: the streams are finished and their watches deleted first, then the join waits
// for the tasks on workers_, which use this object's members through their captured this.
WebApp::~WebApp() {
    StopStreams();
    Join();
}

void WebApp::StopStreams() { hub_.Stop(); }
void WebApp::Join() { workers_.join(); }

// Maps the status codes of oxqel to HTTP: 404 for something not found, 400 for a bad request, 403
// for no access, 413 for too large, 503 when all target places are held, 504 for timeouts. A code
// not listed becomes 502, so a new code that is the caller's mistake needs a case here.
int WebApp::HttpStatusOf(uint32_t code) {
    switch (code) {
        case 0:
            return 200;
        case 0x710:
        case kNotFound:
            return 404;
        case 0x741:
        case kInvalidValue:
        case 0x70B:
        case 0x705:
        case 0x721:
        case 0x731:
        case 0x734:
        case 0x702:
        case 0x703:
        case 0x70D:
            return 400;
        case 0x704:
        case kAccessDenied:
            return 403;
        case kTooLarge:
            return 413;
        case 0x72B:
            return 503;
        case kQelErrTimeout:
        case 0x719:
        case kRovErrSyncTimeout:
            return 504;
        default:
            return 502;
    }
}

HttpResponse WebApp::Error(const Status& status) const {
    return Document(HttpStatusOf(status.code()), ErrorDocument(status));
}

bool WebApp::Connection(bool open) {
    if (!open) {
        counters_.connections.fetch_sub(1);
        return true;
    }
    // fetch_add returns the count before this connection. With a limit of 2, the counts 0 and 1
    // are let in; a third sees 2, takes its own increment back and is refused. The caller must
    // therefore report a close only for connections that were let in.
    if (counters_.connections.fetch_add(1) >= static_cast<int64_t>(config_.maxConnections)) {
        counters_.connections.fetch_sub(1);
        counters_.connectionsRefused.fetch_add(1);
        return false;
    }
    return true;
}

// Returns the refusal, or nullopt when Handle may go on. The checks run in a fixed order and the
// first that fails decides the status: a POST with a foreign Origin and no token gets 403, not
// 401. The inner lambda gives all refusals one exit, where they are counted once.
std::optional<HttpResponse> WebApp::Precheck(const HttpRequest& request) {
    counters_.requests.fetch_add(1, std::memory_order_relaxed);
    std::optional<HttpResponse> refusal = [&]() -> std::optional<HttpResponse> {
        if (!guard_.HostAllowed(request)) {
            return Refusal(
                421, kAccessDenied,
                "the Host \"" + request.host +
                    "\" is neither this server's address nor a name given with --host-name");
        }
        const std::optional<RequestTarget> target = ParseRequestTarget(request.target);
        if (!target)
            return Refusal(400, kInvalidValue,
                           "the request target is not a path with a well-formed query");
        const Route route = RouteOf(target->path);
        if (route == Route::kNone) return Refusal(404, kNotFound, "no such route: " + target->path);
        const bool post = request.method == "POST";
        // Methods other than GET and POST, such as HEAD or OPTIONS, end here with 405.
        if (!(request.method == "GET" || (post && TakesPost(route)))) {
            HttpResponse r =
                Refusal(405, kNotSupported, request.method + " is not served at " + target->path);
            r.headers.emplace_back("Allow", TakesPost(route) ? "GET, POST" : "GET");
            return r;
        }
        // The page's files are served without a token, since the page is where a user logs in.
        if (route == Route::kPage) return std::nullopt;
        if (post && !guard_.OriginAllowed(request)) {
            return Refusal(
                403, kAccessDenied,
                "a write must come from this server's own page, not from " + request.origin);
        }
        if (post && !IsJson(request.contentType)) {
            HttpResponse r = Refusal(415, kInvalidValue,
                                     "the body must be JSON (Content-Type: application/json)");
            return r;
        }
        if (route == Route::kSession) return std::nullopt;  // asks for or gives the token
        if (!guard_.Authorized(request)) {
            HttpResponse r = Refusal(
                401, kAccessDenied,
                "this server needs its token: Authorization: Bearer TOKEN, or log in on the page");
            r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"oxweb\"");
            return r;
        }
        // Only the general switch is tested here, before a body is parsed; WriteValues then checks
        // each name against the patterns.
        if (post && route == Route::kValues && !config_.writes.WritesAllowed()) {
            return Refusal(403, kAccessDenied,
                           "writes are not allowed: oxweb runs without --allow-write");
        }
        return std::nullopt;
    }();
    if (refusal) counters_.refused.fetch_add(1, std::memory_order_relaxed);
    return refusal;
}

// Checks neither Host, Origin nor token, so Precheck must have passed for this request first. done
// may be called on this thread or on a worker's.
void WebApp::Handle(HttpRequest request, ReplyCallback done) {
    std::optional<RequestTarget> target = ParseRequestTarget(request.target);
    const Route route = target ? RouteOf(target->path) : Route::kNone;
    if (route == Route::kPage) {
        const PageFile* file = page_.Find(target->path);
        if (!file) return done(Refusal(404, kNotFound, "no such file: " + target->path));
        HttpResponse r;
        r.contentType = file->contentType;
        r.body = file->bytes;
        r.headers = {{"Content-Security-Policy",
                      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                      "frame-ancestors 'none'"},
                     {"X-Frame-Options", "DENY"},
                     {"Referrer-Policy", "no-referrer"}};
        return done(std::move(r));
    }
    if (route == Route::kSession) {
        // Neither call goes to the router or a target, so no worker is needed.
        return done(request.method == "POST" ? Login(request) : Session(request));
    }
    // The request and target are moved into the task because they have to live until a worker runs
    // it. The target is dereferenced without a test, which holds because Precheck refuses one that
    // does not parse.
    boost::asio::post(workers_, [this, route, request = std::move(request),
                                 target = std::move(*target), done = std::move(done)] {
        switch (route) {
            case Route::kNode:
                return done(Node());
            case Route::kMetrics:
                return done(Metrics());
            case Route::kSymbols:
                return done(Symbols(target, false));
            case Route::kTypes:
                return done(Symbols(target, true));
            case Route::kValues:
                return done(request.method == "POST" ? WriteValues(request, target)
                                                     : ReadValues(target));
            case Route::kStream:
                // Stream calls done itself, as its answer is a StreamReply when it succeeds and a
                // plain response when it fails.
                return Stream(target, done);
            default:
                return done(Refusal(404, kNotFound, "no such route"));
        }
    });
}

// Open to callers without the token, so that the page can find out whether to ask for it. What may
// be written is added only for an authorized caller.
HttpResponse WebApp::Session(const HttpRequest& request) const {
    const bool in = guard_.Authorized(request);
    json doc = {{"version", OXQEL_VERSION_STRING},
                {"tokenNeeded", guard_.NeedsToken()},
                {"authenticated", in}};
    if (in) {
        doc["writes"] = {{"allowed", config_.writes.WritesAllowed()},
                         {"patterns", config_.writes.Patterns()}};
    }
    return Document(200, JsonText(doc));
}

HttpResponse WebApp::Login(const HttpRequest& request) const {
    // With exceptions turned off by the last argument, bad JSON comes back as a discarded value,
    // which is tested before the members are looked at.
    const json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("token") ||
        !body["token"].is_string()) {
        return Refusal(400, kInvalidValue, "the body is {\"token\": \"...\"}");
    }
    // Without a token to check, any well-formed login succeeds and no cookie is set.
    if (!guard_.NeedsToken()) return Document(200, "{\"authenticated\":true}");
    if (!guard_.TokenMatches(body["token"].get<std::string>())) {
        // Precheck lets session requests through before the token is tested, so a wrong token has
        // to be counted as refused here.
        counters_.refused.fetch_add(1, std::memory_order_relaxed);
        return Refusal(401, kAccessDenied, "that is not this server's token");
    }
    HttpResponse r = Document(200, "{\"authenticated\":true}");
    r.headers.emplace_back("Set-Cookie", guard_.LoginCookie(request.secure));
    return r;
}

HttpResponse WebApp::Node() const {
    const RouterSnapshot router = ReadRouter(config_.deviceFolder);
    if (!router.problem.empty()) return Error(Status(kRovErrNotConnected, router.problem));
    return Document(200, JsonText(NodeJson(router)));
}

// Joins the router's lines with oxweb's own. The answer is 200 even if the router could not be
// read, unlike Node, so that oxweb's counters can still be scraped.
HttpResponse WebApp::Metrics() const {
    std::string out = RouterMetrics(ReadRouter(config_.deviceFolder));
    // Writes one metric as three lines; for oxweb_streams at 3 they are "# HELP oxweb_streams
    // Event streams open.", "# TYPE oxweb_streams gauge" and "oxweb_streams 3".
    auto metric = [&out](const char* name, const char* type, const char* help,
                         const std::string& value) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" +
               name + " " + value + "\n";
    };
    auto number = [](auto v) { return std::to_string(v); };
    metric("oxweb_connections", "gauge", "HTTP connections open.",
           number(counters_.connections.load()));
    metric("oxweb_connections_refused_total", "counter",
           "Connections closed at once, over --max-connections.",
           number(counters_.connectionsRefused.load()));
    metric("oxweb_streams", "gauge", "Event streams open.", number(counters_.streams.load()));
    metric("oxweb_streams_dropped_total", "counter",
           "Event streams ended because their client read too slowly.",
           number(counters_.streamsDropped.load()));
    metric("oxweb_watches", "gauge",
           "Watches held for the streams (streams of the same names share one).",
           number(counters_.watches.load()));
    metric("oxweb_targets", "gauge", "Targets with a client of their own.",
           number(clients_.Count()));
    metric("oxweb_requests_total", "counter", "HTTP requests received.",
           number(counters_.requests.load()));
    metric("oxweb_refused_requests_total", "counter",
           "Requests refused for their Host, token, Origin, method, size or a write not allowed.",
           number(counters_.refused.load()));
    metric("oxweb_notifications_total", "counter", "Samples received from the watches.",
           number(counters_.notifications.load()));
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", counters_.notificationRate.PerSecond());
    metric("oxweb_notifications_per_second", "gauge",
           "Samples received per second over the last 10 s.", rate);
    HttpResponse r = Document(200, std::move(out));
    // The version is that of the Prometheus text format, not of oxweb.
    r.contentType = "text/plain; version=0.0.4; charset=utf-8";
    return r;
}

// Serves both /symbols and /types, told apart by the flag. An absent pattern is passed on as an
// empty one.
HttpResponse WebApp::Symbols(const RequestTarget& target, bool types) {
    Result<std::shared_ptr<Client>> client = clients_.Get(TargetOf(target));
    if (!client.ok()) return Error(client.status());
    const std::string* pattern = target.Param("pattern");
    const std::string_view p = pattern ? std::string_view(*pattern) : std::string_view();
    json list = json::array();
    if (types) {
        Result<std::vector<Datatype>> all = (*client)->Types(p);
        if (!all.ok()) return Error(all.status());
        for (const Datatype& t : *all) list.push_back(tool::TypeJson(t));
        return Document(200, JsonText(json{{"types", list}}));
    }
    Result<std::vector<SymbolInfo>> all = (*client)->Symbols(p);
    if (!all.ok()) return Error(all.status());
    for (const SymbolInfo& s : *all) {
        json symbol = tool::SymbolJson(s, true);
        // Needs both: a name that the write patterns admit and a symbol that is not read-only at
        // the target.
        symbol["writable"] = config_.writes.MayWrite(s.name) && !s.IsReadOnly();
        list.push_back(std::move(symbol));
    }
    return Document(200, JsonText(json{{"symbols", list}}));
}

// Reads all names in one call and builds the JSON by hand into one string. Names that fail carry
// an error in their own entry, so one bad name does not hide the values of the others.
HttpResponse WebApp::ReadValues(const RequestTarget& target) {
    const std::string* list = target.Param("names");
    const std::vector<std::string> names = list ? SplitNames(*list) : std::vector<std::string>();
    if (names.empty())
        return Refusal(400, kInvalidValue, "name the values: ?names=MAIN.COUNTER,MAIN.SINE");
    Result<std::shared_ptr<Client>> client = clients_.Get(TargetOf(target));
    if (!client.ok()) return Error(client.status());
    const std::vector<ReadResult> results = (*client)->Read(names);
    std::string values;
    values.reserve(names.size() * 64);
    const ReadResult* failed = nullptr;
    for (const ReadResult& r : results) {
        // The text is empty only before the first entry, so this picks the opening bracket once
        // and a comma from then on.
        values += values.empty() ? "[{\"name\":" : ",{\"name\":";
        AppendJsonString(&values, r.name);
        if (r.ok()) {
            values += ",\"size\":";
            values += std::to_string(r.size);
            values += ",\"type\":";
            AppendJsonString(&values, r.type);
            values += ",\"value\":";
            values += r.value.ToJson();
            values += '}';
        } else {
            // Only the first failure is kept: it sets the HTTP status and the error at the top of
            // the document.
            if (!failed) failed = &r;
            values += ",\"error\":" + ErrorDocument(r.status) + "}";
        }
    }
    values += "]";
    if (!failed) return Document(200, "{\"values\":" + values + "}");
    std::string doc = ErrorDocument(failed->status);
    // Puts the values in front of the error document's closing brace, which has to be its last
    // character: {...} becomes {...,"values":[...]}.
    doc.insert(doc.size() - 1, ",\"values\":" + values);
    return Document(HttpStatusOf(failed->status.code()), std::move(doc));
}

// Takes an object of names and values and writes them in one call. The answer has one entry for
// each name, in the order of the body, with an error where that write failed.
HttpResponse WebApp::WriteValues(const HttpRequest& request, const RequestTarget& target) {
    Result<Value> body = Value::FromJson(request.body);
    if (!body.ok())
        return Refusal(400, body.code(), "the body is not JSON: " + body.status().detail());
    if (body->kind() != Value::Kind::kStruct || body->Members().empty()) {
        return Refusal(
            400, kInvalidValue,
            "the body is a JSON object of names and values: {\"MAIN.MESSAGE\": \"hello\"}");
    }
    std::vector<std::pair<std::string, Value>> pairs;
    // All names are checked before the client is even fetched, so with three names of which the
    // last matches no pattern, the first two are not written either.
    for (const Value::Member& m : body->Members()) {
        if (!config_.writes.MayWrite(m.name)) {
            counters_.refused.fetch_add(1, std::memory_order_relaxed);
            return Refusal(403, kAccessDenied,
                           m.name + " matches no --write-pattern; nothing was written");
        }
        pairs.emplace_back(m.name, m.value);
    }
    Result<std::shared_ptr<Client>> client = clients_.Get(TargetOf(target));
    if (!client.ok()) return Error(client.status());
    const std::vector<Status> statuses = (*client)->Write(pairs);
    std::string results;
    std::optional<Status> failed;
    for (size_t i = 0; i < pairs.size(); ++i) {
        // A name for which the client gave no status is reported as failed instead of being passed
        // over as written.
        const Status status =
            i < statuses.size() ? statuses[i] : Status(kInvalidValue, "no result");
        results += results.empty() ? "[" : ",";
        results += "{\"name\":" + JsonString(pairs[i].first);
        if (!status.ok()) {
            if (!failed) failed = status;
            results += ",\"error\":" + ErrorDocument(status);
        }
        results += "}";
    }
    results += "]";
    if (!failed) return Document(200, "{\"results\":" + results + "}");
    // A failure status does not mean that nothing was written: names without an error in results
    // were.
    std::string doc = ErrorDocument(*failed);
    doc.insert(doc.size() - 1, ",\"results\":" + results);
    return Document(HttpStatusOf(failed->code()), std::move(doc));
}

// Runs on a worker, since Subscribe blocks. All parameters are checked before the queue is made,
// and a failed subscription is still answered as a plain error document.
void WebApp::Stream(const RequestTarget& target, const ReplyCallback& done) {
    const std::string* list = target.Param("names");
    const std::vector<std::string> names = list ? SplitNames(*list) : std::vector<std::string>();
    if (names.empty())
        return done(Refusal(400, kInvalidValue, "name the values: ?names=MAIN.COUNTER,MAIN.SINE"));
    const std::string* mode = target.Param("mode");
    if (mode && *mode != "change" && *mode != "cycle") {
        return done(Refusal(400, kInvalidValue, "mode is change (the default) or cycle"));
    }
    // Without parameters the interval is 100 ms and the delay 0. An interval of 0 is refused, a
    // delay of 0 is not.
    const std::optional<uint32_t> interval =
        Milliseconds(target.Param("interval"), 100, 1, 3600000);
    const std::optional<uint32_t> maxDelay = Milliseconds(target.Param("maxdelay"), 0, 0, 3600000);
    if (!interval || !maxDelay) {
        return done(
            Refusal(400, kInvalidValue, "interval is 1 to 3600000 ms, maxdelay 0 to 3600000 ms"));
    }
    // The two factories take the interval and the delay in opposite order; swapped arguments would
    // still compile.
    const WatchOptions options = mode && *mode == "cycle"
                                     ? WatchOptions::Cycle(*interval, *maxDelay)
                                     : WatchOptions::OnChange(*maxDelay, *interval);
    auto queue = std::make_shared<StreamQueue>(kStreamQueueBytes);
    // Tells the browser to wait 2000 ms before it reconnects. Pushed before Subscribe, which may
    // add events at once, so that it comes first in the stream.
    queue->Push("retry: 2000\n\n");
    Result<StreamHub::Subscription> subscription =
        hub_.Subscribe(TargetOf(target), names, options, queue);
    if (!subscription.ok()) return done(Error(subscription.status()));
    counters_.streams.fetch_add(1);
    StreamReply reply;
    reply.queue = queue;
    // Has to run once for each stream handed out, or the count of open streams drifts. The
    // captured subscription keeps feed and queue alive until then.
    reply.onEnd = [this, sub = *subscription] {
        counters_.streams.fetch_sub(1);
        if (sub.queue->Overflowed()) counters_.streamsDropped.fetch_add(1);
        // Unsubscribe may delete a watch at the server, which blocks, so it is posted to a worker
        // and not run on the thread that ends the stream.
        boost::asio::post(workers_, [this, sub] { hub_.Unsubscribe(sub); });
    };
    done(std::move(reply));
}

}  // namespace oxqel::web
