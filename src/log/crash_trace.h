#pragma once

// The trace that a fatal fault of the panel leaves in the data folder's crash folder, and
// the record of it that the next start writes in the log.

#include "log/log_file.h"
#include "platform/crash_handler.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

// How many crashes the crash folder keeps the traces of: the newest.
inline constexpr int keptCrashTraces = 5;

// The files of the trace of the run started at `start` as process `pid`, in `folder`:
// panel-<start, UTC>-<pid>.txt, and .dmp for Windows' minidump. The name sorts by start.
platform::CrashTraceFiles crashTraceFiles(const QString &folder, const QDateTime &start,
                                          qint64 pid);

// Names this run's trace in the data folder's crash folder, made here, and installs the
// handler that writes it when a fatal fault ends the panel. Where that cannot be done the
// reason goes to the "ardelo.server" category and the panel runs on without.
void traceFatalFaults();

// Appends to `logFile`, oldest first, an "Error: " record for each trace in `crashFolder`
// that none told of yet, "The previous panel ended abnormally: " with the trace's first
// line and its path (the minidump's where there is one), and marks the trace told
// (<name>.reported) once its record is written. Then deletes all but the newest
// keptCrashTraces traces. `runningTrace`, the name (without suffix) of this run's own, is
// left alone: on Windows a fault of another thread leaves the main thread running while the
// dump is written. Failures go to the "ardelo.server" category; a trace whose record could
// not be written is told at a later start.
void recordCrashTraces(const QString &crashFolder, const QString &logFile,
                       const QString &runningTrace,
                       const LogLimits &limits = LogLimits::fromBuild());

// The same for the data folder's crash folder and log.
QCoro::Task<void> recordEarlierCrashes();
