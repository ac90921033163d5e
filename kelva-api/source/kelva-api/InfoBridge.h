// The info bridge for devices and interfaces: internal records to value objects and back, each
// a field-by-field copy. The defective-pixel part lives in DefectInfoBridge.h.
#pragma once

#include "DefectInfoBridge.h"
#include "DeviceInfo.h"
#include "InterfaceInfo.h"

#include <vector>

namespace Kelva::InfoBridge
{

DeviceInfo ToApiData(DeviceInfoData& record);
std::vector<DeviceInfo> ToApiData(std::vector<DeviceInfoData>& records);
InterfaceInfo ToApiData(InterfaceInfoData& record);
std::vector<InterfaceInfo> ToApiData(std::vector<InterfaceInfoData>& records);
DefectivePixel ToApiData(DefectivePixelData& record);

DeviceInfoData FromApiData(DeviceInfo& value);
std::vector<DeviceInfoData> FromApiData(std::vector<DeviceInfo>& values);
InterfaceInfoData FromApiData(InterfaceInfo& value);
std::vector<InterfaceInfoData> FromApiData(std::vector<InterfaceInfo>& values);
DefectivePixelData FromApiData(DefectivePixel& value);
std::vector<DefectivePixelData> FromApiData(std::vector<DefectivePixel>& values);

} // namespace Kelva::InfoBridge
