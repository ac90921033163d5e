// STR_ functions: the camera API's texts for addresses and access states.
#include "Common.h"
#include "InterfaceBridge.h"

#include "ToString.h"

using namespace KelvaC;

// Turns IP addresses, MAC addresses and access states into text in the caller's buffer. Each
// function sets up its TextOut before it converts anything; the access state goes from its C
// integer to the C++ type first.
KELVAC_FUNCTION(STR_AddressToString, (uint32_t address, char* text, size_t* size),
    const TextOut out(text, size, "text");
    out.Write(Kelva::AddressToString(address));)

KELVAC_FUNCTION(STR_MacAddressToString, (uint64_t mac, char* text, size_t* size),
    const TextOut out(text, size, "text");
    out.Write(Kelva::MacAddressToString(mac));)

KELVAC_FUNCTION(STR_AccessStatusToString, (int32_t status, char* text, size_t* size),
    const TextOut out(text, size, "text");
    out.Write(Kelva::AccessStatusToString(ToCppAccessStatus(status)));)
