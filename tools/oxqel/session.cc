#include "session.h"

#include <oxqel/error_codes.h>

#include "text_forms.h"

namespace oxqel::cli {

std::unique_ptr<Session> Session::Open(const Output& out, const TargetOptions& options,
                                       int* exitCode) {
    ClientOptions client;
    client.name = "oxqel";
    client.timeoutMs = options.timeoutMs;
    if (options.target) {
        const std::optional<Target> t = ParseTarget(*options.target);
        if (!t || !t->netId) {
            *exitCode = out.Refuse("--target " + *options.target,
                                   "give NETID:PORT, e.g. 192.168.1.10.1.1:851");
            return nullptr;
        }
        client.target = *options.target;
    } else if (options.port) {
        if (*options.port == 0 || *options.port > 65535) {
            *exitCode = out.Refuse("--port " + std::to_string(*options.port),
                                   "give a port from 1 to 65535");
            return nullptr;
        }
        client.target = std::to_string(*options.port);
    }
    if (options.timeoutMs <= 0) {
        *exitCode = out.Refuse("--timeout " + std::to_string(options.timeoutMs),
                               "give milliseconds, at least 1");
        return nullptr;
    }
    auto opened = Client::Open(client);
    if (!opened.ok()) {
        const Status& s = opened.status();
        if (s.code() == kQelErrInvalidParamAtServiceCall) {
            *exitCode = out.Refuse("OX_TARGET", s.detail());
        } else if (!s.detail().empty()) {
            // The detail names the step and why it failed, as the user reads it.
            *exitCode = out.FailSentence("connect to the router", s.detail(), s.code());
        } else {
            *exitCode = out.Fail("connect to the router", s);
        }
        return nullptr;
    }
    auto session = std::unique_ptr<Session>(new Session);
    session->client_ = std::move(*opened);
    return session;
}

std::string Session::TargetText() const { return AddrText(client_->TargetAddress()); }

}  // namespace oxqel::cli
