// SHA-1 against the standard's published test vectors and the padding boundaries.
#include "Sha1.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
// Two lowercase digits per byte with the leading zero kept, so 0x0a gives "0a" and a 20-byte
// digest always 40 characters.
std::string Hex(const std::vector<uint8_t>& digest)
{
    std::string text;
    char pair[3];
    for (uint8_t byte : digest)
    {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}
} // namespace

TEST(Sha1, KnownDigests)
{
    // The inputs cover no data, part of a block, 56 bytes that push the length into a second
    // block, and a million bytes, which are exactly 15625 blocks of 64.
    const std::pair<std::string, const char*> cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(GenTLCore::Sha1Digest(c.first)), c.second) << c.first.size() << " bytes";
}

// Padding adds at least nine bytes, one marker and eight for the length: 55 + 9 = 64 fills a block
// exactly, while 56 + 9 = 65 spills over.
TEST(Sha1, PaddingBoundaries)
{
    // 55 bytes fit the length into one block, 56 and 64 need a second one.
    const std::pair<size_t, const char*> cases[] = {
        {55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(GenTLCore::Sha1Digest(std::string(c.first, 'a'))), c.second) << c.first;
}
