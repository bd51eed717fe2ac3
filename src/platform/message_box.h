// Questions and messages for the user of the process. A Linux library has no desktop to put a
// dialog on, so the default box shows nothing and answers as a user who is not there would: No
// to a question, OK to a message. Tests install another box to give the other answers.
#pragma once

namespace oxqel {

enum class MessageButtons { kOk, kYesNo };
enum class MessageIcon { kNone, kQuestion, kError };
enum class MessageAnswer { kOk, kYes, kNo };

struct MessageBoxRequest {
    const char* text;
    const char* caption;
    MessageButtons buttons;
    MessageIcon icon;
};

using MessageBoxFn = MessageAnswer (*)(const MessageBoxRequest& request);

// Shows the request and returns the user's answer. Safe from any thread.
MessageAnswer ShowMessageBox(const MessageBoxRequest& request);

// Installs box as the one ShowMessageBox uses (null restores the default); returns the previous.
MessageBoxFn SetMessageBox(MessageBoxFn box);

}  // namespace oxqel
