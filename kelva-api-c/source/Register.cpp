// NODE_Register functions. NODE_RegisterGet hands the caller's buffer to the register read.
#include "NodeViews.h"

using namespace KelvaC;
using namespace GENAPI_NAMESPACE;

// Writes and reads a register node's raw bytes and reports its length and address. Set and Get
// refuse a negative length, and a null buffer unless the length is 0, before they reach the node:
// NULL with 0 passes, NULL with 4 throws. Only the write asks for verification.
KELVAC_NODE_FUNCTION(NODE_RegisterSet, IRegister, (NodeHandle node, const uint8_t* buffer, int64_t length),
    IRegister& n = *p;
    if (length < 0 || (length > 0 && !buffer))
        throw INVALID_ARGUMENT_EXCEPTION("Bad register buffer: length %lld", static_cast<long long>(length));
    n.Set(buffer, length, true);)
KELVAC_NODE_FUNCTION(NODE_RegisterGet, IRegister, (NodeHandle node, uint8_t* buffer, int64_t length),
    IRegister& n = *p;
    if (length < 0 || (length > 0 && !buffer))
        throw INVALID_ARGUMENT_EXCEPTION("Bad register buffer: length %lld", static_cast<long long>(length));
    n.Get(buffer, length, false, false);)
KELVAC_NODE_GETTER(NODE_RegisterGetLength, IRegister, int64_t, n.GetLength(false))
KELVAC_NODE_GETTER(NODE_RegisterGetAddress, IRegister, int64_t, n.GetAddress(false))
