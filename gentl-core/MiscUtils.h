// Module IDs, "local:" port URLs, the producer file's path and small text helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore
{

std::string BuildSystemID(bool usePath);
std::string BuildInterfaceID(const std::string& unique);
std::string BuildDeviceID(const std::string& unique, const std::string& vendor, std::string model);
std::string BuildStreamID(const std::string& deviceUnique, const std::string& streamUnique);
std::string BuildRemoteID(const std::string& unique);
std::string BuildEventID(int eventType);
std::string BuildBufferID(const std::string& deviceUnique, const std::string& streamUnique, size_t number);

std::string BuildLocalURL(const std::string& fileName, const std::string& content, uint64_t address);
std::string BuildRemoteURLBaseName(const std::vector<uint8_t>& bytes);

// Canonical path of the loaded file holding the producer code (the .cti, or the library it is linked into).
std::string GetCtiPath();
std::string FilenameFromPath(const std::string& path);
std::string DirectoryFromPath(const std::string& path);
bool IsLittleEndian();
std::string StringFromArray(const char* chars, size_t size);
std::string DumpBufferContents(const void* data, size_t size);
void TokenizeString(const std::string& text, char delimiter, std::vector<std::string>& tokens);

} // namespace GenTLCore
