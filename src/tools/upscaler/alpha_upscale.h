#pragma once
// The transparency of a picture is not part of the network's input; as the published upscaler
// does, it is enlarged on its own with bicubic interpolation and put back on the result.

#include <QImage>

namespace tarn::upscaler {

/// `alpha` is Format_Alpha8; the result is `scale` times larger, also Format_Alpha8. Samples
/// beyond the edge are mirrored like the network's input (-1 -> 1).
QImage upscaleAlpha(const QImage &alpha, int scale);

} // namespace tarn::upscaler
