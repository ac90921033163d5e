// SHA-256 (FIPS 180-4), header-only: the firmware library signs and checks images with it, and
// the camera simulator checks what it received the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelva::kostra
{

// Hashes a byte stream of any length in 64-byte blocks. Input passed to update gathers in block_,
// and each full block goes through compress, which folds it into the eight state words. finish
// pads the remainder through update itself, writes the state out big-endian and resets, so the
// object can then hash a new message. Calls on one object share this state without locking; of
// uses an object of its own.
class Sha256
{
public:
    using Digest = std::array<uint8_t, 32>;

    Sha256() { reset(); }
    void reset()
    {
        static constexpr uint32_t init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        std::memcpy(h_, init, sizeof h_);
        length_ = 0;
        used_ = 0;
    }
    void update(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        length_ += size;
        while (size > 0)
        {
            // Takes what fits in the block: with 60 bytes held and 10 arriving, 4 complete the
            // block and 6 start the next.
            const size_t n = size < 64 - used_ ? size : 64 - used_;
            std::memcpy(block_ + used_, p, n);
            used_ += n;
            p += n;
            size -= n;
            if (used_ == 64)
            {
                compress(block_);
                used_ = 0;
            }
        }
    }
    Digest finish()
    {
        // Must be read before the padding, because update adds padding bytes to length_ too.
        const uint64_t bits = length_ * 8;
        const uint8_t one = 0x80, zero = 0;
        update(&one, 1);
        // Stops at 56 to leave 8 bytes for the length. A 3-byte message gets 52 zeros; a 60-byte
        // one gets 3, which complete its block, then 56 in another.
        while (used_ != 56)
            update(&zero, 1);
        uint8_t tail[8];
        for (int i = 0; i < 8; ++i)
            tail[i] = uint8_t(bits >> (56 - 8 * i));
        // Brings the block to exactly 64 bytes, so update compresses it and h_ is final.
        update(tail, 8);
        Digest d;
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 4; ++k)
                d[size_t(4 * i + k)] = uint8_t(h_[i] >> (24 - 8 * k));
        reset();
        return d;
    }
    static Digest of(const void* data, size_t size)
    {
        Sha256 s;
        s.update(data, size);
        return s.finish();
    }

private:
    // n must be 1 to 31: 0 would shift by 32, which is undefined.
    static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    void compress(const uint8_t* b)
    {
        static constexpr uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (uint32_t(b[4 * i]) << 24) | (uint32_t(b[4 * i + 1]) << 16) |
                   (uint32_t(b[4 * i + 2]) << 8) | uint32_t(b[4 * i + 3]);
        for (int i = 16; i < 64; ++i)
        {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            // Unsigned sums wrap modulo 2^32, as the algorithm requires.
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h_[0], bb = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
        for (int i = 0; i < 64; ++i)
        {
            const uint32_t t1 =
                h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = bb;
            bb = a;
            a = t1 + t2;
        }
        // Adding to the old state, not replacing it, chains each block to those before it.
        h_[0] += a;
        h_[1] += bb;
        h_[2] += c;
        h_[3] += d;
        h_[4] += e;
        h_[5] += f;
        h_[6] += g;
        h_[7] += h;
    }

    uint32_t h_[8];
    uint64_t length_;
    uint8_t block_[64];
    // Bytes waiting in block_, below 64 between calls.
    size_t used_;
};

} // namespace kelva::kostra
