// Test helpers: a port over a byte array, XML wrapping and zipping.
#ifndef KELVA_GENICAM_TESTS_TESTSUPPORT_H
#define KELVA_GENICAM_TESTS_TESTSUPPORT_H

#include <GenApi/GenApi.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kelva_test
{

// A port backed by memory; counts accesses so tests can tell cached reads from port reads.
class MemoryPort : public GenApi::CPortImpl
{
public:
    explicit MemoryPort(size_t size = 0x10000) : memory(size, 0) {}

    GenApi::EAccessMode GetAccessMode() const override { return mode; }
    void Read(void* buffer, int64_t address, int64_t length) override
    {
        ++reads;
        Check(address, length);
        std::memcpy(buffer, memory.data() + address, static_cast<size_t>(length));
    }
    void Write(const void* buffer, int64_t address, int64_t length) override
    {
        ++writes;
        Check(address, length);
        std::memcpy(memory.data() + address, buffer, static_cast<size_t>(length));
    }

    void SetBE32(size_t address, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            memory[address + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    uint32_t BE32(size_t address) const
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | memory[address + i];
        return v;
    }
    void SetLE32(size_t address, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            memory[address + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t LE32(size_t address) const
    {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | memory[address + i];
        return v;
    }

    std::vector<uint8_t> memory;
    GenApi::EAccessMode mode = GenApi::RW;
    int reads = 0;
    int writes = 0;

private:
    void Check(int64_t address, int64_t length) const
    {
        if (address < 0 || length < 0 || static_cast<size_t>(address + length) > memory.size())
            throw OUT_OF_RANGE_EXCEPTION("MemoryPort: access outside memory");
    }
};

// Wraps node elements into a complete description with a big-endian port "Device".
inline std::string Description(const std::string& nodes)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<RegisterDescription ModelName=\"TestModel\" VendorName=\"TestVendor\" ToolTip=\"t\" "
           "StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
           "SchemaSubMinorVersion=\"0\" "
           "MajorVersion=\"2\" MinorVersion=\"3\" SubMinorVersion=\"4\" ProductGuid=\"P\" VersionGuid=\"V\" "
           "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n" +
           nodes + "\n<Port Name=\"Device\"/>\n</RegisterDescription>\n";
}

// A node map built from node elements and connected to a fresh memory port.
struct Fixture
{
    explicit Fixture(const std::string& nodes, const std::string& deviceName = "Device") : ref(deviceName)
    {
        std::string xml = Description(nodes);
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, xml.data(), xml.size());
        ref = factory.CreateNodeMap(deviceName);
        port = std::make_unique<MemoryPort>();
        ref._Connect(port.get(), "Device");
    }
    GenApi::INode* Node(const char* name) const { return ref._GetNode(name); }

    GenApi::CNodeMapRef ref;
    std::unique_ptr<MemoryPort> port;
};

// A zip archive in memory holding one file.
std::vector<uint8_t> ZipOneFile(const std::string& fileName, const std::string& content);
// A zip archive in memory holding the files in the order given (name, content).
std::vector<uint8_t> ZipFiles(const std::vector<std::pair<std::string, std::string>>& files);

} // namespace kelva_test

#endif
