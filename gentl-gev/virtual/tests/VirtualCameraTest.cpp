// The virtual camera and the five module descriptions, through the GenTL C functions of a
// producer file (KELVA_TEST_CTI). Nothing here opens a socket.
#include "ProducerFile.h"
#include "Sha1.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <thread>

using namespace kelva_cti;
using namespace GenApi;

namespace
{

// Session sets or removes this variable before it initialises the library. An absent variable and
// an empty one are different cases.
const char* const kCountVariable = "KELVA_VIRTUAL_CAMERA_COUNT";
// Each announced buffer has this size, and the device's payload register reads the same number at
// whatever image size is set. The largest frame these tests ask for, 800 x 800 x 3 = 1920000
// bytes, fits in it.
const uint64_t kPayload = 10240008;
// Text colours in the order the bounces step through them, packed the way Pixel() packs a pixel:
// the first byte in memory is the lowest. 0xFF8533 therefore stands for the bytes 33 85 FF, and a
// Mono8 frame is compared with the low byte, here 0x33.
const uint32_t kColours[7] = {0xFF8533, 0x1AD1FF, 0xFF4DFF, 0x4DFF4D, 0xFF3300, 0xFF00FF, 0xFFFF00};

// Register addresses of the virtual camera's remote device.
const uint64_t kWidthReg = 0x50000000, kHeightReg = 0x50000004, kRateReg = 0x50000008, kStartReg = 0x50000010,
               kStopReg = 0x50000014, kFormatReg = 0x50000024;

// Short form for the shared function table. It is a function rather than a global, so the producer
// file is loaded at the first use inside a test, where a load failure can be reported.
Producer& P()
{
    return Producer::Get();
}

// ASSERT_EQ returns from the enclosing function on failure, so this macro fits only functions
// returning void, such as test bodies. The error text is fetched after the call and only when it
// failed.
#define GC_OK(call) ASSERT_EQ((call), GC_ERR_SUCCESS) << #call << ": " << P().LastErrorText()

// Used to compare description URLs without regard to letter case.
std::string Lower(std::string text)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 0x7F can have.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Upper-case digits without prefix or leading zeros, the form the size takes in a local
// description URL: 4096 gives "1000".
std::string Hex(uint64_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
    return text;
}

// One initialised library with an open system; the variable as given (null: absent).
class Session
{
public:
    // The environment has to be ready before GCInitLib, and the interface list has to be updated
    // before it can be counted. The checks are EXPECT because a constructor cannot use ASSERT;
    // after a failed step the later ones still run.
    explicit Session(const char* count)
    {
        // An empty string takes the first branch and leaves the variable present with no text; a
        // null pointer removes it.
        if (count)
            setenv(kCountVariable, count, 1);
        else
            unsetenv(kCountVariable);
        EXPECT_EQ(P().GCInitLib(), GC_ERR_SUCCESS) << P().LastErrorText();
        EXPECT_EQ(P().TLOpen(&system), GC_ERR_SUCCESS) << P().LastErrorText();
        bool8_t changed = 0;
        EXPECT_EQ(P().TLUpdateInterfaceList(system, &changed, 0), GC_ERR_SUCCESS) << P().LastErrorText();
    }
    // Interfaces, devices and streams a test leaves open are not closed one by one; closing the
    // library ends the session for them. A Session must therefore be declared before the
    // OpenCamera and Acquisition using it, so that it is destroyed last. Removing the variable
    // keeps one test's count out of the next.
    ~Session()
    {
        P().GCCloseLib();
        unsetenv(kCountVariable);
    }

    // Returns the identifiers in index order, which the listing test relies on when it expects the
    // virtual interface at the back.
    std::vector<std::string> InterfaceIDs()
    {
        uint32_t count = 0;
        EXPECT_EQ(P().TLGetNumInterfaces(system, &count), GC_ERR_SUCCESS);
        std::vector<std::string> ids;
        for (uint32_t i = 0; i < count; ++i)
            ids.push_back(InfoString(
                [&](INFO_DATATYPE* type, void* buffer, size_t* size)
                {
                    *type = INFO_DATATYPE_STRING;
                    // TLGetInterfaceID has no type output, so the lambda fills in the string type
                    // that the InfoString callback has to report.
                    return P().TLGetInterfaceID(system, i, static_cast<char*>(buffer), size);
                }));
        return ids;
    }
    std::string DisplayName(const std::string& id)
    {
        return InfoString(
            [&](INFO_DATATYPE* type, void* buffer, size_t* size) {
                return P().TLGetInterfaceInfo(system, id.c_str(), INTERFACE_INFO_DISPLAYNAME, type, buffer,
                                              size);
            });
    }
    // The virtual interface's identifier, or empty when it is not listed.
    std::string VirtualID()
    {
        // The match is on the display name, not on the identifier, so a test can check the
        // identifier's own text separately.
        for (const std::string& id : InterfaceIDs())
            if (DisplayName(id) == "Virtual Interface - Kelva")
                return id;
        return {};
    }
    // Opens the interface and updates its device list once, then hands out the same handle. A test
    // and the OpenCamera it creates can both call this without opening the interface twice.
    IF_HANDLE OpenVirtual()
    {
        if (virtualInterface)
            return virtualInterface;
        const std::string id = VirtualID();
        EXPECT_FALSE(id.empty());
        IF_HANDLE iface = nullptr;
        EXPECT_EQ(P().TLOpenInterface(system, id.c_str(), &iface), GC_ERR_SUCCESS) << P().LastErrorText();
        bool8_t changed = 0;
        // Without this update the device count and identifiers read by DeviceIDs would have no
        // listing behind them.
        EXPECT_EQ(P().IFUpdateDeviceList(iface, &changed, 0), GC_ERR_SUCCESS) << P().LastErrorText();
        virtualInterface = iface;
        return iface;
    }
    // Reads the list as the last IFUpdateDeviceList left it; it does not refresh anything itself.
    std::vector<std::string> DeviceIDs(IF_HANDLE iface)
    {
        uint32_t count = 0;
        EXPECT_EQ(P().IFGetNumDevices(iface, &count), GC_ERR_SUCCESS);
        std::vector<std::string> ids;
        for (uint32_t i = 0; i < count; ++i)
            ids.push_back(InfoString(
                [&](INFO_DATATYPE* type, void* buffer, size_t* size)
                {
                    *type = INFO_DATATYPE_STRING;
                    return P().IFGetDeviceID(iface, i, static_cast<char*>(buffer), size);
                }));
        return ids;
    }

    TL_HANDLE system = nullptr;
    IF_HANDLE virtualInterface = nullptr;
};

// Asks the interface about a device, so the device does not have to be open.
std::string DeviceText(IF_HANDLE iface, const std::string& id, int32_t cmd)
{
    return InfoString([&](INFO_DATATYPE* type, void* buffer, size_t* size)
                      { return P().IFGetDeviceInfo(iface, id.c_str(), cmd, type, buffer, size); });
}

// Reads one 32-bit register. A failed read is recorded as a test failure but does not stop the
// caller, which then gets 0 if the call stored nothing.
uint32_t ReadReg(PORT_HANDLE port, uint64_t address)
{
    uint32_t value = 0;
    size_t size = 4;
    EXPECT_EQ(P().GCReadPort(port, address, &value, &size), GC_ERR_SUCCESS) << P().LastErrorText();
    return value;
}

// Hands the status back unchecked, unlike ReadReg, because several tests expect a write to be
// refused. The value and size are local variables since the port function takes both by address.
GC_ERROR WriteReg(PORT_HANDLE port, uint64_t address, uint32_t value)
{
    size_t size = 4;
    return P().GCWritePort(port, address, &value, &size);
}

} // namespace

// ---- listing and identity ------------------------------------------------------------------

