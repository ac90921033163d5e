// The virtual camera as the system module sees it: one extra interface, listed after every
// network adapter while KELVA_VIRTUAL_CAMERA_COUNT is present in the environment (any value,
// also empty or "0"). Only the stand-alone producer file carries it (KELVA_WITH_VIRTUAL_CAMERA).
#pragma once

#include "GenTLHandle.h"
#include "GenTLInterface.h"
#include "TransportTags.h"

#include <cstdint>
#include <vector>

namespace GenTLCore
{
namespace Kelva
{

// Appends the virtual interface's tag to `tags` when the variable is present; reads the
// environment afresh at every call. Call it after the adapters' tags.
void AppendVirtualInterfaceTag(std::vector<SharedPointer<InterfaceTag>>& tags);

// True for a tag made by AppendVirtualInterfaceTag.
bool IsVirtualInterfaceTag(const InterfaceTag* tag);

// The interface module for a virtual interface tag, with the device count read from the variable
// now (leading decimal digits, at most 50; absent or no digits: 0). An empty pointer for any
// other tag.
SharedPointer<GenTLInterface> CreateVirtualInterface(const SharedPointer<InterfaceTag>& tag);

} // namespace Kelva
} // namespace GenTLCore
