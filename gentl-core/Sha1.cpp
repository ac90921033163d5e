/*
 * Computes a SHA-1 digest in memory: full 64-byte blocks are folded one after another into five
 * state words, then the leftover bytes are padded into one or two more blocks. The block order
 * matters because each block starts from the state left by the previous one. Nothing is kept
 * between calls.
 */
#include "Sha1.h"

#include <cstring>

namespace GenTLCore
{

namespace
{

// Needs bits from 1 to 31, since 0 would shift by 32, which is undefined; the callers here pass 1,
// 5 and 30.
uint32_t RotateLeft(uint32_t value, unsigned bits)
{
    return (value << bits) | (value >> (32 - bits));
}

void ProcessBlock(const uint8_t* block, uint32_t state[5])
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
               (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 80; ++i)
        w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i)
    {
        uint32_t f, k;
        if (i < 20)
        {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        }
        else if (i < 40)
        {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        }
        else if (i < 60)
        {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        }
        else
        {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t temp = RotateLeft(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = RotateLeft(b, 30);
        b = a;
        a = temp;
    }
    // Adding to the incoming state, not replacing it, chains this block to the ones before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace

std::vector<uint8_t> Sha1Digest(const void* data, size_t size)
{
    uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t offset = 0;
    for (; offset + 64 <= size; offset += 64)
        ProcessBlock(bytes + offset, state);

    // Padding: 0x80, zeros, then the message length in bits, big-endian, in the last 8 bytes.
    uint8_t tail[128] = {};
    // The loop leaves 0 to 63 bytes, so the 0x80 marker always fits in the first tail block.
    const size_t rest = size - offset;
    if (rest > 0)
        std::memcpy(tail, bytes + offset, rest);
    tail[rest] = 0x80;
    // A remainder of 55 needs 55 + 1 + 8 = 64 bytes and fits one block; 56 needs 65 and takes two.
    const size_t tailLength = rest + 1 + 8 <= 64 ? 64 : 128;
    const uint64_t bits = static_cast<uint64_t>(size) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailLength - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    ProcessBlock(tail, state);
    if (tailLength == 128)
        ProcessBlock(tail + 64, state);

    std::vector<uint8_t> digest(20);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(state[i] >> (24 - 8 * j));
    return digest;
}

} // namespace GenTLCore
