/*
 * Walks a weight file from front to back and decodes its arrays to floats. Both read methods get
 * their bytes from take(), which checks the bounds and advances the shared position, and pass the
 * result through checked(). Nothing in the data says which array comes next, so calls must follow
 * the stored order with the exact counts; a wrong count shifts all later reads. expectEnd()
 * belongs after the last array.
 */
#include "ncnn_weights.h"

#include "upscaler_error.h"

#include <cmath>
#include <cstring>

namespace tarn::upscaler {
namespace {

constexpr std::uint32_t kTagFloat16 = 0x01306B47;
constexpr std::uint32_t kTagInt8 = 0x000D4B38;
constexpr std::uint32_t kTagFloat32 = 0x0002C056;

// Assembling single bytes makes the result independent of the host's byte order and of the
// pointer's alignment.
std::uint32_t readLe32(const char *p)
{
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

float floatFromBits(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

float halfToFloat(std::uint16_t h)
{
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1fu;
    const std::uint32_t mantissa = h & 0x3ffu;
    if (exponent == 0) {
        const float value = float(mantissa) * (1.0f / 16777216.0f); // zero or subnormal: m * 2^-24
        return sign ? -value : value;
    }
    // Infinities and NaNs stay what they are, so checked() can still refuse them.
    if (exponent == 31)
        return floatFromBits(sign | 0x7f800000u | (mantissa << 13));
    // Rebiases the exponent from 15 to 127, hence 112: 0x3C00 has exponent 15, which becomes 127
    // and gives 1.0.
    return floatFromBits(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

WeightReader::WeightReader(QByteArray data, QString origin)
    : m_data(std::move(data)), m_origin(std::move(origin))
{
}

const char *WeightReader::take(std::size_t count, std::size_t width, const QString &what)
{
    const std::size_t size = std::size_t(m_data.size());
    // The product may not wrap: a count read from the graph can be anything.
    const std::size_t left = size - m_pos;
    // With 10 bytes left and a width of 4, at most 2 values fit. A refused request leaves m_pos
    // unchanged, and m_pos never passes the size, so `left` cannot wrap.
    if (count > left / width)
        throw UpscalerError(
            QStringLiteral("weight file %1 ends early: %2 needs %3 values of %4 bytes at offset %5, %6 "
                           "bytes left")
                .arg(m_origin, what)
                .arg(qulonglong(count))
                .arg(qulonglong(width))
                .arg(qulonglong(m_pos))
                .arg(qulonglong(left)));
    const std::size_t bytes = count * width;
    const char *p = m_data.constData() + m_pos;
    m_pos += bytes;
    return p;
}

std::vector<float> WeightReader::checked(std::vector<float> values, const QString &what) const
{
    for (float v : values)
        if (!std::isfinite(v))
            throw UpscalerError(
                QStringLiteral("weight file %1: %2 holds a value that is not finite").arg(m_origin, what));
    return values;
}

std::vector<float> WeightReader::readTagged(std::size_t count, const QString &what)
{
    const std::uint32_t tag = readLe32(take(1, 4, what));
    if (tag == kTagFloat16) {
        // fp16 arrays are padded to 4 bytes: whole 4-byte words of two values each.
        const auto *p = reinterpret_cast<const unsigned char *>(take(count / 2 + count % 2, 4, what));
        std::vector<float> values(count);
        for (std::size_t i = 0; i < count; ++i)
            values[i] = halfToFloat(std::uint16_t(p[2 * i] | p[2 * i + 1] << 8));
        return checked(std::move(values), what);
    }
    // A zero tag is followed by the same four-byte floats as kTagFloat32.
    if (tag == kTagFloat32 || tag == 0) {
        const char *p = take(count, 4, what);
        std::vector<float> values(count);
        for (std::size_t i = 0; i < count; ++i)
            values[i] = floatFromBits(readLe32(p + 4 * i));
        return checked(std::move(values), what);
    }
    const QString encoding =
        tag == kTagInt8 ? QStringLiteral("int8") : QStringLiteral("quantised or unknown");
    throw UpscalerError(
        QStringLiteral("weight file %1: %2 uses %3 encoding (tag 0x%4), which is not supported")
            .arg(m_origin, what, encoding)
            .arg(tag, 8, 16, QLatin1Char('0')));
}

std::vector<float> WeightReader::readRaw(std::size_t count, const QString &what)
{
    // No tag is consumed here, so using this for a tagged array would decode the tag as its first
    // value.
    const char *p = take(count, 4, what);
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = floatFromBits(readLe32(p + 4 * i));
    return checked(std::move(values), what);
}

void WeightReader::expectEnd() const
{
    const std::size_t size = std::size_t(m_data.size());
    if (m_pos != size)
        throw UpscalerError(
            QStringLiteral("weight file %1 does not match its graph: %2 bytes left after the last layer")
                .arg(m_origin)
                .arg(qulonglong(size - m_pos)));
}

} // namespace tarn::upscaler
