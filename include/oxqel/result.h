// Results of the typed client (<oxqel/client.h>) and its codec (<oxqel/value.h>): a Status is a
// result code with its text, a Result<T> a value or the Status of why there is none. Check a
// result, then use it; nothing here throws.
//
//   oxqel::Result<oxqel::Value> v = client->Read("MAIN.COUNTER");
//   if (!v.ok()) std::fprintf(stderr, "%s\n", v.status().message().c_str());
//   else std::printf("%s\n", v->ToText().c_str());
#pragma once

#include <oxqel/export.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace oxqel {

class OXQEL_API Status {
public:
    // Success.
    Status() = default;
    // A failure with its code (0 means success), and the words that say more where the code
    // alone does not (a value that does not parse for its type, an answer that does not add up).
    explicit Status(uint32_t code, std::string detail = {})
        : code_(code), detail_(std::move(detail)) {}

    bool ok() const { return code_ == 0; }
    uint32_t code() const { return code_; }
    // The text of the code as QelGetResultText gives it: "symbol not found (0x710)"; empty for
    // success.
    std::string text() const;
    // The words beside the code; often empty.
    const std::string& detail() const { return detail_; }
    // What a user reads: the detail followed by the text in brackets, or the text alone.
    std::string message() const;

    bool operator==(const Status& other) const = default;

private:
    uint32_t code_ = 0;
    std::string detail_;
};

// A value, or the Status of why there is none. value() and the operators may be used only when
// ok() is true; used on a failure they end the process (a programming error, like reading an
// empty optional).
template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts to its result
    Result(Status failure) : status_(std::move(failure)) {  // NOLINT: so does a failure
        if (status_.ok()) status_ = Status(kNoValue);
    }

    bool ok() const { return value_.has_value(); }
    const Status& status() const { return status_; }
    uint32_t code() const { return status_.code(); }

    T& value() & { return Checked(), *value_; }
    const T& value() const& { return Checked(), *value_; }
    T&& value() && { return Checked(), std::move(*value_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    // A Result made from a success Status holds no value: it reads as a failure, 0x70B.
    static constexpr uint32_t kNoValue = 0x70B;
    void Checked() const {
        if (!value_) std::abort();
    }

    std::optional<T> value_;
    Status status_;
};

}  // namespace oxqel
