// Conversions between the C records and the camera API's values.
#pragma once

#include "KelvaApiC.h"

#include "DefectivePixel.h"
#include "DeviceInfo.h"
#include "InterfaceInfo.h"
#include "Polarization.h"

#include <vector>

namespace KelvaC
{

// Declares the crossing in both directions for interface, device and polarization records;
// defective pixels go only towards C. Results come back by value, with texts held inside the C
// records and images as bare pointers.
KelvaC::InterfaceInfo ToCInterfaceInfo(const Kelva::InterfaceInfo& info);
KelvaC::DeviceInfo ToCDeviceInfo(const Kelva::DeviceInfo& info);
Kelva::InterfaceInfo ToCppInterfaceInfo(const KelvaC::InterfaceInfo& info);
// Reads exactly `count` consecutive records and keeps their order.
std::vector<Kelva::InterfaceInfo> ToCppInterfaceInfoList(const KelvaC::InterfaceInfo* infos, size_t count);
// 0..6 or a std::domain_error.
Kelva::DeviceAccessStatus ToCppAccessStatus(int status);
// Throws like ToCppAccessStatus when the record's status is out of range.
Kelva::DeviceInfo ToCppDeviceInfo(const KelvaC::DeviceInfo& info);
KelvaC::DefectivePixel ToCDefectivePixel(const Kelva::DefectivePixel& pixel);

KelvaC::PolarComponents ToCPolarComponents(const Kelva::PolarComponents& components);
// Takes over the image pointers as they are, so the images must outlive the use of the result.
Kelva::PolarComponents ToCppPolarComponents(const KelvaC::PolarComponents& components);
KelvaC::PolarComponentsColor ToCPolarComponentsColor(const Kelva::PolarComponentsColor& components);
KelvaC::StokesVectors ToCStokesVectors(const Kelva::StokesVectors& vectors);
Kelva::StokesVectors ToCppStokesVectors(const KelvaC::StokesVectors& vectors);

} // namespace KelvaC
