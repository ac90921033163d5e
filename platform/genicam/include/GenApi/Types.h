// Enumerations, list types and small helpers of the GenApi node model.
#ifndef KELVA_GENAPI_TYPES_H
#define KELVA_GENAPI_TYPES_H

#include <GCBase/GCBase.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace GENAPI_NAMESPACE
{

using GENICAM_NAMESPACE::AccessException;
using GENICAM_NAMESPACE::BadAllocException;
using GENICAM_NAMESPACE::DynamicCastException;
using GENICAM_NAMESPACE::gcstring;
using GENICAM_NAMESPACE::gcstring_vector;
using GENICAM_NAMESPACE::GenericException;
using GENICAM_NAMESPACE::InvalidArgumentException;
using GENICAM_NAMESPACE::LogicalErrorException;
using GENICAM_NAMESPACE::OutOfRangeException;
using GENICAM_NAMESPACE::PropertyException;
using GENICAM_NAMESPACE::RuntimeException;
using GENICAM_NAMESPACE::TimeoutException;

// IsReadable and IsWritable list the modes they accept, so the last two values here are neither
// readable nor writable. IsImplemented and IsAvailable list the modes they reject, so those two
// values pass both.
enum EAccessMode
{
    NI,
    NA,
    WO,
    RO,
    RW,
    _UndefinedAccesMode,
    _CycleDetectAccesMode
};
enum EVisibility
{
    // The numbers rise from Beginner to Invisible, with the undefined value at 99 above them, so
    // two visibilities can be compared by size. Keep that order when adding a level.
    Beginner = 0,
    Expert = 1,
    Guru = 2,
    Invisible = 3,
    _UndefinedVisibility = 99
};
enum ECachingMode
{
    NoCache,
    WriteThrough,
    WriteAround,
    _UndefinedCachingMode
};
enum ENameSpace
{
    Custom,
    Standard,
    _UndefinedNameSpace
};
enum EStandardNameSpace
{
    None,
    GEV,
    IIDC,
    CL,
    USB,
    _UndefinedStandardNameSpace
};
enum EYesNo
{
    No = 0,
    Yes = 1,
    _UndefinedYesNo = 2
};
enum ESign
{
    Signed,
    Unsigned,
    _UndefinedSign
};
enum EEndianess
{
    BigEndian,
    LittleEndian,
    _UndefinedEndian
};
enum ERepresentation
{
    Linear,
    Logarithmic,
    Boolean,
    PureNumber,
    HexNumber,
    IPV4Address,
    MACAddress,
    _UndefinedRepresentation
};
enum ESlope
{
    Increasing,
    Decreasing,
    Varying,
    Automatic,
    _UndefinedESlope
};
enum EDisplayNotation
{
    fnAutomatic,
    fnFixed,
    fnScientific,
    _UndefinedEDisplayNotation
};
enum EInputDirection
{
    idFrom,
    idTo,
    idNone,
    _UndefinedEInputDirection
};
enum EIncMode
{
    noIncrement,
    fixedIncrement,
    listIncrement
};
enum ELinkType
{
    ctParentNodes = 0,
    ctReadingChildren = 1,
    ctWritingChildren = 2,
    ctInvalidatingChildren = 3,
    ctDependingNodes = 4,
    ctTerminalNodes = 5,
    ctValueChildren = 6
};
enum EInterfaceType
{
    intfIValue = 0,
    intfIBase = 1,
    intfIInteger = 2,
    intfIBoolean = 3,
    intfICommand = 4,
    intfIFloat = 5,
    intfIString = 6,
    intfIRegister = 7,
    intfICategory = 8,
    intfIEnumeration = 9,
    intfIEnumEntry = 10,
    intfIPort = 11
};
// Callbacks fire first while the node map's lock is held, then again after it is released.
enum ECallbackType
{
    cbPostInsideLock = 1,
    cbPostOutsideLock = 2
};
enum EContentType_t
{
    ContentType_Xml = 0,
    ContentType_ZippedXml = 1
};
enum ECacheUsage_t
{
    CacheUsage_Automatic = 0,
    CacheUsage_ReadWrite,
    CacheUsage_ReadOnly,
    CacheUsage_Ignore
};

// Wide enough to hold a pointer converted to an integer.
typedef intptr_t CallbackHandleType;

// Declared only by name because the lists below store pointers; code that uses the elements needs
// their full definitions.
class INode;
class IValue;

// A class of its own, with the constructors of std::vector brought in by the using line:
// node_vector(3) holds three null pointers. Destroying a list leaves the nodes alone, since it
// holds plain pointers. The base has no virtual destructor, so do not delete one through a
// std::vector pointer.
class node_vector : public std::vector<INode*>
{
public:
    using std::vector<INode*>::vector;
};
class value_vector : public std::vector<IValue*>
{
public:
    using std::vector<IValue*>::vector;
};
typedef node_vector NodeList_t;
typedef value_vector FeatureList_t;
typedef gcstring_vector StringList_t;

// The inherited constructors include the one for brace lists, so {1, 2} makes a list of two
// values, while (2) makes two zeros.
class int64_autovector_t : public std::vector<int64_t>
{
public:
    using std::vector<int64_t>::vector;
};
class double_autovector_t : public std::vector<double>
{
public:
    using std::vector<double>::vector;
};

// One write of a stacked port access.
struct S_PORT_REGISTER_STACK_ENTRY
{
    // Unsigned here, whereas the port writes recorded by CPortWriteList carry a signed 64-bit
    // address.
    uint64_t Address;
    // A plain pointer that this struct never frees; the bytes must outlive the entry's use.
    void* pBuffer;
    // An int, so one entry cannot describe a write longer than INT_MAX bytes.
    int Size;
};

// Access-mode algebra.
KELVA_GENICAM_API EAccessMode Combine(EAccessMode Peter, EAccessMode Paul);
KELVA_GENICAM_API bool IsVisible(EVisibility Visibility, EVisibility MaxVisibility);
KELVA_GENICAM_API EVisibility CombineVisibility(EVisibility Peter, EVisibility Paul);
KELVA_GENICAM_API bool IsCacheable(ECachingMode CachingMode);
KELVA_GENICAM_API ECachingMode CombineCachingMode(ECachingMode Peter, ECachingMode Paul);

inline bool IsReadable(EAccessMode m)
{
    return m == RO || m == RW;
}
inline bool IsWritable(EAccessMode m)
{
    return m == WO || m == RW;
}
inline bool IsImplemented(EAccessMode m)
{
    return m != NI;
}
// Stricter than IsImplemented: NA counts as implemented but not as available, and NI as neither.
inline bool IsAvailable(EAccessMode m)
{
    return !(m == NA || m == NI);
}

} // namespace GENAPI_NAMESPACE

#endif