TEST(VirtualInterface, ListedOnlyWhileTheVariableIsPresent)
{
    // The expected count follows the leading digits of the text: "3x" gives 3, "abc" gives 0.
    // Negative numbers end at 0 and large ones at 50, so "75" lists 50 cameras. An empty text
    // still lists the interface, with no camera on it.
    struct Case
    {
        const char* value;
        bool listed;
        uint32_t devices;
    } cases[] = {{nullptr, false, 0}, {"", true, 0},    {"0", true, 0},  {"2", true, 2},
                 {"3x", true, 3},     {"abc", true, 0}, {"-4", true, 0}, {"75", true, 50}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : std::string("absent"));
        // Each case gets its own library initialisation, and the Session's end at the bottom of
        // the loop clears the variable for the next one.
        Session s(c.value);
        const std::vector<std::string> ids = s.InterfaceIDs();
        const std::string id = s.VirtualID();
        EXPECT_EQ(!id.empty(), c.listed);
        // With the variable absent there is no interface to open, so the device checks are
        // skipped.
        if (!c.listed)
            continue;
        EXPECT_EQ(ids.back(), id) << "the virtual interface comes after every adapter";
        IF_HANDLE iface = s.OpenVirtual();
        const std::vector<std::string> devices = s.DeviceIDs(iface);
        // ASSERT rather than EXPECT, because the loop below indexes the vector up to the expected
        // count.
        ASSERT_EQ(devices.size(), c.devices);
        // Camera names count from 1 while list indexes count from 0: device 0 carries "KVC Kelva
        // Virtual - 1".
        for (uint32_t i = 0; i < c.devices; ++i)
            EXPECT_NE(devices[i].find("KVC Kelva Virtual - " + std::to_string(i + 1)), std::string::npos)
                << devices[i];
    }
}

TEST(VirtualInterface, IdentityTextsAndNumbers)
{
    Session s("2");
    IF_HANDLE iface = s.OpenVirtual();
    EXPECT_EQ(InfoString([&](INFO_DATATYPE* t, void* b, size_t* n)
                         { return P().IFGetInfo(iface, INTERFACE_INFO_TLTYPE, t, b, n); }),
              "GEV");
    // OpenVirtual found the interface by its display name; this checks the identifier, a separate
    // text that has to match letter for letter.
    EXPECT_NE(s.VirtualID().find("Kelva Virtal Camera Interface"), std::string::npos) << s.VirtualID();
    // Commands 5480 to 5482 are custom ones. InfoValue also checks the reported type and size, so
    // an answer with the right number but the wrong width fails.
    EXPECT_EQ(InfoValue<uint32_t>([&](INFO_DATATYPE* t, void* b, size_t* n)
                                  { return P().IFGetInfo(iface, 5480, t, b, n); },
                                  INFO_DATATYPE_UINT32),
              123u);
    EXPECT_EQ(InfoValue<uint64_t>([&](INFO_DATATYPE* t, void* b, size_t* n)
                                  { return P().IFGetInfo(iface, 5481, t, b, n); },
                                  INFO_DATATYPE_UINT64),
              0xF0F0F0F0F0F0F0F0ULL);
    EXPECT_EQ(InfoValue<uint32_t>([&](INFO_DATATYPE* t, void* b, size_t* n)
                                  { return P().IFGetInfo(iface, 5482, t, b, n); },
                                  INFO_DATATYPE_UINT32),
              123u);
    // 5483 is unknown to the interface although the device query further down answers it, so the
    // two command sets must be kept apart.
    for (int32_t cmd : {5483, 5484, 5999})
    {
        INFO_DATATYPE type = 0;
        size_t size = 0;
        // The size query alone is enough to get the refusal, so no buffer is passed.
        EXPECT_EQ(P().IFGetInfo(iface, cmd, &type, nullptr, &size), GC_ERR_NOT_IMPLEMENTED) << cmd;
        EXPECT_EQ(P().LastErrorText(), "GetInterfaceInfo: unknown interface info command requested");
    }

    const std::vector<std::string> ids = s.DeviceIDs(iface);
    ASSERT_EQ(ids.size(), 2u);
    // Starts at 1 so that the 0 expected below must have been written by the producer.
    bool8_t changed = 1;
    GC_OK(P().IFUpdateDeviceList(iface, &changed, 0));
    EXPECT_EQ(changed, 0) << "a second listing finds the same cameras";
    EXPECT_EQ(s.DeviceIDs(iface), ids);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        SCOPED_TRACE(ids[i]);
        const std::string unique = "KVC Kelva Virtual - " + std::to_string(i + 1);
        EXPECT_EQ(DeviceText(iface, ids[i], DEVICE_INFO_VENDOR), "Quorvantiq");
        EXPECT_EQ(DeviceText(iface, ids[i], DEVICE_INFO_MODEL), "Kelva Virtual Camera");
        EXPECT_EQ(DeviceText(iface, ids[i], DEVICE_INFO_SERIAL_NUMBER), "KEL00-XC-00X");
        EXPECT_EQ(DeviceText(iface, ids[i], DEVICE_INFO_VERSION), "1.3.3");
        EXPECT_EQ(DeviceText(iface, ids[i], DEVICE_INFO_TLTYPE), "GEV");
        // The display name is put together from the vendor, the model and the camera's own name in
        // brackets, for the first camera "Quorvantiq Kelva Virtual Camera [KVC Kelva Virtual -
        // 1]".
        EXPECT_EQ(DeviceText(iface, ids[i], DEVICE_INFO_DISPLAYNAME),
                  "Quorvantiq Kelva Virtual Camera [" + unique + "]");
        EXPECT_EQ(
            InfoValue<int32_t>(
                [&](INFO_DATATYPE* t, void* b, size_t* n)
                { return P().IFGetDeviceInfo(iface, ids[i].c_str(), DEVICE_INFO_ACCESS_STATUS, t, b, n); },
                INFO_DATATYPE_INT32),
            DEVICE_ACCESS_STATUS_READWRITE);
        // Builds the query for one custom command. The inner lambda copies cmd because it outlives
        // the outer call, whose parameter is gone by then; the loop's variables can stay
        // references, as the query runs within the same pass.
        auto custom = [&](int32_t cmd)
        {
            return [&, cmd](INFO_DATATYPE* t, void* b, size_t* n)
            { return P().IFGetDeviceInfo(iface, ids[i].c_str(), cmd, t, b, n); };
        };
        EXPECT_EQ(InfoValue<uint32_t>(custom(5480), INFO_DATATYPE_UINT32), 123u);
        EXPECT_EQ(InfoValue<uint64_t>(custom(5481), INFO_DATATYPE_UINT64), 0xF0F0F0F0F0F0F0F0ULL);
        // The same command number gives 255 for a device and 123 for the interface above.
        EXPECT_EQ(InfoValue<uint32_t>(custom(5482), INFO_DATATYPE_UINT32), 255u);
        EXPECT_EQ(InfoValue<uint32_t>(custom(5483), INFO_DATATYPE_UINT32), 1u);

        // Commands a device has to refuse. A null text means that just the error code is compared.
        struct Failure
        {
            int32_t cmd;
            GC_ERROR code;
            const char* text;
        } failures[] = {
            {5484, GC_ERR_NOT_IMPLEMENTED, "GetDeviceInfo: unknown device info command requested"},
            {5485, GC_ERR_NOT_IMPLEMENTED, "GetDeviceInfo: unknown device info command requested"},
            {DEVICE_INFO_TIMESTAMP_FREQUENCY, GC_ERR_NOT_AVAILABLE, "Timestamp not handled in this example."},
            {DEVICE_INFO_USER_DEFINED_NAME, GC_ERR_NOT_AVAILABLE, nullptr},
        };
        for (const Failure& f : failures)
        {
            // A real 64-byte buffer is passed, so the refusal cannot be put down to a missing
            // buffer.
            INFO_DATATYPE type = 0;
            size_t size = 64;
            char buffer[64];
            EXPECT_EQ(P().IFGetDeviceInfo(iface, ids[i].c_str(), f.cmd, &type, buffer, &size), f.code)
                << f.cmd;
            if (f.text)
            {
                EXPECT_EQ(P().LastErrorText(), f.text);
            }
        }
    }
}

