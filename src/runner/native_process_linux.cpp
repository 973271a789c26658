#include "native_process.h"

// Nothing to prepare: the process already has the terminal's streams, and there is no COM.
void prepareNativeProcess() {}
void finishNativeProcess() {}
