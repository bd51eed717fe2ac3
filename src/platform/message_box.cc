/*
 * Sends each request through one atomic function pointer; null stands for the built-in answer, so
 * storing null is all it takes to restore the default.
 */
#include "platform/message_box.h"

#include <atomic>

namespace oxqel {
namespace {

MessageAnswer NoUserThere(const MessageBoxRequest& request) {
    return request.buttons == MessageButtons::kYesNo ? MessageAnswer::kNo : MessageAnswer::kOk;
}

std::atomic<MessageBoxFn> gBox{nullptr};

}  // namespace

MessageAnswer ShowMessageBox(const MessageBoxRequest& request) {
    // Loaded once, so a swap to null cannot fall between the test and the call.
    const MessageBoxFn box = gBox.load(std::memory_order_acquire);
    return box != nullptr ? box(request) : NoUserThere(request);
}

MessageBoxFn SetMessageBox(MessageBoxFn box) {
    return gBox.exchange(box, std::memory_order_acq_rel);
}

}  // namespace oxqel
