#pragma once

namespace mirast::desktop {

// Past a file-size limit (ulimit -f) a write fails with EFBIG, which a
// recording reports as it does a full disk; left to its default, SIGXFSZ
// would end the program without a word and cut the recording. The signal is
// caught by a handler that does nothing rather than ignored: a caught signal
// is back at its default in every program this one starts, however Qt or a
// library starts it. Ignored when the program started, it stays so.
void failWritesPastFileSizeLimit();

// Notes which signals are ignored as the program starts, and from then on
// gives a child made by fork() the default action for each signal ignored
// since (a library's choice, such as SIGPIPE), so that the programs this one
// starts (a file manager, the D-Bus launch helper) begin as they would from
// the program's own caller. A signal ignored at the start stays ignored.
// Called once, before anything changes a signal's action.
void startChildrenWithInheritedSignals();

} // namespace mirast::desktop
