// The branding unit's process-wide texts: the five module descriptions, their file names and
// digests. Built once at load (and on first use, whichever comes first), never changed after.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore
{
namespace Kelva
{

struct XmlTexts
{
    std::string xml_name_system;
    std::string xml_name_interface;
    std::string xml_name_localdevice;
    std::string xml_name_datastream;
    std::string xml_name_remotedevice;
    std::string xml_name_prefix_remotedevice;
    std::string xml_file_system;
    std::string xml_file_interface;
    std::string xml_file_localdevice;
    std::string xml_file_datastream;
    std::string xml_file_remotedevice;
    std::vector<uint8_t> xml_sha1_system;
    std::vector<uint8_t> xml_sha1_interface;
    std::vector<uint8_t> xml_sha1_localdevice;
    std::vector<uint8_t> xml_sha1_datastream;
    std::vector<uint8_t> xml_sha1_remotedevice;
};

const XmlTexts& GetXmlTexts();

} // namespace Kelva
} // namespace GenTLCore
