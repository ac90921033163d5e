// The file access adapter against an in-process device: a memory port that carries out the
// standard file operations on a small file store when FileOperationExecute is written.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace GenApi;
using kelva_test::Description;
using kelva_test::MemoryPort;

namespace
{

// The file features, with control registers from 0x1000 to 0x1020 and a 64-byte transfer buffer at
// 0x2000. FileDevice uses the same addresses as plain numbers, so both must change together.
// Registers that the device itself changes, such as status, result and size, are NoCache; a cached
// copy would show the outcome of an earlier operation.
const char* const kFileNodes = R"(
<Enumeration Name="FileSelector"><EnumEntry Name="UserData"><Value>0</Value></EnumEntry>
  <EnumEntry Name="UserSet1"><Value>1</Value></EnumEntry><pValue>FileSelectorReg</pValue>
  <pSelected>FileOperationSelector</pSelected><pSelected>FileSize</pSelected></Enumeration>
<IntReg Name="FileSelectorReg"><Address>0x1000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="FileOperationSelector"><EnumEntry Name="Open"><Value>0</Value></EnumEntry>
  <EnumEntry Name="Close"><Value>1</Value></EnumEntry><EnumEntry Name="Read"><Value>2</Value></EnumEntry>
  <EnumEntry Name="Write"><Value>3</Value></EnumEntry><EnumEntry Name="Delete"><Value>4</Value></EnumEntry>
  <pValue>FileOperationSelectorReg</pValue></Enumeration>
<IntReg Name="FileOperationSelectorReg"><Address>0x1004</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="FileOpenMode"><EnumEntry Name="Read"><Value>0</Value></EnumEntry>
  <EnumEntry Name="Write"><Value>1</Value></EnumEntry><EnumEntry Name="ReadWrite"><Value>2</Value></EnumEntry>
  <pValue>FileOpenModeReg</pValue></Enumeration>
<IntReg Name="FileOpenModeReg"><Address>0x1008</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Command Name="FileOperationExecute"><pValue>FileOperationExecuteReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="FileOperationExecuteReg"><Address>0x100C</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<Integer Name="FileAccessOffset"><pValue>FileAccessOffsetReg</pValue></Integer>
<IntReg Name="FileAccessOffsetReg"><Address>0x1010</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Integer Name="FileAccessLength"><pValue>FileAccessLengthReg</pValue></Integer>
<IntReg Name="FileAccessLengthReg"><Address>0x1014</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="FileOperationStatus"><EnumEntry Name="Success"><Value>0</Value></EnumEntry>
  <EnumEntry Name="Failure"><Value>1</Value></EnumEntry><pValue>FileOperationStatusReg</pValue></Enumeration>
<IntReg Name="FileOperationStatusReg"><Address>0x1018</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<Integer Name="FileOperationResult"><pValue>FileOperationResultReg</pValue></Integer>
<IntReg Name="FileOperationResultReg"><Address>0x101C</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<Integer Name="FileSize"><pValue>FileSizeReg</pValue></Integer>
<IntReg Name="FileSizeReg"><Address>0x1020</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<Register Name="FileAccessBuffer"><Address>0x2000</Address><Length>64</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable></Register>)";

// Must agree with the address and length of FileAccessBuffer in the description above.
constexpr size_t kBuffer = 0x2000, kBufferLength = 64;

