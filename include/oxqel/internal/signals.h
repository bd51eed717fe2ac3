// Signals taken as a descriptor, the way every program of the tree waits for the signals that
// end it: blocked first, then read from a signalfd in the program's own loop.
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