// A read-only opening is refused with its own error text, while control and exclusive access both
// succeed on the same camera.
TEST(VirtualDevice, OpensWithControlOrExclusiveAccessOnly)
{
    Session s("1");
    IF_HANDLE iface = s.OpenVirtual();
    // at() throws when no camera is listed, which fails the test instead of reading past an empty
    // vector.
    const std::string id = s.DeviceIDs(iface).at(0);
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(P().IFOpenDevice(iface, id.c_str(), DEVICE_ACCESS_READONLY, &device), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(P().LastErrorText(), "Read-only device access not implemented by this example");
    for (int32_t access : {DEVICE_ACCESS_CONTROL, DEVICE_ACCESS_EXCLUSIVE})
    {
        GC_OK(P().IFOpenDevice(iface, id.c_str(), access, &device));
        // The opened device reports an open status, whereas the interface reports plain READWRITE
        // for a camera nobody has opened.
        EXPECT_EQ(InfoValue<int32_t>([&](INFO_DATATYPE* t, void* b, size_t* n)
                                     { return P().DevGetInfo(device, DEVICE_INFO_ACCESS_STATUS, t, b, n); },
                                     INFO_DATATYPE_INT32),
                  DEVICE_ACCESS_STATUS_OPEN_READWRITE);
        uint32_t streams = 0;
        GC_OK(P().DevGetNumDataStreams(device, &streams));
        EXPECT_EQ(streams, 1u);
        // The next pass opens the same identifier with another access mode, so the device has to
        // be released first.
        GC_OK(P().DevClose(device));
    }
}

// ---- the five descriptions through the producer's own ports ---------------------------------

namespace
{

// An opened virtual camera with its stream: every module kind of the producer.
struct OpenCamera
{
    // Walks down from interface to device, remote port and stream, each step needing the handle
    // before it. Failures throw, because a constructor can neither return a status nor use ASSERT,
    // and GoogleTest reports the exception as a test failure. Nothing is closed on destruction:
    // the Session's end does that, or the test closes the stream and device itself.
    explicit OpenCamera(Session& s, size_t index = 0)
    {
        iface = s.OpenVirtual();
        const std::vector<std::string> ids = s.DeviceIDs(iface);
        if (ids.size() <= index)
            throw std::runtime_error("virtual camera not listed");
        deviceID = ids[index];
        if (P().IFOpenDevice(iface, deviceID.c_str(), DEVICE_ACCESS_CONTROL, &device) != GC_ERR_SUCCESS)
            throw std::runtime_error("cannot open: " + P().LastErrorText());
        // The remote port leads to the camera's registers. The device handle itself serves as the
        // port of the local device module, so the two must not be mixed up.
        if (P().DevGetPort(device, &remote) != GC_ERR_SUCCESS)
            throw std::runtime_error("no remote port: " + P().LastErrorText());
        const std::string streamID = InfoString(
            [&](INFO_DATATYPE* t, void* b, size_t* n)
            {
                *t = INFO_DATATYPE_STRING;
                return P().DevGetDataStreamID(device, 0, static_cast<char*>(b), n);
            });
        if (P().DevOpenDataStream(device, streamID.c_str(), &stream) != GC_ERR_SUCCESS)
            throw std::runtime_error("cannot open the stream: " + P().LastErrorText());
    }

    IF_HANDLE iface = nullptr;
    std::string deviceID;
    DEV_HANDLE device = nullptr;
    PORT_HANDLE remote = nullptr;
    DS_HANDLE stream = nullptr;
};

// What one module's description must look like. The file kind goes into the expected XML file
// name, and the port name is compared with the one the description reports.
struct ModuleCase
{
    const char* module;
    const char* fileKind;
    const char* portName;
    std::set<std::string> failingReads; // raw registers the virtual camera does not serve
    // A lower bound on the features read without error, so that a map with nearly everything
    // hidden cannot pass unnoticed.
    size_t minimumReadable;
};

// The index order is that of the case table in the test below, with 4, the remote device, falling
// to the default. System, interface, device and stream handles are used directly as port handles.
PORT_HANDLE ModulePort(size_t index, Session& s, OpenCamera& camera)
{
    switch (index)
    {
    case 0:
        return s.system;
    case 1:
        return camera.iface;
    case 2:
        return camera.device;
    case 3:
        return camera.stream;
    default:
        return camera.remote;
    }
}

} // namespace

TEST(ModuleDescriptions, ServedThroughEachPortAndEveryFeatureReadable)
{
    // The rows must stay in the order ModulePort uses, since the row index picks the port.
    const ModuleCase cases[] = {
        {"System", "System", "TLPort", {}, 15},
        {"Interface", "Interface", "InterfacePort", {}, 35},
        {"LocalDevice",
         "Localdevice",
         "DevicePort",
         {"qvCcRetryCount_Val", "qvCcHeartbeatRate_Val", "qvCcHostPort_Val"},
         20},
        {"DataStream", "Datastream", "StreamPort", {}, 25},
        {"RemoteDevice", "Remotedevice", "Device", {"RangeEnable_Val"}, 20},
    };
    Session s("2");
    OpenCamera camera(s);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const ModuleCase& c = cases[i];
        SCOPED_TRACE(c.module);
        // Held by pointer so that the constructor can throw inside the try block while the map
        // remains usable after it.
        std::unique_ptr<ModuleMap> module;
        try
        {
            module.reset(new ModuleMap(ModulePort(i, s, camera)));
        }
        catch (const std::exception& e)
        {
            // FAIL returns from the whole test, so the modules after this one are not checked.
            FAIL() << e.what();
        }
        const Description& d = module->description;
        const std::string fileName =
            std::string("Quorvantiq_Quorvantiq_GenTL_GEV_Producer_") + c.fileKind + "_0_1_0_230728105952.xml";
        EXPECT_EQ(d.fileName, fileName);
        EXPECT_EQ(d.scheme, URL_SCHEME_LOCAL);
        EXPECT_EQ(d.address, 0xF0000000ULL);
        EXPECT_EQ(d.size, d.text.size());
        // Address and size are hexadecimal in the URL; a text of 4096 bytes would end it in
        // ";F0000000;1000". Both sides are lowered so that the case of the digits and of the
        // scheme does not matter.
        EXPECT_EQ(Lower(d.url), Lower("local:" + fileName + ";F0000000;" + Hex(d.text.size())));
        EXPECT_EQ(d.fileVersion[0], 0u);
        EXPECT_EQ(d.fileVersion[1], 1u);
        EXPECT_EQ(d.fileVersion[2], 0u);
        // The hash is computed again from the text read through the port, which ties the reported
        // digest to the bytes actually served.
        EXPECT_EQ(d.sha1, GenTLCore::Sha1Digest(d.text.data(), d.text.size()));
        EXPECT_EQ(d.portName, c.portName);
        // rfind with position 0 can match at the very start only, so this is a "begins with" test.
        EXPECT_EQ(d.text.rfind("<RegisterDescription", 0), 0u);

        NodeList_t nodes;
        module->map._GetNodes(nodes);
        size_t read = 0;
        std::set<std::string> failed;
        // Each readable value node is read once. Nodes without a value, categories and nodes the
        // map reports as unreadable are passed over; categories need their own test because they
        // also count as values in GenApi.
        for (INode* node : nodes)
        {
            const std::string name = node->GetName().c_str();
            IValue* value = dynamic_cast<IValue*>(node);
            if (!value || dynamic_cast<ICategory*>(node) || !IsReadable(value))
                continue;
            try
            {
                // The text is thrown away; asking for it makes the node map read the registers
                // behind the node, and a refused port read comes back as an exception.
                value->ToString();
                ++read;
            }
            catch (const GENICAM_NAMESPACE::GenericException& e)
            {
                // Expected failures are recorded too. An unexpected one is reported by name here,
                // and the set comparison after the loop also catches a register that was meant to
                // fail but could be read.
                failed.insert(name);
                if (!c.failingReads.count(name))
                    ADD_FAILURE() << name << ": " << e.GetDescription();
            }
        }
        EXPECT_EQ(failed, c.failingReads);
        EXPECT_GE(read, c.minimumReadable);
    }
}

