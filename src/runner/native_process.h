#pragma once

/// Process-wide steps that only some systems need, run first and last in main().
/// Windows: attach to the parent's console (or open one under a debugger) and initialise COM.
void prepareNativeProcess();
void finishNativeProcess();
