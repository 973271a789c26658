#pragma once

class QQuickWindow;

namespace tarn {

/// Lets go of what only the window's first frames needed, once start-up has settled (the first
/// picture, the side panel and the controls' hiding drawn):
/// - Qt Quick's resource-update batches still hold the glyph-cache pictures they uploaded (Qt 6.4
///   keeps a batch's texture data until the batch is used again, which most never are);
/// - the renderer's upload pools and pipelines are sized for those frames;
/// - the heap keeps the pages of everything start-up freed;
/// - the libraries' dynamic-linking tables, read while they were loaded, stay resident.
/// The window's cached resources go at once (its next frame builds what it draws, from Qt's program
/// cache); the freed heap and the tables go back to the system once that frame is out, or after a
/// second when the window draws nothing (minimised, covered).
void releaseStartUpMemory(QQuickWindow *window);

} // namespace tarn
