// The simulator's GenICam description (schema 1.1) and its optional zip container.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelva::camsim
{

struct XmlIdentity
{
    std::string vendor = "Kelva";
    std::string model = "CamSim";
    uint32_t widthMax = 4096;
    uint32_t widthInc = 4;
    uint32_t heightMax = 4096;
    uint32_t packetSizeMin = 576;
    uint32_t packetSizeMax = 9000;
    uint32_t packetSizeInc = 4;
};

std::string buildDeviceXml(const XmlIdentity& id);

// A zip archive holding one deflated file.
std::vector<uint8_t> makeZip(const std::string& fileName, const std::string& content);

} // namespace kelva::camsim
