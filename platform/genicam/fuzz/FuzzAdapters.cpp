// Feeds arbitrary bytes to the chunk and event adapters (the first byte picks the kind) and
// then reads every chunk and event feature. Adapters take their input from the network.
#include <GenApi/GenApi.h>

#include <memory>
#include <string>
#include <vector>

using namespace GenApi;

namespace
{

// Defines a small device description and a libFuzzer entry point that hands the input to one
// GenApi adapter and then evaluates the features behind it. The description ties each register to
// a port with a chunk or event ID, and the adapters are built on a node map made from it. GenICam
// exceptions count as a normal answer to malformed data and are swallowed; a crash, a sanitizer
// report or another exception type ends the run.
const char* const kXml = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="F" VendorName="F" ToolTip="t" StandardNameSpace="None" SchemaMajorVersion="1"
 SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
 ProductGuid="P" VersionGuid="V" xmlns="http://www.genicam.org/GenApi/Version_1_1">
<IntReg Name="C1"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>ChunkA</pPort><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="C2"><Address>4</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>ChunkB</pPort><Endianess>LittleEndian</Endianess></IntReg>
<StringReg Name="C3"><Address>0</Address><Length>16</Length><AccessMode>RO</AccessMode><pPort>ChunkB</pPort></StringReg>
<IntReg Name="E1"><Address>4</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>EventA</pPort><Endianess>LittleEndian</Endianess></IntReg>
<IntReg Name="E2"><Address>16</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>EventB</pPort><Endianess>BigEndian</Endianess></IntReg>
<Port Name="ChunkA"><ChunkID>1</ChunkID></Port>
<Port Name="ChunkB"><ChunkID>2</ChunkID></Port>
<Port Name="EventA"><EventID>9001</EventID></Port>
<Port Name="EventB"><EventID>1</EventID></Port>
<Port Name="Device"/>
</RegisterDescription>
)";

void ReadAll(CNodeMapRef& map)
{
    // Each name has its own try block, so one unreadable feature does not keep the rest from being
    // read. The names must match the registers in kXml, as the result of the lookup is used
    // directly.
    for (const char* name : {"C1", "C2", "C3", "E1", "E2"})
    {
        try
        {
            dynamic_cast<IValue*>(map._GetNode(name))->ToString();
        }
        catch (const GenericException&)
        {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static factory is built on the first call and reused for later inputs, while each input
    // gets its own node map.
    static CNodeMapFactory factory(ContentType_Xml, kXml, std::char_traits<char>::length(kXml));
    if (size < 1)
        return 0;
    CNodeMapRef map(factory.CreateNodeMap());
    // The copy holds exactly the bytes after the selector, so AddressSanitizer can catch a read
    // past its end. A one-byte input gives an empty buffer, passed on as null with length 0.
    std::vector<uint8_t> buffer(data + 1, data + size);
    uint8_t* bytes = buffer.empty() ? nullptr : buffer.data();
    const int64_t length = static_cast<int64_t>(buffer.size());
    try
    {
        switch (data[0] % 8)
        {
        case 0: { CChunkAdapterGEV a(map._Ptr); a.AttachBuffer(bytes, length); ReadAll(map); break; }
        case 1: { CChunkAdapterU3V a(map._Ptr); a.AttachBuffer(bytes, length); ReadAll(map); break; }
        case 2: { CChunkAdapterGeneric a(map._Ptr); a.AttachBuffer(bytes, length); ReadAll(map); break; }
        case 3:
        {
            // Records taken from the input itself: ID, offset and length bytes.
            std::vector<SingleChunkData_t> records;
            // Three bytes make a record, up to eight records, and leftover bytes are ignored. In a
            // 6-byte buffer, bytes 4, 9, 2 give ID 4 % 3 = 1, offset 9 % 7 = 2 and length 2. ID 0
            // matches no port in the description.
            for (size_t i = 0; i + 3 <= buffer.size() && records.size() < 8; i += 3)
                records.push_back({buffer[i] % 3u, static_cast<ptrdiff_t>(buffer[i + 1] % (buffer.size() + 1)),
                                   static_cast<size_t>(buffer[i + 2])});
            // Keep records inside the buffer: the caller owns that contract.
            std::vector<SingleChunkData_t> inside;
            // Offset and length are each at most 255, so their sum cannot wrap.
            for (const SingleChunkData_t& r : records)
                if (static_cast<size_t>(r.ChunkOffset) + r.ChunkLength <= buffer.size())
                    inside.push_back(r);
            CChunkAdapterGeneric a(map._Ptr);
            if (bytes)
                a.AttachBuffer(bytes, inside.data(), static_cast<int64_t>(inside.size()));
            ReadAll(map);
            break;
        }
        case 4: { CEventAdapterGEV a(map._Ptr); a.DeliverMessage(bytes, static_cast<uint32_t>(length)); break; }
        case 5: { CEventAdapterU3V a(map._Ptr); a.DeliverMessage(bytes, static_cast<uint32_t>(length)); break; }
        case 6: { CEventAdapterCL a(map._Ptr); a.DeliverMessage(bytes, static_cast<uint32_t>(length)); break; }
        default:
        {
            CEventAdapterGeneric a(map._Ptr);
            // Uses the numeric and the string overload, with the IDs that the description gives to
            // EventB and EventA.
            a.DeliverMessage(bytes, static_cast<uint32_t>(length), uint64_t(1));
            a.DeliverMessage(bytes, static_cast<uint32_t>(length), gcstring("9001"));
            break;
        }
        }
        // For the event kinds this is the only read. For the chunk kinds it is a second one, made
        // after the adapter has been destroyed.
        ReadAll(map);
    }
    catch (const GenericException&)
    {
    }
    return 0;
}
