/*
 * Streams a file through an incremental SHA-256 and returns the digest as text, so memory use
 * doesn't grow with the file. The reading loop hands chunks to add, which gathers them into
 * 64-byte blocks and runs compress on each full one, folding it into the running state. A final
 * hex call pads the message and prints that state. The padding goes through add as well, so an
 * object serves one message only.
 */
#include "sha256_file.h"

#include "updater_support.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace tarn::updater {

namespace {

// FIPS 180-4. The updater runs as a lone copy without Qt, so it carries its own digest.
class Sha256
{
public:
    void add(const unsigned char *data, std::size_t size)
    {
        m_length += size;
        while (size > 0) {
            // Take no more than the block has room for: with 60 bytes held and 10 arriving, 4
            // complete the block and 6 start the next.
            const std::size_t take = std::min(size, m_block.size() - m_used);
            std::copy(data, data + take, m_block.begin() + std::ptrdiff_t(m_used));
            m_used += take;
            data += take;
            size -= take;
            if (m_used == m_block.size()) {
                compress();
                m_used = 0;
            }
        }
    }

    std::string hex()
    {
        // The bit count must be taken before padding, because add counts the padding bytes in
        // m_length too.
        const std::uint64_t bits = m_length * 8;
        const unsigned char one = 0x80;
        add(&one, 1);
        const unsigned char zero = 0;
        // Stopping at 56 leaves exactly eight bytes for the length. If the marker already went
        // past that, the zeros run through a compress first: a 60-byte message ends up as two
        // blocks.
        while (m_used != 56)
            add(&zero, 1);
        // Most significant byte first; the eighth byte fills the block, so add compresses it
        // before the state is read below.
        for (int i = 7; i >= 0; --i) {
            const auto byte = static_cast<unsigned char>(bits >> (8 * i));
            add(&byte, 1);
        }
        std::string text;
        char digits[9];
        for (const std::uint32_t word : m_state) {
            std::snprintf(digits, sizeof(digits), "%08x", word);
            text += digits;
        }
        return text;
    }

private:
    static std::uint32_t rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void compress()
    {
        static constexpr std::array<std::uint32_t, 64> k{
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        std::array<std::uint32_t, 64> w{};
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t(m_block[4 * i]) << 24 | std::uint32_t(m_block[4 * i + 1]) << 16 |
                   std::uint32_t(m_block[4 * i + 2]) << 8 | std::uint32_t(m_block[4 * i + 3]);
        // Must run upwards, since each word builds on earlier ones: w[16] comes from w[0], w[1],
        // w[9] and w[14].
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        auto [a, b, c, d, e, f, g, h] = m_state;
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 =
                h + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const std::uint32_t t2 =
                (rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // Shifting from h down to a lets each variable take its neighbour's old value.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        const std::array<std::uint32_t, 8> add{a, b, c, d, e, f, g, h};
        for (std::size_t i = 0; i < 8; ++i)
            m_state[i] += add[i];
    }

    std::array<std::uint32_t, 8> m_state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<unsigned char, 64> m_block{};
    std::size_t m_used = 0;
    std::uint64_t m_length = 0;
};

} // namespace

std::string sha256OfFile(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw UpdaterError("cannot read " + quoted(file));
    Sha256 digest;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        // The last read usually comes up short and fails the stream, yet its bytes still count, so
        // gcount decides: 70000 bytes arrive as 65536 and then 4464.
        digest.add(reinterpret_cast<const unsigned char *>(buffer.data()), std::size_t(in.gcount()));
    }
    // The loop ends on end of file and on a read error alike; only the latter sets bad, and a
    // digest of partial data must not be returned.
    if (in.bad())
        throw UpdaterError("cannot read " + quoted(file));
    return digest.hex();
}

} // namespace tarn::updater
