// SHA-1 digest for the module XML texts' URL information (the producer file links no crypto library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore
{

// The 20-byte digest of `size` bytes at `data`.
std::vector<uint8_t> Sha1Digest(const void* data, size_t size);
inline std::vector<uint8_t> Sha1Digest(const std::string& text)
{
    return Sha1Digest(text.data(), text.size());
}

} // namespace GenTLCore
