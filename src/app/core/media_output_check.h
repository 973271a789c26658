#pragma once
// Opening a finished job's output the way a player would, before the job calls it done.

#include <QCoroTask>
#include <QString>
#include <chrono>

namespace tarn {

class ProcessRunner;

/// Opens `path` with `ffmpeg` through `runner` and throws TarnException (its message for the user)
/// unless the file opens and its duration matches `expected` (or exceeds it, with `orLonger`).
/// `inputInterrupted` tells that the job's source broke off, which the message then names as the
/// cause.
QCoro::Task<void> verifyMediaOutput(ProcessRunner *runner, QString ffmpeg, QString path,
                                    std::chrono::microseconds expected, bool inputInterrupted,
                                    bool orLonger = false);

} // namespace tarn