// Uses the second of two cameras, so that a mix-up between the selected device and the first one
// would show.
TEST(ModuleDescriptions, VirtualCameraFeatures)
{
    Session s("2");
    OpenCamera camera(s, 1);
    ModuleMap interface(camera.iface);
    ModuleMap local(camera.device);
    ModuleMap stream(camera.stream);
    ModuleMap remote(camera.remote);

    // Interface: two devices, the second selected; a virtual camera cannot be forced to an address.
    CIntegerPtr selector = interface.map._GetNode("DeviceSelector");
    ASSERT_TRUE(selector.IsValid());
    // The selector counts from 0, so two devices give a maximum of 1. It has to be moved to 1
    // before DeviceID and qvDeviceType are read, as they describe the selected device.
    EXPECT_EQ(selector->GetMax(), 1);
    selector->SetValue(1);
    CStringPtr deviceID = interface.map._GetNode("DeviceID");
    EXPECT_EQ(std::string(deviceID->GetValue().c_str()), camera.deviceID);
    CEnumerationPtr deviceType = interface.map._GetNode("qvDeviceType");
    EXPECT_EQ(std::string(deviceType->ToString().c_str()), "Virtual");
    for (const char* force :
         {"GevDeviceForceIPAddress", "GevDeviceForceSubnetMask", "GevDeviceForceGateway", "GevDeviceForceIP"})
        EXPECT_FALSE(IsAvailable(interface.map._GetNode(force))) << force;
    CIntegerPtr groupKey = interface.map._GetNode("ActionGroupKey");
    groupKey->SetValue(7);
    EXPECT_EQ(groupKey->GetValue(), 7);
    // Any nonzero value is kept as 1: writing 5 reads back as 1.
    ASSERT_EQ(WriteReg(camera.iface, 0x50000050, 5), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadReg(camera.iface, 0x50000050), 1u) << "stored as a flag";
    CIntegerPtr scheduled = interface.map._GetNode("ActionScheduledTime");
    // The value needs 41 bits, so a register path that kept just the lower 32 would give a
    // different number back.
    scheduled->SetValue(0x123456789AB);
    EXPECT_EQ(scheduled->GetValue(), 0x123456789AB);
    // Execute throws when the producer refuses the write, which fails the test without a separate
    // check.
    CCommandPtr(interface.map._GetNode("ActionCommand"))->Execute();

    // Local device: the control-channel features hide behind qvDebReg_Val; the user ID only by raw read.
    EXPECT_FALSE(IsAvailable(local.map._GetNode("qvCcTimeout")));
    EXPECT_FALSE(IsAvailable(local.map._GetNode("DeviceUserID")));
    // This node must be missing altogether, a stronger condition than the two before it, which may
    // exist but be unavailable.
    EXPECT_FALSE(IsImplemented(local.map._GetNode("DeviceEventsEngineControl")));
    EXPECT_EQ(CIntegerPtr(local.map._GetNode("qvCcTimeout_Val"))->GetValue(), 20);
    char userID[64] = {};
    size_t size = sizeof userID;
    GC_OK(P().GCReadPort(camera.device, 0xC0, userID, &size));
    // This camera is at index 1 and its device identifier contains "KVC Kelva Virtual - 2", yet
    // the text here ends in 1. The zeroed array keeps the comparison terminated even if the
    // producer returned no final zero byte.
    EXPECT_STREQ(userID, "KelvaVirtualCamera1");
    EXPECT_EQ(std::string(CEnumerationPtr(local.map._GetNode("DeviceAccessStatus"))->ToString().c_str()),
              "OpenReadWrite");

    // Data stream: constant custom rows, every write refused.
    CIntegerPtr maxPacket = stream.map._GetNode("qvPacketSizeMaximum");
    EXPECT_EQ(maxPacket->GetValue(), 2056);
    // A raw write goes past the node map's own access checks, so the refusal and its text come
    // from the producer itself.
    EXPECT_EQ(WriteReg(camera.stream, 0x50000038, 9000), GC_ERR_ERROR);
    EXPECT_EQ(P().LastErrorText(), "Internal error, can't define the register to write in.");
    EXPECT_TRUE(IsImplemented(stream.map._GetNode("qvImageTimeout")));
    EXPECT_FALSE(IsAvailable(stream.map._GetNode("PayloadSize")));
    CIntegerPtr aux = stream.map._GetNode("StreamAuxiliaryBufferCount");
    EXPECT_EQ(aux->GetMax(), 20);
    // 21 is above the maximum of 20, so the node map is expected to reject it.
    EXPECT_THROW(aux->SetValue(21), GENICAM_NAMESPACE::GenericException);

    // Remote device: the start values and the description's limits.
    CIntegerPtr width = remote.map._GetNode("Width");
    CIntegerPtr height = remote.map._GetNode("Height");
    CFloatPtr rate = remote.map._GetNode("AcquisitionFrameRate");
    CEnumerationPtr format = remote.map._GetNode("PixelFormat");
    EXPECT_EQ(width->GetValue(), 400);
    EXPECT_EQ(height->GetValue(), 400);
    EXPECT_EQ(width->GetMin(), 100);
    EXPECT_EQ(width->GetMax(), 800);
    EXPECT_EQ(rate->GetValue(), 20.0);
    EXPECT_EQ(std::string(format->ToString().c_str()), "RGB8");
    StringList_t symbolics;
    format->GetSymbolics(symbolics);
    // The description offers two formats, while the raw format register also takes values outside
    // that pair; the register test writes 0x02200016 and 0x01080001 besides the start value
    // 0x02180014.
    ASSERT_EQ(symbolics.size(), 2u);
    // The payload is a fixed upper size, not the current frame's size: 400 x 400 x 3 would be
    // 480000.
    EXPECT_EQ(CIntegerPtr(remote.map._GetNode("PayloadSize"))->GetValue(), static_cast<int64_t>(kPayload));
    EXPECT_EQ(std::string(CEnumerationPtr(remote.map._GetNode("AcquisitionMode"))->ToString().c_str()),
              "Continuous");
    rate->SetValue(7.0);
    EXPECT_EQ(rate->GetValue(), 7.0);
    // Read from the port directly, which shows that the value reached the device and was not just
    // held in the node map.
    EXPECT_EQ(ReadReg(camera.remote, kRateReg), 7u);
    // While this is 1 the description locks the features that change the image layout. It has to
    // go back to 0 before the width is written below.
    CIntegerPtr locked = remote.map._GetNode("TLParamsLocked");
    locked->SetValue(1);
    EXPECT_FALSE(IsWritable(width));
    EXPECT_FALSE(IsWritable(format));
    locked->SetValue(0);
    EXPECT_TRUE(IsWritable(width));
    width->SetValue(640);
    EXPECT_EQ(ReadReg(camera.remote, kWidthReg), 640u);
    for (const char* command :
         {"DeviceFeaturePersistenceStart", "DeviceFeaturePersistenceEnd", "DeviceRegistersStreamingStart",
          "DeviceRegistersStreamingEnd", "ChangeColor"})
        CCommandPtr(remote.map._GetNode(command))->Execute();
    CIntegerPtr component = remote.map._GetNode("ComponentSelector_Val");
    CBooleanPtr enable = remote.map._GetNode("ComponentEnable");
    EXPECT_TRUE(enable->GetValue());
    EXPECT_EQ(CIntegerPtr(remote.map._GetNode("ComponentIDValue"))->GetValue(), 1);
    // Everything read after this line belongs to component 1. Its ID is 4, not the next number
    // after component 0's ID of 1, and its enable flag has no register behind it.
    component->SetValue(1);
    EXPECT_EQ(CIntegerPtr(remote.map._GetNode("ComponentIDValue"))->GetValue(), 4);
    // A try block instead of EXPECT_THROW, because the message is examined as well. It is searched
    // rather than compared whole, since GenApi may add its own text around the producer's.
    try
    {
        enable->GetValue();
        ADD_FAILURE() << "ComponentEnable of component 1 read without error";
    }
    catch (const GENICAM_NAMESPACE::GenericException& e)
    {
        EXPECT_NE(
            std::string(e.GetDescription())
                .find("Internal error: cannot identify the remote device custom uint32 register to be read"),
            std::string::npos)
            << e.GetDescription();
    }
}

