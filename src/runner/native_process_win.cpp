#include "native_process.h"

#include <cstdio>
#include <iostream>
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

void prepareNativeProcess()
{
    // Started from a console, write to it; started from Explorer there is none, unless a debugger
    // is attached, which gets a console of its own.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) {
        if (AllocConsole()) {
            FILE *unused = nullptr;
            freopen_s(&unused, "CONOUT$", "w", stdout);
            freopen_s(&unused, "CONOUT$", "w", stderr);
            std::ios::sync_with_stdio();
        }
    }
    // The playback library and the shell dialogs expect a single-threaded apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

QStringList nativeArguments(int, char *[])
{
    // argv is in the ANSI code page; the real command line is UTF-16.
    QStringList arguments;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i)
        arguments << QString::fromWCharArray(wide[i]);
    LocalFree(wide);
    return arguments;
}

void finishNativeProcess()
{
    CoUninitialize();
}

// Windows ends a windowed program through its window messages, which Qt already turns into a
// normal close.
void quitOnTerminationRequest() {}
