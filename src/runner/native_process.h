#pragma once

#include <QStringList>

/// Process-wide steps that only some systems need, run first and last in main().
/// Windows: attach to the parent's console (or open one under a debugger) and initialise COM.
void prepareNativeProcess();
void finishNativeProcess();

/// Ends the event loop normally (so the usual clean-up runs) when the system asks the process to
/// terminate. Call once the application object exists.
void quitOnTerminationRequest();

/// The command-line arguments without the program's own path, before the application object
/// exists. Windows: the UTF-16 command line split by the system's rule; elsewhere argv decoded
/// from the locale's encoding, as Qt decodes it.
QStringList nativeArguments(int argc, char *argv[]);