// Three different rules are held here. Width and height out of range are refused and the old value
// stays; the rate is accepted and brought into 1 to 200; an unknown pixel format is accepted but
// leaves the former one in place.
TEST(VirtualRemoteDevice, RawRegisterWritesAreHeldToTheDescriptionsRanges)
{
    Session s("1");
    OpenCamera camera(s);
    struct Case
    {
        uint64_t address;
        uint32_t written;
        GC_ERROR status;
        uint32_t readBack;
    } cases[] = {
        {kWidthReg, 99, GC_ERR_INVALID_VALUE, 400},
        {kWidthReg, 0, GC_ERR_INVALID_VALUE, 400},
        {kWidthReg, 801, GC_ERR_INVALID_VALUE, 400},
        {kWidthReg, 0xFFFFFFFF, GC_ERR_INVALID_VALUE, 400},
        {kWidthReg, 100, GC_ERR_SUCCESS, 100},
        {kHeightReg, 5000, GC_ERR_INVALID_VALUE, 400},
        {kHeightReg, 800, GC_ERR_SUCCESS, 800},
        {kRateReg, 0, GC_ERR_SUCCESS, 1},
        {kRateReg, 100000, GC_ERR_SUCCESS, 200},
        {kRateReg, 3, GC_ERR_SUCCESS, 3},
        {kFormatReg, 0x02200016, GC_ERR_SUCCESS, 0x02200016},
        {kFormatReg, 0x12345678, GC_ERR_SUCCESS, 0x02200016},
        {kFormatReg, 0x01080001, GC_ERR_SUCCESS, 0x01080001},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Hex(c.address) + " <- " + std::to_string(c.written));
        EXPECT_EQ(WriteReg(camera.remote, c.address, c.written), c.status) << P().LastErrorText();
        EXPECT_EQ(ReadReg(camera.remote, c.address), c.readBack);
    }
    // The image is 100 x 800 by now, and the payload has not moved with it.
    EXPECT_EQ(ReadReg(camera.remote, 0x5000000C), kPayload);
}

// The fixed register answers of the virtual interface, local device and stream, read raw.
TEST(VirtualRegisters, FixedAnswersAndTheirErrors)
{
    Session s("1");
    OpenCamera camera(s);
    // The values also index the names array below, so both must keep the same order.
    enum Module
    {
        Interface,
        Local,
        Stream
    };
    // The size is the register's width in bytes, 4 or 8. GC_ERR_ACCESS_DENIED works as a marker
    // for write-only registers: such a row accepts any error, not that code alone.
    struct Case
    {
        Module module;
        uint64_t address;
        size_t size;
        uint64_t value; // expected when status is success
        GC_ERROR status;
        const char* text; // expected error text, or null
    } cases[] = {
        {Interface, 0x50000000, 4, 1, GC_ERR_SUCCESS, nullptr},
        {Interface, 0x50000004, 4, 255, GC_ERR_SUCCESS, nullptr},
        {Interface, 0x50000008, 8, 123, GC_ERR_SUCCESS, nullptr},
        {Interface, 0x50000010, 4, 321, GC_ERR_SUCCESS, nullptr},
        {Interface, 0x50000014, 4, 255, GC_ERR_SUCCESS, nullptr},
        {Interface, 0x50000018, 4, 123, GC_ERR_SUCCESS, nullptr},
        {Interface, 0x5000001C, 4, 1, GC_ERR_SUCCESS, nullptr},
        {Interface, 0x50000020, 4, 255, GC_ERR_SUCCESS, nullptr},
        {Interface, 0x50000024, 8, 424242, GC_ERR_SUCCESS, nullptr},
        {Interface, 0x5000002C, 4, 123, GC_ERR_SUCCESS, nullptr},
        {Interface, 0x50000030, 4, 1111, GC_ERR_SUCCESS, nullptr},
        {Interface, 0x50000034, 4, 255, GC_ERR_SUCCESS, nullptr},
        {Interface, 0x5000003C, 4, 0, GC_ERR_SUCCESS, nullptr},
        {Interface, 0x50000044, 4, 0, GC_ERR_SUCCESS, nullptr},
        {Interface, 0x50000054, 8, 0, GC_ERR_SUCCESS, nullptr},
        {Interface, 0x50000038, 4, 0, GC_ERR_ACCESS_DENIED, nullptr},
        {Interface, 0x50000040, 4, 0, GC_ERR_ACCESS_DENIED, nullptr},
        {Local, 0x50000004, 4, 20, GC_ERR_SUCCESS, nullptr},
        {Local, 0x50000000, 4, 0, GC_ERR_SUCCESS, nullptr},
        {Local, 0x50000008, 4, 0, GC_ERR_ERROR,
         "Internal error: cannot identify the local device uint32 register to be read"},
        {Local, 0x5000000C, 4, 0, GC_ERR_ERROR,
         "Internal error: cannot identify the local device uint32 register to be read"},
        {Local, 0x50000010, 4, 0, GC_ERR_ERROR,
         "Internal error: cannot identify the local device uint32 register to be read"},
        {Stream, 0x50000004, 4, 0, GC_ERR_SUCCESS, nullptr},
        {Stream, 0x50000008, 4, 0, GC_ERR_SUCCESS, nullptr},
        {Stream, 0x50000010, 4, 10, GC_ERR_SUCCESS, nullptr},
        {Stream, 0x50000034, 4, 0, GC_ERR_SUCCESS, nullptr},
        {Stream, 0x50000038, 4, 2056, GC_ERR_SUCCESS, nullptr},
        {Stream, 0x5000003C, 4, 1, GC_ERR_SUCCESS, nullptr},
        {Stream, 0x50000020, 4, 10, GC_ERR_SUCCESS, nullptr},
        {Stream, 0x50000024, 4, 5, GC_ERR_SUCCESS, nullptr},
        {Stream, 0x50000028, 4, 10, GC_ERR_SUCCESS, nullptr},
        {Stream, 0x5000002C, 4, 0, GC_ERR_SUCCESS, nullptr},
        {Stream, 0x50000030, 4, 0, GC_ERR_SUCCESS, nullptr},
        {Stream, 0x50000000, 4, 10, GC_ERR_SUCCESS, nullptr},
        {Stream, 0x50000014, 4, 0, GC_ERR_ACCESS_DENIED, nullptr},
    };
    const char* names[] = {"interface", "local device", "stream"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(names[c.module]) + " 0x" + Hex(c.address));
        PORT_HANDLE port =
            c.module == Interface ? camera.iface : (c.module == Local ? camera.device : camera.stream);
        // Cleared for each row, so a 4-byte read leaves the upper half at zero and the 64-bit
        // comparison works for both register widths on a little-endian host.
        uint64_t value = 0;
        size_t size = c.size;
        const GC_ERROR status = P().GCReadPort(port, c.address, &value, &size);
        if (c.status == GC_ERR_ACCESS_DENIED)
        {
            EXPECT_NE(status, GC_ERR_SUCCESS) << "a write-only register is not readable";
            continue;
        }
        EXPECT_EQ(status, c.status) << P().LastErrorText();
        if (status == GC_ERR_SUCCESS)
        {
            EXPECT_EQ(value, c.value);
        }
        if (c.text)
        {
            EXPECT_EQ(P().LastErrorText(), c.text);
        }
    }

    // Writes: the interface keeps the action values and accepts the rest; the local device and
    // the stream refuse every custom write.
    const uint32_t key = 0xCAFE;
    // One of the registers that keep what they are given: it read 0 in the table above and reads
    // the key from here on.
    EXPECT_EQ(WriteReg(camera.iface, 0x50000044, key), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadReg(camera.iface, 0x50000044), key);
    EXPECT_EQ(WriteReg(camera.iface, 0x5000005C, 0xC0000201), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadReg(camera.iface, 0x5000005C), 0xC0000201u);
    // Success here means that the write is accepted, not that it is stored: 0x5000002C takes the 9
    // and still reads 123 afterwards. 0x50000038 and 0x50000040 are the two interface registers
    // that could not be read above.
    for (uint64_t accepted :
         {0x50000000ULL, 0x5000002CULL, 0x50000030ULL, 0x50000034ULL, 0x50000038ULL, 0x50000040ULL})
        EXPECT_EQ(WriteReg(camera.iface, accepted, 9), GC_ERR_SUCCESS) << Hex(accepted);
    EXPECT_EQ(ReadReg(camera.iface, 0x5000002C), 123u) << "force-IP values of a virtual camera stay fixed";
    EXPECT_EQ(WriteReg(camera.device, 0x50000004, 5), GC_ERR_ERROR);
    EXPECT_EQ(P().LastErrorText(), "Internal error: unexpected uint32 custom register write access");
    EXPECT_EQ(WriteReg(camera.stream, 0x50000004, 1), GC_ERR_ERROR);
    EXPECT_EQ(P().LastErrorText(), "Internal error, can't define the register to write in.");
}

