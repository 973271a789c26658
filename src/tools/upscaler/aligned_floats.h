#pragma once
// A zero-initialised float array aligned to the cache line, so vector loads never straddle lines.

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace tarn::upscaler {

class AlignedFloats
{
public:
    static constexpr std::size_t kAlign = 64;

    AlignedFloats() = default;
    explicit AlignedFloats(std::size_t count) { resize(count); }

    /// Discards the contents; the new array is zero.
    void resize(std::size_t count)
    {
        if (count > m_capacity) {
            m_data.reset(
                static_cast<float *>(::operator new(count * sizeof(float), std::align_val_t(kAlign))));
            m_capacity = count;
        }
        m_size = count;
        if (count)
            std::memset(m_data.get(), 0, count * sizeof(float));
    }
    /// Keeps the contents where the array is large enough already; only new storage is zeroed.
    void resizeKeeping(std::size_t count)
    {
        if (count > m_capacity)
            resize(count);
        m_size = count;
    }
    float *data() { return m_data.get(); }
    const float *data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }
    float &operator[](std::size_t i) { return m_data.get()[i]; }
    const float &operator[](std::size_t i) const { return m_data.get()[i]; }

private:
    struct Free
    {
        void operator()(float *p) const { ::operator delete(p, std::align_val_t(kAlign)); }
    };
    std::unique_ptr<float, Free> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

} // namespace tarn::upscaler
