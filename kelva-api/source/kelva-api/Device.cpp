#include "Device.h"

#include "DeferredDisposes.h"
#include "InfoBridge.h"
#include "TLDatastream.h"
#include "TLInterface.h"
#include "TestPausePoint.h"

#include <GCBase/GCException.h>

#include <functional>
#include <thread>

using namespace GENICAM_NAMESPACE;

namespace Kelva
{
namespace
{

// A failed explicit check while opening: raised after the roll-back.
struct OpenCheckFailure
{
    const char* text;
};

// What a node call of a disposed device fails with, also one that waited for the dispose.
const char* const kDeviceDisposed = "the device was disposed";
// What a wait for an image that a stop woke fails with.
const char* const kStoppedWhileWaiting =
    "the acquisition was stopped while this thread waited for its next image";

// Wakes that many waits for an image of the stream; a wait not begun yet returns at once.
std::function<void(int)> WakerOf(std::weak_ptr<TLDatastream> stream)
{
    return [stream](int waiting)
    {
        if (std::shared_ptr<TLDatastream> live = stream.lock())
            for (int i = 0; i < waiting; ++i)
                live->AbortGrab();
    };
}

template <typename Ptr> Ptr Node(GenApi::INodeMap* map, const char* name)
{
    return Ptr(map ? map->GetNode(name) : nullptr);
}

} // namespace

Device::Device(std::shared_ptr<TLDevice> device, std::weak_ptr<TLInterface> iface,
               std::unique_ptr<IDeviceEventListener> listener, IImageFactory& imageFactory)
    : m_imageFactory(imageFactory), m_listener(std::move(listener)), m_device(std::move(device)),
      m_interface(std::move(iface)), m_logger(CLog::GetLogger("KELVA_API")), m_id(m_device->GetID())
{
    Open();
    m_calls = std::make_shared<ObjectCallGate>(WakerOf(m_stream));
}

// Opens camera and stream; every failure after the camera opened restores the stream features
// already changed and closes stream and camera, so the camera can be opened again at once.
void Device::Open()
{
    m_device->Open();
    RollbackState state;
    try
    {
        m_name = m_device->GetSerialNumber();
        m_device->UpdateChildren(0);
        if (m_device->GetChildren().empty())
            throw OpenCheckFailure{"Unable to detect stream capabilities on the current device."};
        std::shared_ptr<TLDatastream> stream = m_device->GetChildren().front();
        m_stream = stream;
        stream->Open();
        NegotiatePacketSize(state);
    }
    catch (const OpenCheckFailure& failure)
    {
        RollbackDevice(state);
        throw RUNTIME_EXCEPTION("%s", failure.text);
    }
    catch (...)
    {
        RollbackDevice(state);
        throw;
    }
    CLog::Log(m_logger, LogPriorityInfo, "Device %s:  Is up and running", m_name.c_str());
}

void Device::NegotiatePacketSize(RollbackState& state)
{
    std::shared_ptr<TLDatastream> stream = Stream();
    GenApi::INodeMap* streamMap = stream->GetNodeMap();

    GenApi::CBooleanPtr resend = Node<GenApi::CBooleanPtr>(streamMap, "qvPacketResendEnabled");
    if (!resend)
        throw OpenCheckFailure{"Packet resend functionality not found in the TL implementation."};
    if (!GenApi::IsWritable(resend->GetAccessMode()))
        throw OpenCheckFailure{"Unable to activate packet resend."};
    CLog::Log(m_logger, LogPriorityDebug, "Device %s: Enabling packet resend functionality..",
              m_name.c_str());
    state.resend = resend->GetValue();
    resend->SetValue(true, true);
    state.resendChanged = true;

    GenApi::CIntegerPtr packetSize =
        Node<GenApi::CIntegerPtr>(m_device->GetRemoteDeviceNodeMap(), "GevSCPSPacketSize");
    if (!packetSize)
        throw OpenCheckFailure{"GEV packet size functionality not found in the TL implementation."};
    if (!GenApi::IsReadable(packetSize->GetAccessMode()))
        throw OpenCheckFailure{"Unable to read packet size allowed values."};
    CLog::Log(m_logger, LogPriorityDebug, "Device %s: Packet size negotiation started.", m_name.c_str());
    const int64_t range[3] = {packetSize->GetMin(), packetSize->GetMax(), packetSize->GetInc()};
    CLog::Log(m_logger, LogPriorityDebug, "Device %s: Retrieving packet size range values..", m_name.c_str());

    struct Feature
    {
        const char* name;
        const char* missing;
        const char* notWritable;
        const char* logged;
        int64_t* remembered;
        bool* changed;
    } features[3] = {
        {"qvPacketSizeMinimun", "Minimum packet size information unavailable from TL implementation.",
         "Unable to write minimum packet size for negotiation.",
         "Device %s: Minimum packet size set to %lld.", &state.minimum, &state.minimumChanged},
        {"qvPacketSizeMaximum", "Maximum packet size information unavailable from TL implementation.",
         "Unable to write maximum packet size for negotiation.",
         "Device %s: Maximum packet size set to %lld.", &state.maximum, &state.maximumChanged},
        {"qvPacketSizeIncrement", "Packet size increment information unavailable from TL implementation.",
         "Unable to write packet size increment for negotiation.",
         "Device %s: Packet size increment set to %lld.", &state.increment, &state.incrementChanged},
    };
    for (int i = 0; i < 3; ++i)
    {
        GenApi::CIntegerPtr node = Node<GenApi::CIntegerPtr>(streamMap, features[i].name);
        if (!node)
            throw OpenCheckFailure{features[i].missing};
        if (!GenApi::IsWritable(node->GetAccessMode()))
            throw OpenCheckFailure{features[i].notWritable};
        *features[i].remembered = node->GetValue();
        node->SetValue(range[i], true);
        *features[i].changed = true;
        CLog::Log(m_logger, LogPriorityDebug, features[i].logged, m_name.c_str(),
                  static_cast<long long>(range[i]));
    }

    GenApi::CCommandPtr find = Node<GenApi::CCommandPtr>(streamMap, "qvFindMaxPacketSize");
    if (!find)
        throw OpenCheckFailure{"Packet size negotiation command unavailable from TL implementation."};
    if (!GenApi::IsWritable(find->GetAccessMode()))
        throw OpenCheckFailure{"Unable to negotiate packet size."};
    try
    {
        CLog::Log(m_logger, LogPriorityDebug, "Device %s: Packet size negotiation command sent.",
                  m_name.c_str());
        find->Execute(true);
        CLog::Log(m_logger, LogPriorityDebug, "Device %s: Negotiated packet size is %lld", m_name.c_str(),
                  static_cast<long long>(packetSize->GetValue()));
    }
    catch (const GenericException&)
    {
        CLog::Log(m_logger, LogPriorityWarning, "Device %s: Unable to negotiate packet size.",
                  m_name.c_str());
    }
}

void Device::RollbackDevice(RollbackState& state)
{
    CLog::Log(m_logger, LogPriorityDebug, "Restoring device state..");
    std::shared_ptr<TLDatastream> stream = m_stream.lock();
    GenApi::INodeMap* streamMap = nullptr;
    if (stream && stream->IsOpen())
    {
        try
        {
            streamMap = stream->GetNodeMap();
        }
        catch (...)
        {
        }
    }
    struct Setting
    {
        const char* name;
        bool* changed;
        std::function<void(GenApi::INode*)> restore;
    };
    const Setting settings[] = {
        {"qvPacketResendEnabled", &state.resendChanged,
         [&](GenApi::INode* n)
         {
             GenApi::CBooleanPtr p(n);
             if (p && GenApi::IsWritable(p->GetAccessMode()))
             {
                 p->SetValue(state.resend, true);
                 state.resendChanged = false;
             }
         }},
        {"qvPacketSizeMinimun", &state.minimumChanged,
         [&](GenApi::INode* n)
         {
             GenApi::CIntegerPtr p(n);
             if (p && GenApi::IsWritable(p->GetAccessMode()))
             {
                 p->SetValue(state.minimum, true);
                 state.minimumChanged = false;
             }
         }},
        {"qvPacketSizeMaximum", &state.maximumChanged,
         [&](GenApi::INode* n)
         {
             GenApi::CIntegerPtr p(n);
             if (p && GenApi::IsWritable(p->GetAccessMode()))
             {
                 p->SetValue(state.maximum, true);
                 state.maximumChanged = false;
             }
         }},
        {"qvPacketSizeIncrement", &state.incrementChanged,
         [&](GenApi::INode* n)
         {
             GenApi::CIntegerPtr p(n);
             if (p && GenApi::IsWritable(p->GetAccessMode()))
             {
                 p->SetValue(state.increment, true);
                 state.incrementChanged = false;
             }
         }},
    };
    for (const Setting& setting : settings)
    {
        if (!*setting.changed || !streamMap)
            continue;
        try
        {
            setting.restore(streamMap->GetNode(setting.name));
        }
        catch (...)
        {
            CLog::Log(m_logger, LogPriorityDebug, "Device %s: %s rollback failed.", m_name.c_str(),
                      setting.name);
        }
    }
    if (stream && stream->IsOpen())
    {
        try
        {
            stream->Close();
        }
        catch (...)
        {
            CLog::Log(m_logger, LogPriorityError,
                      "Device %s: Critical unknown error on DataStream module close operation.",
                      m_name.c_str());
        }
    }
    try
    {
        m_device->Close();
    }
    catch (...)
    {
        CLog::Log(m_logger, LogPriorityError,
                  "Device %s: Critical unknown error on Device module close operation.", m_name.c_str());
    }
}

std::shared_ptr<TLDatastream> Device::Stream() const
{
    std::shared_ptr<TLDatastream> stream = m_stream.lock();
    if (!stream)
        throw RUNTIME_EXCEPTION("The current device has no streaming capabilities.");
    return stream;
}

Device::~Device()
{
    // The event thread goes first: it delivers into the camera's node map.
    try
    {
        m_listener->End();
    }
    catch (...)
    {
        CLog::Log(m_logger, LogPriorityError, "Device %s: Ending the event thread failed.", m_name.c_str());
    }
    std::shared_ptr<TLDatastream> stream = m_stream.lock();
    // Node calls in progress on other threads finish while the device is still open; later ones
    // fail with the dispose's text instead of reaching a closed port or a freed map. The maps
    // stay allocated until the end of this dispose: a call on another thread may begin during
    // the closes below (a control channel round trip), and its map must still refuse it.
    RetiredNodeMaps retired;
    m_device->RetireNodeMaps(kDeviceDisposed, retired);
    if (stream)
        stream->RetireNodeMaps(kDeviceDisposed, retired);
    if (stream && stream->IsOpen())
    {
        try
        {
            stream->Close();
        }
        catch (const GenericException& e)
        {
            CLog::Log(
                m_logger, LogPriorityError,
                "Device %s:  TL internal error on DataStream module close operation. operation. MESSAGE: %s",
                m_name.c_str(), e.GetDescription());
        }
        catch (...)
        {
            CLog::Log(m_logger, LogPriorityError,
                      "Device %s: Critical unknown error on on DataStream module close operation.",
                      m_name.c_str());
        }
    }
    try
    {
        if (m_device->IsOpen())
            m_device->Close();
    }
    catch (const GenericException& e)
    {
        CLog::Log(m_logger, LogPriorityError,
                  "Device %s: TL internal error on Device module close operation. operation. MESSAGE: %s",
                  m_name.c_str(), e.GetDescription());
    }
    catch (...)
    {
        CLog::Log(m_logger, LogPriorityError,
                  "Device %s: Critical unknown error on Device module close operation.", m_name.c_str());
    }
    CLog::Log(m_logger, LogPriorityInfo, "Device %s: Released.", m_name.c_str());
    stream.reset();
    // The listener's destructor ends a thread left running; it goes before the transport device
    // reference, which that thread uses.
    m_listener.reset();
    m_device.reset();
    // Last: the retired maps. Their teardown makes no call into the closed modules (a map's port
    // only holds a handle); a test of ends makes its calls just before.
    TestPausePoint("device dispose");
    retired.clear();
}

// From a node callback the node map that fired it is still walked by the call that made the
// change (the event adapter's delivery, a write, a settings load): the dispose runs once the
// outermost node call of this thread returned; during an event delivery the listener runs it
// once the adapter returned. Until it ran, opening the camera again and the system's dispose
// wait for it on other threads.
void Device::Dispose()
{
    if (!GenApi::InNodeCall())
    {
        End();
        return;
    }
    const std::string id = m_id;
    DeferredDisposes::Get().Begin(id);
    auto dispose = [this, id]
    {
        if (!End())
            DeferredDisposes::Get().End(id);
    };
    if (!m_listener->DisposeAfterDelivery(dispose))
        GenApi::RunAfterNodeCalls(dispose);
}

// Later calls are refused and waits for images woken first; the calls in progress on other
// threads return before the device goes. On the event thread of this device (a handler, or a
// node callback of an event delivery) one of them may be disabling the events, which waits for
// this thread: the device then goes with the last of them, and no handler is called meanwhile.
bool Device::End()
{
    const std::shared_ptr<ObjectCallGate> calls = m_calls;
    calls->End(kDeviceDisposed);
    if (CurrentEventListener() == m_listener.get())
    {
        m_listener->DeregisterHandler();
        const std::string id = m_id;
        const std::thread::id self = std::this_thread::get_id();
        const bool recorded = DeferredDisposes::Get().Begin(id);
        if (calls->HandOff(
                [this, id, self]
                {
                    delete this;
                    DeferredDisposes::Get().End(id, self);
                }))
            return true;
        if (recorded)
            DeferredDisposes::Get().End(id);
    }
    else
    {
        calls->WaitForOthers();
    }
    delete this;
    return false;
}

void DeviceEnd::operator()(const char* text) const
{
    if (std::shared_ptr<ObjectCallGate> calls = m_calls.lock())
    {
        calls->End(text);
        calls->WaitForOthers(CurrentEventListener() == m_listener);
    }
}

GenApi::INodeMap* Device::GetNodeMap() const
{
    const ObjectCallGate::Call call(m_calls);
    return m_device->GetRemoteDeviceNodeMap();
}

GenApi::INodeMap* Device::GetTLDeviceNodeMap() const
{
    const ObjectCallGate::Call call(m_calls);
    return m_device->GetNodeMap();
}

GenApi::INodeMap* Device::GetDatastreamNodeMap() const
{
    const ObjectCallGate::Call call(m_calls);
    return Stream()->GetNodeMap();
}

// Undoes its own steps when a later one fails: stream stopped, buffers revoked, TLParamsLocked 0.
void Device::StartAcquisition(uint64_t bufferCount, uint64_t numFrames) const
{
    // Left last: a dispose a callback asked for runs when the node call scope ends.
    const ObjectCallGate::Call call(m_calls);
    // A callback of the writes below may dispose of this device: that waits for the whole start.
    GenApi::NodeCallScope calls;
    std::shared_ptr<TLDatastream> stream = Stream();
    // Refused before anything is touched: unlocking the camera's parameters would already harm
    // the acquisition that runs.
    if (stream->IsAcquiring())
        throw ACCESS_EXCEPTION("%s", TLDatastream::kAlreadyStarted);
    GenApi::INodeMap* camera = m_device->GetRemoteDeviceNodeMap();
    GenApi::CIntegerPtr locked = Node<GenApi::CIntegerPtr>(camera, "TLParamsLocked");
    if (!locked)
        throw RUNTIME_EXCEPTION("TLParamsLocked feature is not available. Can't start acquisition.");
    locked->SetValue(0, true);
    CLog::Log(m_logger, LogPriorityDebug, "Device %s: Nodemap critical features unlocked..", m_name.c_str());

    GenApi::CIntegerPtr payload = Node<GenApi::CIntegerPtr>(camera, "PayloadSize");
    const int64_t payloadSize = payload->GetValue();
    CLog::Log(m_logger, LogPriorityDebug, "Device %s: Payload size is %lld bytes, queried from the nodemap.",
              m_name.c_str(), static_cast<long long>(payloadSize));
    if (payloadSize < 0)
        throw RUNTIME_EXCEPTION("Can't determine payload size for acquisition");

    stream->Start(static_cast<unsigned long>(payloadSize), static_cast<unsigned long>(bufferCount),
                  static_cast<unsigned long>(numFrames));
    try
    {
        CLog::Log(m_logger, LogPriorityInfo, "Device %s: Acquisition engine started.", m_name.c_str());
        locked->SetValue(1, true);
        CLog::Log(m_logger, LogPriorityDebug, "Device %s: Nodemap critical features locked.", m_name.c_str());
        GenApi::CCommandPtr start = Node<GenApi::CCommandPtr>(camera, "AcquisitionStart");
        if (!start)
            throw RUNTIME_EXCEPTION("AcquisitionStart feature is not available. Can't start acquisition.");
        start->Execute(true);
        CLog::Log(m_logger, LogPriorityDebug, "Device %s: Acquisition start command sent.", m_name.c_str());
    }
    catch (...)
    {
        try
        {
            stream->Stop();
        }
        catch (...)
        {
        }
        try
        {
            locked->SetValue(0, true);
        }
        catch (...)
        {
        }
        throw;
    }
}

void Device::StartAcquisition() const
{
    StartAcquisition(16, 0);
}

void Device::StopAcquisition() const
{
    // Left last: a dispose a callback asked for runs when the node call scope ends.
    const ObjectCallGate::Call call(m_calls);
    // A callback of the writes below may dispose of this device: that waits for the whole stop.
    GenApi::NodeCallScope calls;
    std::shared_ptr<TLDatastream> stream = Stream();
    GenApi::INodeMap* camera = m_device->GetRemoteDeviceNodeMap();
    GenApi::CCommandPtr stop = Node<GenApi::CCommandPtr>(camera, "AcquisitionStop");
    if (!stop)
        throw RUNTIME_EXCEPTION("AcquisitionStop feature is not available. Can't stop acquisition.");
    stop->Execute(true);
    CLog::Log(m_logger, LogPriorityDebug, "Device %s: Acquisition stop command sent.", m_name.c_str());
    GenApi::CIntegerPtr locked = Node<GenApi::CIntegerPtr>(camera, "TLParamsLocked");
    if (!locked)
        throw RUNTIME_EXCEPTION("TLParamsLocked feature is not available. Can't stop acquisition.");
    locked->SetValue(0, true);
    CLog::Log(m_logger, LogPriorityDebug, "Device %s: Nodemap critical features unlocked.", m_name.c_str());
    ++m_stops;
    stream->Stop();
    CLog::Log(m_logger, LogPriorityInfo, "Device %s: Acquisition engine stopped.", m_name.c_str());
}

// A wait that an end woke says which: the device's dispose, the system's, or a stop begun
// while it waited. A buffer that came as the device ended goes back.
IImage* Device::GetNextImage(int64_t timeoutMs)
{
    // Read first: a stop that begins once this call is under way is one it waited through.
    const uint64_t stops = m_stops.load();
    const ObjectCallGate::Call call(m_calls, ObjectCallGate::Kind::WaitsForImage);
    std::unique_ptr<TLBuffer> buffer;
    try
    {
        buffer = Stream()->Grab(static_cast<long>(timeoutMs));
    }
    catch (const GenericException&)
    {
        if (m_calls->Ended())
            m_calls->Refuse();
        if (m_stops.load() != stops)
            throw INVALID_ARGUMENT_EXCEPTION("%s", kStoppedWhileWaiting);
        throw;
    }
    if (m_calls->Ended())
    {
        try
        {
            buffer->Requeue();
        }
        catch (const GenericException&)
        {
        }
        m_calls->Refuse();
    }
    IImage* image = nullptr;
    if (buffer->HasChunkData())
    {
        GenApi::CNodeMapRef chunks = m_device->CreateChunkNodemap();
        image = m_imageFactory.CreateImage(std::move(buffer), chunks, m_logger);
    }
    else
    {
        image = m_imageFactory.CreateImage(std::move(buffer), m_logger);
    }
    CLog::Log(m_logger, LogPriorityDebug, "Device %s: Image acquired.", m_name.c_str());
    return image;
}

void Device::EnableEvents()
{
    const ObjectCallGate::Call call(m_calls);
    m_listener->Start();
}

void Device::DisableEvents()
{
    const ObjectCallGate::Call call(m_calls, ObjectCallGate::Kind::JoinsTheEventThread);
    m_listener->Stop();
}

void Device::RegisterHandler(DeviceEventHandler* handler)
{
    const ObjectCallGate::Call call(m_calls);
    m_listener->RegisterHandler(handler);
}

void Device::DeregisterHandler()
{
    const ObjectCallGate::Call call(m_calls);
    m_listener->DeregisterHandler();
}

uint64_t Device::GetTimestampFrequency() const
{
    const ObjectCallGate::Call call(m_calls);
    return m_device->GetTimestampFrequency();
}

// Values the producer cannot give (an interface's DHCP flag, a vanished interface) leave their
// fields empty, as enumeration does, instead of failing the whole description.
DeviceInfo Device::GetInfo() const
{
    const ObjectCallGate::Call call(m_calls);
    DeviceInfoData data;
    try
    {
        data.ID = m_device->GetID().c_str();
        data.Vendor = m_device->GetVendor().c_str();
        data.Model = m_device->GetModel().c_str();
        data.TLType = m_device->GetTlType().c_str();
        data.DisplayName = m_device->GetDisplayName().c_str();
        data.AccessStatus = static_cast<DeviceAccessStatus>(m_device->GetAccessStatus());
        data.UserDefinedName = m_device->GetUserDefinedName().c_str();
        data.SerialNumber = m_device->GetSerialNumber().c_str();
        data.Version = m_device->GetVersion().c_str();
        if (auto* gev = dynamic_cast<TLDeviceGEV*>(m_device.get()))
        {
            data.IpAddress = gev->GetIpAddress();
            data.MacAddress = gev->GetMacAddress();
            data.SubnetMask = gev->GetSubnetMask();
            data.DefaultGateway = gev->GetGateway();
            data.ConfigStaticIp = gev->GetConfigStaticIp();
            data.ConfigDhcp = gev->GetConfigDhcp();
        }
    }
    catch (const GenericException&)
    {
        CLog::Log(m_logger, LogPriorityWarning, "Unable to get device info");
    }
    if (std::shared_ptr<TLInterface> iface = m_interface.lock())
    {
        try
        {
            data.ParentInterface.DisplayName = iface->GetDisplayName().c_str();
            data.ParentInterface.ID = iface->GetID().c_str();
            if (auto* gevItf = dynamic_cast<TLInterfaceGEV*>(iface.get()))
            {
                data.ParentInterface.IpAddress = gevItf->GetIpAddress();
                data.ParentInterface.MacAddress = gevItf->GetMacAddress();
                data.ParentInterface.SubnetMask = gevItf->GetSubnetMask();
                // Unknown on Linux (static or DHCP): the flags stay false, no warning.
                try
                {
                    data.ParentInterface.ConfigStaticIp = gevItf->GetConfigStaticIp();
                    data.ParentInterface.ConfigDhcp = gevItf->GetConfigDhcp();
                }
                catch (const RuntimeException& e)
                {
                    CLog::Log(m_logger, LogPriorityDebug, "Interface IP configuration flags unavailable: %s",
                              e.GetDescription());
                }
            }
        }
        catch (const GenericException&)
        {
            CLog::Log(m_logger, LogPriorityWarning, "Unable to get interface info");
        }
    }
    return InfoBridge::ToApiData(data);
}

} // namespace Kelva