// Files: UserData holds up to 1000 bytes, UserSet1 up to 100.
class FileDevice : public MemoryPort
{
public:
    // The keys are the FileSelector values, 0 for UserData and 1 for UserSet1. A file exists for
    // the device exactly when it has an entry here.
    FileDevice() { capacity = {{0, 1000}, {1, 100}}; }
    // Stores the bytes first and then looks at the address, since Execute takes its arguments from
    // memory. Writing 1 to the execute register runs the operation within this call, so its
    // results are in place when the write returns.
    void Write(const void* buffer, int64_t address, int64_t length) override
    {
        MemoryPort::Write(buffer, address, length);
        // Counts writes that start at the buffer's first byte, which lets a test see into how many
        // blocks a long write was split.
        if (address == 0x2000)
            ++bufferWrites;
        if (address == 0x100C && BE32(0x100C) == 1)
        {
            Execute();
            // Clearing the register after the operation shows the command as finished.
            SetBE32(0x100C, 0);
        }
    }
    // Takes file, operation, mode, offset and length from the registers and leaves status, result
    // and size there. A refused operation reports Failure with result 0 and leaves the contents of
    // the file as they were.
    void Execute()
    {
        const uint32_t file = BE32(0x1000), op = BE32(0x1004), mode = BE32(0x1008);
        const uint32_t offset = BE32(0x1010), length = BE32(0x1014);
        bool ok = capacity.count(file) != 0;
        uint32_t result = 0;
        // The lookup adds an empty file for an unknown selector, so the reference is valid and the
        // size written at the end is 0; `ok` is already false then.
        std::vector<uint8_t>& data = files[file];
        const bool open = openMode.count(file) != 0;
        if (ok)
        {
            switch (op)
            {
            case 0: // Open
                ok = !open;
                if (ok)
                    openMode[file] = mode;
                break;
            case 1: // Close
                ok = open;
                // Erasing is harmless when the file was not open, as there is then no entry to
                // remove.
                openMode.erase(file);
                break;
            case 2: // Read
                // Mode 1 is write only. An offset equal to the size is allowed and gives result 0,
                // so the end of the file reads as a success without data and not as a failure.
                ok = open && openMode[file] != 1 && offset <= data.size();
                if (ok)
                {
                    // The smallest of the request, what is left in the file and the buffer. With
                    // 150 bytes in the file, offset 128 and length 64 the result is 22. The offset
                    // check above keeps the subtraction from wrapping.
                    result = std::min<uint32_t>({length, static_cast<uint32_t>(data.size()) - offset,
                                                 static_cast<uint32_t>(kBufferLength)});
                    std::copy(data.begin() + offset, data.begin() + offset + result, memory.begin() + kBuffer);
                }
                break;
            case 3: // Write
                // Mode 0 is read only. An offset equal to the capacity passes, and the write then
                // stores nothing.
                ok = open && openMode[file] != 0 && offset <= capacity[file];
                if (ok)
                {
                    // The part that fits is taken and the rest left to the caller: with a capacity
                    // of 100 and offset 64, a request for 64 bytes stores 36.
                    result = std::min<uint32_t>({length, capacity[file] - offset, static_cast<uint32_t>(kBufferLength)});
                    // The file grows but never shrinks here, so overwriting two bytes at offset 10
                    // keeps the rest. A write beyond the current end fills the gap with zeros.
                    if (data.size() < offset + result)
                        data.resize(offset + result);
                    std::copy(memory.begin() + kBuffer, memory.begin() + kBuffer + result, data.begin() + offset);
                }
                break;
            case 4: // Delete
                // An open file cannot be deleted. Deleting removes the contents but not the entry
                // in `capacity`, so the file can be opened again and is empty.
                ok = !open;
                if (ok)
                    data.clear();
                break;
            default:
                ok = false;
            }
        }
        SetBE32(0x1018, ok ? 0 : 1);
        SetBE32(0x101C, result);
        // Written after refused operations too, so FileSize gives the size of the file named in
        // the latest operation.
        SetBE32(0x1020, static_cast<uint32_t>(data.size()));
    }

    std::map<uint32_t, uint32_t> capacity;
    std::map<uint32_t, std::vector<uint8_t>> files;
    // An entry means the file is open, and its value is the FileOpenMode it was opened with: 0
    // read, 1 write, 2 both.
    std::map<uint32_t, uint32_t> openMode;
    int bufferWrites = 0;
};

struct FileMap
{
    FileMap()
    {
        std::string xml = Description(kFileNodes);
        CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
        map = factory.CreateNodeMap();
        map._Connect(&device, "Device");
        // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
        // constructor. A failed attach is recorded and the test goes on.
        EXPECT_TRUE(adapter.attach(map._Ptr));
    }
    // Declared before the map and the adapter, so it is destroyed after them and the port outlives
    // the map connected to it.
    FileDevice device;
    CNodeMapRef map;
    FileProtocolAdapter adapter;
};

// Makes text whose letters advance by seven: a, h, o, v, c and so on, repeating after 26. The
// block length of 64 is not a multiple of 26, so swapped or repeated blocks change the text.
std::string Pattern(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + (i * 7) % 26);
    return s;
}

TEST(FileProtocolAdapter, WritesReadsBackAndDeletesInBlocks)
{
    FileMap f;
    // The block size is the length of FileAccessBuffer, for writing as well as for reading.
    EXPECT_EQ(f.adapter.getBufSize("UserData", std::ios_base::out), 64);
    EXPECT_EQ(f.adapter.getBufSize("UserData", std::ios_base::in), 64);

    const std::string text = Pattern(150);
    ASSERT_TRUE(f.adapter.openFile("UserData", std::ios_base::out));
    EXPECT_EQ(f.adapter.write(text.data(), 0, static_cast<int64_t>(text.size()), "UserData"), 150);
    EXPECT_EQ(f.device.bufferWrites, 3); // 64 + 64 + 22
    // A short write inside the existing data must replace two characters and leave the file at 150
    // bytes.
    EXPECT_EQ(f.adapter.write("XY", 10, 2, "UserData"), 2);
    EXPECT_TRUE(f.adapter.closeFile("UserData"));
    std::string expected = text;
    expected[10] = 'X';
    expected[11] = 'Y';
    // Looks into the device's own store, so a mistake that the adapter made in the same way when
    // writing and reading would still show.
    EXPECT_EQ(std::string(f.device.files[0].begin(), f.device.files[0].end()), expected);

    ASSERT_TRUE(f.adapter.openFile("UserData", std::ios_base::in));
    std::vector<char> back(200, 0);
    EXPECT_EQ(f.adapter.read(back.data(), 0, 150, "UserData"), 150);
    EXPECT_EQ(std::string(back.data(), 150), expected);
    // Past the end: what is there, then nothing.
    EXPECT_EQ(f.adapter.read(back.data(), 140, 60, "UserData"), 10);
    // Ten of the 60 bytes asked for exist after offset 140, and they land at the start of the
    // caller's buffer.
    EXPECT_EQ(std::string(back.data(), 10), expected.substr(140));
    EXPECT_EQ(f.adapter.read(back.data(), 150, 10, "UserData"), 0);
    EXPECT_TRUE(f.adapter.closeFile("UserData"));

    EXPECT_TRUE(f.adapter.deleteFile("UserData"));
    EXPECT_TRUE(f.device.files[0].empty());
    // The two flags together are an accepted mode as well. The deleted file opens and has nothing
    // to read.
    ASSERT_TRUE(f.adapter.openFile("UserData", std::ios_base::in | std::ios_base::out));
    EXPECT_EQ(f.adapter.read(back.data(), 0, 10, "UserData"), 0);
    EXPECT_TRUE(f.adapter.closeFile("UserData"));
}

