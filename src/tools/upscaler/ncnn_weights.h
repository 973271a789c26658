#pragma once
// Reader of ncnn's weight file (".bin"): a plain sequence of arrays in layer order, some behind
// a four-byte tag that tells their encoding.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace tarn::upscaler {

float halfToFloat(std::uint16_t bits);

class WeightReader
{
public:
    WeightReader(QByteArray data, QString origin);

    /// An array behind an encoding tag (fp16, or fp32). `what` names it in messages.
    std::vector<float> readTagged(std::size_t count, const QString &what);
    /// A plain fp32 array (biases, PReLU slopes).
    std::vector<float> readRaw(std::size_t count, const QString &what);
    /// Fails unless every byte of the file has been read.
    void expectEnd() const;

private:
    /// `count` items of `width` bytes each, or UpscalerError when the file holds fewer.
    const char *take(std::size_t count, std::size_t width, const QString &what);
    std::vector<float> checked(std::vector<float> values, const QString &what) const;

    QByteArray m_data;
    QString m_origin;
    std::size_t m_pos = 0;
};

} // namespace tarn::upscaler