// ---- streaming ------------------------------------------------------------------------------

namespace
{

// T must match the reported type in size, or InfoValue throws: size_t for SIZET, void* for PTR,
// bool8_t for BOOL8.
template <typename T> T BufferValue(DS_HANDLE stream, BUFFER_HANDLE buffer, int32_t cmd, INFO_DATATYPE type)
{
    return InfoValue<T>([&](INFO_DATATYPE* t, void* b, size_t* n)
                        { return P().DSGetBufferInfo(stream, buffer, cmd, t, b, n); },
                        type);
}

// The numbers are copies, but data points into the producer's buffer. The pixels may be read until
// the buffer is queued again; after that a new frame can overwrite them.
struct Delivered
{
    BUFFER_HANDLE handle = nullptr;
    const uint8_t* data = nullptr;
    uint64_t frameID = 0, width = 0, height = 0, filled = 0, format = 0, timestamp = 0, timestampNs = 0;
};

// Buffers announced and queued on the stream, the new-buffer event registered.
class Acquisition
{
public:
    // Prepares everything a start needs without starting anything. The camera is kept by reference
    // and has to outlive this object.
    Acquisition(OpenCamera& camera_, size_t buffers = 6) : camera(camera_)
    {
        for (size_t i = 0; i < buffers; ++i)
        {
            BUFFER_HANDLE buffer = nullptr;
            // The producer allocates the memory; the handle is kept for queueing it again after a
            // stop and for revoking it at the end.
            EXPECT_EQ(P().DSAllocAndAnnounceBuffer(camera.stream, kPayload, nullptr, &buffer), GC_ERR_SUCCESS)
                << P().LastErrorText();
            handles.push_back(buffer);
            EXPECT_EQ(P().DSQueueBuffer(camera.stream, buffer), GC_ERR_SUCCESS) << P().LastErrorText();
        }
        // Registered before any start, so the event for the first frame cannot be missed.
        EXPECT_EQ(P().GCRegisterEvent(camera.stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS)
            << P().LastErrorText();
    }
    // The order matters: stop first so that no more frames arrive, then drop the event, then empty
    // the queues, then revoke.
    ~Acquisition()
    {
        Stop();
        P().GCUnregisterEvent(camera.stream, EVENT_NEW_BUFFER);
        // Stop() puts the buffers back into the queue, and a never-started acquisition still has
        // those from the constructor there. GenTL does not let a queued buffer be revoked, so they
        // are discarded from the queues first.
        P().DSFlushQueue(camera.stream, ACQ_QUEUE_ALL_DISCARD);
        for (BUFFER_HANDLE buffer : handles)
            P().DSRevokeBuffer(camera.stream, buffer, nullptr, nullptr);
    }

    // Starts the stream, then the camera, so frame 1 finds a queued buffer.
    void Start()
    {
        EXPECT_EQ(P().DSStartAcquisition(camera.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                  GC_ERR_SUCCESS)
            << P().LastErrorText();
        EXPECT_EQ(WriteReg(camera.remote, kStartReg, 1), GC_ERR_SUCCESS) << P().LastErrorText();
        running = true;
    }
    // Runs in the opposite order to Start: the camera first, then the stream. It does nothing when
    // not running, so the destructor can call it after a test already has.
    void Stop()
    {
        if (!running)
            return;
        running = false;
        EXPECT_EQ(WriteReg(camera.remote, kStopReg, 1), GC_ERR_SUCCESS);
        EXPECT_EQ(P().DSStopAcquisition(camera.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS)
            << P().LastErrorText();
        // Discards frames that were delivered but never fetched, so a later Start cannot hand out
        // an old one. It also leaves every buffer outside the queues, whichever the test was still
        // holding, before they are queued afresh.
        P().DSFlushQueue(camera.stream, ACQ_QUEUE_ALL_DISCARD);
        for (BUFFER_HANDLE buffer : handles)
            P().DSQueueBuffer(camera.stream, buffer);
    }

    // The next delivered buffer; the generous wait only guards against a hang.
    bool Next(Delivered& out)
    {
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        // The timeout is in milliseconds, so 30 seconds.
        if (P().EventGetData(event, &data, &size, 30000) != GC_ERR_SUCCESS)
        {
            ADD_FAILURE() << "no buffer delivered: " << P().LastErrorText();
            return false;
        }
        out = Delivered();
        out.handle = data.BufferHandle;
        DS_HANDLE s = camera.stream;
        // InfoValue checks each answer and throws on a mismatch, so a wrong type or size ends the
        // test instead of giving a bad pointer.
        out.data = static_cast<const uint8_t*>(
            BufferValue<void*>(s, out.handle, BUFFER_INFO_BASE, INFO_DATATYPE_PTR));
        out.frameID = BufferValue<uint64_t>(s, out.handle, BUFFER_INFO_FRAMEID, INFO_DATATYPE_UINT64);
        out.width = BufferValue<size_t>(s, out.handle, BUFFER_INFO_WIDTH, INFO_DATATYPE_SIZET);
        out.height = BufferValue<size_t>(s, out.handle, BUFFER_INFO_HEIGHT, INFO_DATATYPE_SIZET);
        out.filled = BufferValue<size_t>(s, out.handle, BUFFER_INFO_SIZE_FILLED, INFO_DATATYPE_SIZET);
        out.format = BufferValue<uint64_t>(s, out.handle, BUFFER_INFO_PIXELFORMAT, INFO_DATATYPE_UINT64);
        out.timestamp = BufferValue<uint64_t>(s, out.handle, BUFFER_INFO_TIMESTAMP, INFO_DATATYPE_UINT64);
        out.timestampNs =
            BufferValue<uint64_t>(s, out.handle, BUFFER_INFO_TIMESTAMP_NS, INFO_DATATYPE_UINT64);
        return true;
    }
    // A test has to return each buffer it is done with. Otherwise the queue runs dry after as many
    // frames as there are buffers, and frames are dropped.
    void Requeue(const Delivered& d)
    {
        EXPECT_EQ(P().DSQueueBuffer(camera.stream, d.handle), GC_ERR_SUCCESS);
    }

    OpenCamera& camera;
    std::vector<BUFFER_HANDLE> handles;
    EVENT_HANDLE event = nullptr;
    bool running = false;
};

// Where the ball of the initial scene is at a frame, and how many colour changes came before.
struct Expected
{
    uint64_t x, y;
    unsigned colourIndex;
};

// Valid for the 400 x 400 start scene only. The 40-pixel ball moves one pixel per frame on each
// axis between 0 and 360, and the motion repeats after 720 frames. Frame 1 is at (2, 41) and frame
// 360 at (359, 320).
Expected Path(uint64_t frame)
{
    const uint64_t m = frame % 720;
    Expected e;
    e.x = m == 0 ? 1 : (m <= 359 ? 1 + m : 719 - m);
    e.y = m == 0 ? 40 : (m <= 320 ? 40 + m : (m <= 680 ? 680 - m : m - 680));
    // Counts the turns up to this frame, four per period: y turns at 321 and 681, x at 360 and
    // 720, each being the first frame that moves away from the edge. Frame 725 has passed four
    // turns of the first period and none of the second, which gives colour 4.
    unsigned bounces = 0;
    for (uint64_t period = 0; period <= frame; period += 720)
        for (uint64_t at : {321u, 360u, 681u, 720u})
            bounces += period + at <= frame ? 1 : 0;
    e.colourIndex = bounces % 7;
    return e;
}

// Rows follow each other without padding. In a 400-wide RGB frame, row 1, column 2 starts at byte
// (400 + 2) * 3 = 1206. There is no bounds check, so callers keep row and column inside the
// delivered size.
uint32_t Pixel(const Delivered& d, uint64_t row, uint64_t column, bool mono)
{
    const uint64_t bpp = mono ? 1 : 3;
    const uint8_t* p = d.data + (row * d.width + column) * bpp;
    return mono ? p[0] : (p[0] | (p[1] << 8) | (p[2] << 16));
}

// The logo at (x, y): stripes green, white, red at rows 8 to 13 and 28 to 33; the text band in
// the frame colour only, whatever the letters look like; black around.
void CheckBall(const Delivered& d, uint64_t x, uint64_t y, uint32_t colour, bool mono)
{
    SCOPED_TRACE("frame " + std::to_string(d.frameID) + " ball at " + std::to_string(x) + "," +
                 std::to_string(y));
    // The mono values are the low bytes of the RGB ones, just as the text colour is reduced on the
    // line after.
    const uint32_t green = mono ? 0x33 : 0x33CC33, white = mono ? 0xFF : 0xFFFFFF,
                   red = mono ? 0xD2 : 0x0024D2;
    const uint32_t text = mono ? (colour & 0xFF) : colour;
    // First and last rows of both stripes. The columns checked are the first and last of each
    // colour: green 0 to 12, white 13 to 25, red 26 to 39, so a shift by one pixel is noticed.
    for (uint64_t row : {8u, 13u, 28u, 33u})
    {
        EXPECT_EQ(Pixel(d, y + row, x, mono), green);
        EXPECT_EQ(Pixel(d, y + row, x + 12, mono), green);
        EXPECT_EQ(Pixel(d, y + row, x + 13, mono), white);
        EXPECT_EQ(Pixel(d, y + row, x + 25, mono), white);
        EXPECT_EQ(Pixel(d, y + row, x + 26, mono), red);
        EXPECT_EQ(Pixel(d, y + row, x + 39, mono), red);
        // At the left edge there is no neighbour to look at, and column x - 1 would wrap around to
        // a huge number.
        if (x > 0)
        {
            EXPECT_EQ(Pixel(d, y + row, x - 1, mono), 0u);
        }
        // At x = 360 in a 400-wide image the ball touches the right edge, and column x + 40 would
        // already be the next row's first pixel.
        if (x + 40 < d.width)
        {
            EXPECT_EQ(Pixel(d, y + row, x + 40, mono), 0u);
        }
    }
    // The rows directly above and below the upper stripe have to be black.
    EXPECT_EQ(Pixel(d, y + 7, x + 5, mono), 0u);
    EXPECT_EQ(Pixel(d, y + 14, x + 5, mono), 0u);
    if (y + 40 < d.height)
    {
        EXPECT_EQ(Pixel(d, y + 40, x + 5, mono), 0u);
    }
    int lit = 0;
    for (uint64_t row = 15; row <= 26; ++row)
        for (uint64_t column = 0; column < 40; ++column)
        {
            const uint32_t v = Pixel(d, y + row, x + column, mono);
            EXPECT_TRUE(v == text || v == 0) << row << "," << column << ": " << std::hex << v;
            lit += (v == text && text != 0) ? 1 : 0;
        }
    // In Mono8 a colour such as 0xFF3300 has the low byte 0, and its text cannot be told from the
    // background. Lit pixels are required just for the other colours.
    if (text != 0)
    {
        EXPECT_GT(lit, 0) << "no text in the band";
    }
}

// Finds the ball by its upper green stripe; false when none is seen.
bool FindBall(const Delivered& d, bool mono, uint64_t& x, uint64_t& y)
{
    // Used where the image size has changed and Path no longer applies. Scanning from the top
    // meets the upper stripe before the lower one.
    const uint32_t green = mono ? 0x33 : 0x33CC33, white = mono ? 0xFF : 0xFFFFFF;
    // The stripe lies 8 rows below the ball's top, so starting at row 8 keeps y from going below
    // zero. A hit needs green with white 13 columns on, and no green to the left or above, which
    // pins it to the stripe's top left corner.
    for (uint64_t row = 8; row < d.height; ++row)
        for (uint64_t column = 0; column + 26 < d.width; ++column)
            if (Pixel(d, row, column, mono) == green && Pixel(d, row, column + 13, mono) == white &&
                (column == 0 || Pixel(d, row, column - 1, mono) != green) &&
                Pixel(d, row - 1, column, mono) != green)
            {
                // The outputs are set on a hit only; on false they keep the caller's values.
                x = column;
                y = row - 8;
                return true;
            }
    return false;
}

} // namespace

// Runs past frame 720, so that all four turns of the cycle and the return to the start position
// are covered. At 200 frames per second this takes about 3.6 seconds.
TEST(VirtualStream, RGB8FramesFollowTheBallThroughItsBounces)
{
    Session s("1");
    OpenCamera camera(s);
    ASSERT_EQ(WriteReg(camera.remote, kRateReg, 200), GC_ERR_SUCCESS);
    Acquisition acquisition(camera);
    acquisition.Start();
    uint64_t last = 0;
    std::set<uint64_t> seen;
    Delivered d;
    while (last < 725 && acquisition.Next(d))
    {
        // Numbers must rise but may have gaps, as a busy machine can drop frames. The expected
        // picture is therefore worked out from the frame's own number, not from a count of frames
        // received.
        EXPECT_GT(d.frameID, last);
        if (last == 0)
        {
            EXPECT_EQ(d.frameID, 1u) << "frame IDs start at 1";
        }
        last = d.frameID;
        seen.insert(d.frameID);
        EXPECT_EQ(d.width, 400u);
        EXPECT_EQ(d.height, 400u);
        // 400 x 400 pixels at 3 bytes each.
        EXPECT_EQ(d.filled, 480000u);
        EXPECT_EQ(d.format, 0x02180014u);
        EXPECT_EQ(d.timestamp, d.timestampNs);
        EXPECT_GT(d.timestamp, 1500000000ULL * 1000000000ULL) << "wall-clock nanoseconds";
        const Expected e = Path(d.frameID);
        CheckBall(d, e.x, e.y, kColours[e.colourIndex], false);
        // The chunk payload size repeats the full image size even though the frame is marked as
        // holding no chunk data.
        EXPECT_EQ(BufferValue<size_t>(camera.stream, d.handle, BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE,
                                      INFO_DATATYPE_SIZET),
                  480000u);
        EXPECT_EQ(BufferValue<bool8_t>(camera.stream, d.handle, BUFFER_INFO_CONTAINS_CHUNKDATA,
                                       INFO_DATATYPE_BOOL8),
                  0);
        // Starts at a value no correct answer gives, so a 0 must come from the producer. The null
        // list pointer asks for the number of chunks alone, and either form of "none" is accepted.
        size_t chunks = 99;
        const GC_ERROR chunkStatus = P().DSGetBufferChunkData(camera.stream, d.handle, nullptr, &chunks);
        EXPECT_TRUE(chunkStatus == GC_ERR_NO_DATA || (chunkStatus == GC_ERR_SUCCESS && chunks == 0))
            << "the virtual frame has no chunk data: " << chunkStatus << ", " << chunks;
        for (int32_t cmd : {BUFFER_INFO_FILENAME, BUFFER_INFO_CHUNKLAYOUTID})
        {
            INFO_DATATYPE type = 0;
            size_t size = 0;
            EXPECT_EQ(P().DSGetBufferInfo(camera.stream, d.handle, cmd, &type, nullptr, &size),
                      GC_ERR_NOT_AVAILABLE);
        }
        // Comes after the last look at the pixels and the buffer's information, since the buffer
        // may be filled again from here on.
        acquisition.Requeue(d);
        // One wrong frame would usually be followed by hundreds more, so the loop ends at the
        // first failure.
        if (HasFatalFailure() || ::testing::Test::HasFailure())
            break;
    }
    // Also catches a loop that ended early because no buffer came.
    EXPECT_GE(last, 725u);
    // On an idle machine every frame arrives; report which bounce frames a busy one skipped.
    for (uint64_t bounce : {321u, 360u, 681u, 720u})
        if (!seen.count(bounce))
            std::printf("note: bounce frame %llu was dropped (no buffer queued in time)\n",
                        static_cast<unsigned long long>(bounce));
}

// First leaves changed settings behind on one opening, then checks that the next opening does not
// see them, and streams in Mono8 from there.
TEST(VirtualStream, Mono8FromAFreshOpening)
{
    Session s("1");
    {
        OpenCamera first(s);
        ASSERT_EQ(WriteReg(first.remote, kWidthReg, 300), GC_ERR_SUCCESS);
        ASSERT_EQ(WriteReg(first.remote, kFormatReg, 0x01080001), GC_ERR_SUCCESS);
        // OpenCamera closes nothing by itself, so the stream and then the device are closed here.
        // The same camera is opened again with control access below.
        GC_OK(P().DSClose(first.stream));
        GC_OK(P().DevClose(first.device));
    }
    OpenCamera camera(s);
    EXPECT_EQ(ReadReg(camera.remote, kWidthReg), 400u) << "a new opening starts from the initial scene";
    EXPECT_EQ(ReadReg(camera.remote, kFormatReg), 0x02180014u);
    ASSERT_EQ(WriteReg(camera.remote, kFormatReg, 0x01080001), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteReg(camera.remote, kRateReg, 200), GC_ERR_SUCCESS);
    Acquisition acquisition(camera, 4);
    acquisition.Start();
    Delivered d;
    uint64_t last = 0;
    // The first turn comes at frame 321, so the frames up to 40 use the first colour, whose low
    // byte 0x33 is visible as text in Mono8.
    while (last < 40 && acquisition.Next(d))
    {
        last = d.frameID;
        EXPECT_EQ(d.format, 0x01080001u);
        // One byte per pixel: 400 x 400.
        EXPECT_EQ(d.filled, 160000u);
        const Expected e = Path(d.frameID);
        CheckBall(d, e.x, e.y, kColours[e.colourIndex], true);
        acquisition.Requeue(d);
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST(VirtualStream, SizeChangesWhileStreamingAndRestart)
{
    Session s("1");
    OpenCamera camera(s);
    ASSERT_EQ(WriteReg(camera.remote, kRateReg, 200), GC_ERR_SUCCESS);
    Acquisition acquisition(camera, 4);
    acquisition.Start();
    Delivered d;
    // Frame 1 is taken before any change, so the later size checks start from a stream known to be
    // running.
    ASSERT_TRUE(acquisition.Next(d));
    EXPECT_EQ(d.frameID, 1u);
    acquisition.Requeue(d);

    // Each row builds on the one before: the address and value are the single write, the width and
    // height the whole image size expected after it.
    struct Change
    {
        uint64_t address;
        uint32_t value;
        uint64_t width, height;
    } changes[] = {{kWidthReg, 200, 200, 400},
                   {kHeightReg, 100, 200, 100},
                   {kWidthReg, 800, 800, 100},
                   {kHeightReg, 800, 800, 800}};
    uint64_t lastID = d.frameID;
    for (const Change& c : changes)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ASSERT_EQ(WriteReg(camera.remote, c.address, c.value), GC_ERR_SUCCESS);
        // Frames drawn before the write may still be on their way.
        int guard = 0;
        // Reads at most 50 frames while waiting for the new size; the assertions after the loop
        // fail if it never came. The buffer can go back before the comparison because width,
        // height and size are copies in d.
        do
        {
            ASSERT_TRUE(acquisition.Next(d));
            EXPECT_GT(d.frameID, lastID);
            lastID = d.frameID;
            acquisition.Requeue(d);
        } while ((d.width != c.width || d.height != c.height) && ++guard < 50);
        ASSERT_EQ(d.width, c.width);
        ASSERT_EQ(d.height, c.height);
        EXPECT_EQ(d.filled, c.width * c.height * 3);
        // A further frame is fetched because the last one was already queued again, and its pixels
        // may be overwritten. This one is returned after the search.
        ASSERT_TRUE(acquisition.Next(d));
        uint64_t x = 0, y = 0;
        ASSERT_TRUE(FindBall(d, false, x, y));
        // The whole 40-pixel ball has to lie inside the new image. After the height drops to 100
        // its top can be at row 60 at the lowest.
        EXPECT_LE(x + 40, d.width);
        EXPECT_LE(y + 40, d.height);
        acquisition.Requeue(d);
    }
    // A refused write must leave the running stream's width as it was.
    EXPECT_EQ(WriteReg(camera.remote, kWidthReg, 50), GC_ERR_INVALID_VALUE);
    EXPECT_EQ(ReadReg(camera.remote, kWidthReg), 800u);

    // Stop and start again: the stream reports it, the frame numbers start over.
    acquisition.Stop();
    // Asks the stream anew at each call, so the same lambda serves before and after the restart.
    auto grabbing = [&]
    {
        return InfoValue<bool8_t>([&](INFO_DATATYPE* t, void* b, size_t* n)
                                  { return P().DSGetInfo(camera.stream, STREAM_INFO_IS_GRABBING, t, b, n); },
                                  INFO_DATATYPE_BOOL8);
    };
    EXPECT_EQ(grabbing(), 0);
    acquisition.Start();
    // A bool8_t may hold any nonzero value for true, so it is not compared with 1.
    EXPECT_NE(grabbing(), 0);
    // Stop() discarded what was left of the first run, so this is the first frame of the new one.
    ASSERT_TRUE(acquisition.Next(d));
    EXPECT_EQ(d.frameID, 1u) << "the frame counter restarts with each start";
    EXPECT_EQ(d.width, 800u) << "the scene keeps its size across starts";
    acquisition.Requeue(d);
}
