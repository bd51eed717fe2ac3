// The signals that end a program, as every program of the tree takes them: blocked before any
// thread starts, then read from a signalfd in the program's own loop, or waited for.
#pragma once

#include <initializer_list>

namespace oxqel {

// Blocks the signals in the calling thread; threads it starts afterwards inherit the mask, so
// call it before any thread exists and no thread is interrupted by them.
void BlockSignals(std::initializer_list<int> signals);

// Blocks them as BlockSignals does and returns a descriptor (close-on-exec, nonblocking when
// asked) that becomes readable when one of them is pending; -1 when either step fails.
int BlockedSignalsFd(std::initializer_list<int> signals, bool nonBlocking);

// Waits until one of the signals, blocked before, is pending, and takes it; its number.
int WaitForSignal(std::initializer_list<int> signals);

}  // namespace oxqel
