#pragma once
// Ties a helper's life to the player's: when the player dies in any way (a crash, kill -9, the OOM
// killer), its helpers die with it instead of finishing their work as orphans.

class QProcess;

namespace tarn {

/// Call before `process->start()`. Linux: the child asks the kernel for SIGKILL when we die.
/// Windows: the child joins a job object that ends its members when our last handle to it closes.
void tieChildToThisProcess(QProcess *process);

} // namespace tarn
