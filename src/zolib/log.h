#pragma once

// The library's logging entry points. Lines go to one process-wide sink; with
// no sink installed (the launcher installs none) every call returns 0 at once.

namespace zolib {

enum : int { kLogInfo = 2, kLogError = 3 };

// level, the formatted line, its length in characters; returns what LogLine returns.
using LogSinkProc = int (*)(int level, const wchar_t* text, int length);

// Installs the sink (null removes it) and returns the one it replaced.
LogSinkProc SetLogSink(LogSinkProc sink);

// A sink that writes each line to stderr as "[level] text"; for developers and tools.
int StderrLogSink(int level, const wchar_t* text, int length);

// Formats a wide line (printf rules of swprintf: %ls for wide text, %s for
// narrow) and hands it to the sink.
int LogLine(int level, const wchar_t* format, ...);

// As LogLine at level 3, followed by " <code> " and the system's text for the code.
int LogError(int errorCode, const wchar_t* format, ...);

} // namespace zolib