TEST(FileProtocolAdapter, RefusalsAndDeviceFailures)
{
    FileMap f;
    std::vector<char> data(300, 'z');
    // Names the device does not have, and modes that are neither read nor write.
    EXPECT_FALSE(f.adapter.openFile("Nope", std::ios_base::in));
    EXPECT_FALSE(f.adapter.openFile(nullptr, std::ios_base::in));
    // `binary` alone names no direction, so there is no open mode to choose and the call fails.
    // getBufSize answers the same flag with -1.
    EXPECT_FALSE(f.adapter.openFile("UserData", std::ios_base::binary));
    EXPECT_EQ(f.adapter.getBufSize("Nope", std::ios_base::in), -1);
    EXPECT_EQ(f.adapter.getBufSize("UserData", std::ios_base::binary), -1);
    // The device refuses: not open, opened twice, wrong mode, close of a closed file.
    EXPECT_EQ(f.adapter.write(data.data(), 0, 10, "UserData"), 0);
    EXPECT_FALSE(f.adapter.closeFile("UserData"));
    ASSERT_TRUE(f.adapter.openFile("UserData", std::ios_base::out));
    // The second open is refused, but the first one stays in force: the read after it fails
    // because the file is open for writing, and the delete because it is open at all.
    EXPECT_FALSE(f.adapter.openFile("UserData", std::ios_base::out));
    EXPECT_EQ(f.adapter.read(data.data(), 0, 10, "UserData"), 0);
    EXPECT_FALSE(f.adapter.deleteFile("UserData")); // still open
    // A negative offset and a null buffer give 0 bytes written and no exception, like the refusals
    // that come from the device.
    EXPECT_EQ(f.adapter.write(data.data(), -1, 10, "UserData"), 0);
    EXPECT_EQ(f.adapter.write(nullptr, 0, 10, "UserData"), 0);
    EXPECT_TRUE(f.adapter.closeFile("UserData"));
    // A full file takes what fits.
    ASSERT_TRUE(f.adapter.openFile("UserSet1", std::ios_base::out));
    // The device takes 64 bytes, then 36, and has no room for the rest, so the caller learns that
    // 100 of 300 were stored. At offset 100 not even one more byte fits.
    EXPECT_EQ(f.adapter.write(data.data(), 0, 300, "UserSet1"), 100);
    EXPECT_EQ(f.adapter.write(data.data(), 100, 1, "UserSet1"), 0);
    EXPECT_TRUE(f.adapter.closeFile("UserSet1"));
    EXPECT_EQ(f.device.files[1].size(), 100u);
}

TEST(FileProtocolAdapter, AttachNeedsEveryFileFeature)
{
    // Without a node map each call returns its own failure value and does not throw: false for
    // open, close and delete, 0 for read and write, -1 for the buffer size.
    FileProtocolAdapter loose;
    char byte = 0;
    EXPECT_FALSE(loose.openFile("UserData", std::ios_base::in));
    EXPECT_EQ(loose.read(&byte, 0, 1, "UserData"), 0);
    EXPECT_EQ(loose.write(&byte, 0, 1, "UserData"), 0);
    EXPECT_EQ(loose.getBufSize("UserData", std::ios_base::in), -1);
    EXPECT_FALSE(loose.closeFile("UserData"));
    EXPECT_FALSE(loose.deleteFile("UserData"));
    EXPECT_FALSE(loose.attach(nullptr));

    // This map has FileAccessOffset but none of the other file features. Attaching must fail, and
    // the adapter must afterwards still behave as unattached.
    kelva_test::Fixture partial(R"(<Integer Name="FileAccessOffset"><Value>0</Value></Integer>)");
    EXPECT_FALSE(loose.attach(partial.ref._Ptr));
    EXPECT_FALSE(loose.openFile("UserData", std::ios_base::in));
}

} // namespace
