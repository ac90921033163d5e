// Load time of a 2 MB description with thousands of nodes, and cached reads.
#include <GenApi/GenApi.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

using namespace GenApi;

namespace
{

// Integer features over big-endian registers, each with a selector-indexed register, an
// enumeration and a SwissKnife, in categories: the shape of real camera descriptions.
std::string SyntheticDescription(size_t targetBytes)
{
    // The single Selector node serves as index for every Indexed register below. Its range 0 to 7
    // with an offset of 4 reaches 0 to 28 bytes past a register's base address.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RegisterDescription ModelName=\"Bench\" "
        "VendorName=\"Kelva\" "
        "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
        "MinorVersion=\"0\" SubMinorVersion=\"0\" StandardNameSpace=\"None\" ProductGuid=\"0\" "
        "VersionGuid=\"0\" "
        "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n<Port Name=\"Device\"/>\n"
        "<Integer Name=\"Selector\"><Value>0</Value><Min>0</Min><Max>7</Max></Integer>\n";
    // The category list grows beside the nodes and is joined on only at the end, so the loop's
    // size test does not count it and the result comes out longer than targetBytes.
    std::string root = "<Category Name=\"Root\">\n";
    for (size_t i = 0; xml.size() < targetBytes; ++i)
    {
        std::string n = std::to_string(i);
        // Decimal address with a stride of 64 bytes: i = 10 gives 4096 + 640 = 4736. The plain and
        // the indexed register of one block share it, and Selector 7 ends at 4736 + 28 + 3 = 4767,
        // below the next block at 4800.
        std::string address = std::to_string(0x1000 + 64 * i);
        root += "  <pFeature>Feature" + n + "</pFeature>\n";
        // Nodes refer to each other by name, so the number must match throughout a block: Feature
        // reads its Reg, Mode reads Indexed, and Size computes from Feature. The ampersand in the
        // formula is escaped because this is XML text.
        xml +=
            "<Integer Name=\"Feature" + n +
            "\" NameSpace=\"Custom\">\n"
            "  <ToolTip>Synthetic feature number " +
            n +
            " of the benchmark description.</ToolTip>\n"
            "  <Description>A longer description text, as real cameras carry for most of their "
            "features.</Description>\n"
            "  <DisplayName>Feature " +
            n +
            "</DisplayName>\n  <Visibility>Expert</Visibility>\n"
            "  <pValue>Feature" +
            n +
            "Reg</pValue>\n  <Min>0</Min>\n  <Max>65535</Max>\n  <Inc>1</Inc>\n"
            "  <Streamable>Yes</Streamable>\n</Integer>\n"
            "<IntReg Name=\"Feature" +
            n + "Reg\">\n  <Address>" + address +
            "</Address>\n  <Length>4</Length>\n"
            "  <AccessMode>RW</AccessMode>\n  <pPort>Device</pPort>\n  <Sign>Unsigned</Sign>\n"
            "  <Endianess>BigEndian</Endianess>\n</IntReg>\n"
            "<IntReg Name=\"Indexed" +
            n + "\">\n  <Address>" + address +
            "</Address>\n"
            "  <pIndex Offset=\"4\">Selector</pIndex>\n  <Length>4</Length>\n  <AccessMode>RW</AccessMode>\n"
            "  <pPort>Device</pPort>\n  <Endianess>BigEndian</Endianess>\n</IntReg>\n"
            "<Enumeration Name=\"Mode" +
            n +
            "\">\n  <EnumEntry Name=\"Off\"><Value>0</Value></EnumEntry>\n"
            "  <EnumEntry Name=\"On\"><Value>1</Value></EnumEntry>\n  <pValue>Indexed" +
            n +
            "</pValue>\n</Enumeration>\n"
            "<IntSwissKnife Name=\"Size" +
            n + "\">\n  <pVariable Name=\"W\">Feature" + n +
            "</pVariable>\n"
            "  <Formula>(W * 3 + 7) &amp; 0xFFFF</Formula>\n</IntSwissKnife>\n";
    }
    return xml + root + "</Category>\n</RegisterDescription>\n";
}

const std::string& Description2MB()
{
    // Built on the first call and kept until the program ends, so the benchmarks share one text
    // and factories can be given its data pointer. Callers fetch it before their timed loop, which
    // keeps the generation out of the figures.
    static const std::string xml = SyntheticDescription(2 * 1024 * 1024);
    return xml;
}

// Stands in for a device: reads fill the whole requested length with zeros, which lies within the
// features' 0 to 65535 range, and writes are dropped.
class ZeroPort : public CPortImpl
{
public:
    EAccessMode GetAccessMode() const override { return RW; }
    void Read(void* buffer, int64_t, int64_t length) override
    {
        std::memset(buffer, 0, static_cast<size_t>(length));
    }
    void Write(const void*, int64_t, int64_t) override {}
};

void BM_LoadDescription2MB(benchmark::State& state)
{
    const std::string& xml = Description2MB();
    size_t nodes = 0;
    for (auto _ : state)
    {
        // Factory and map are both local to the iteration, so the time covers parsing, building
        // the nodes and destroying them again.
        CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
        CNodeMapRef map(factory.CreateNodeMap("Device"));
        nodes = map._Ptr->GetNumNodes();
        benchmark::DoNotOptimize(nodes);
    }
    state.counters["bytes"] = static_cast<double>(xml.size());
    state.counters["nodes"] = static_cast<double>(nodes);
    // Total bytes over all iterations, from which the library derives a throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_LoadDescription2MB)->Unit(benchmark::kMillisecond);

// Times the lookup by name alone, as the map is built before the loop. A block takes about 1.2 KB,
// so 2 MB holds more than 1234 of them; a much smaller description would make this time a miss.
void BM_GetNode(benchmark::State& state)
{
    const std::string& xml = Description2MB();
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    CNodeMapRef map(factory.CreateNodeMap("Device"));
    for (auto _ : state)
        benchmark::DoNotOptimize(map._GetNode("Feature1234"));
}
BENCHMARK(BM_GetNode);

// One million cached reads of an Integer over a register: no port access after the first.
void BM_CachedReads1M(benchmark::State& state)
{
    const std::string& xml = Description2MB();
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    CNodeMapRef map(factory.CreateNodeMap("Device"));
    ZeroPort port;
    // The port has to be connected before the first GetValue, which reads the register through it.
    map._Connect(&port);
    CIntegerPtr feature(map._GetNode("Feature10"));
    // Fills the cache outside the timed loop.
    feature->GetValue();
    for (auto _ : state)
    {
        int64_t sum = 0;
        // One iteration is a million reads, so a result of 5 ms means 5 ns per read. The sum is
        // handed to DoNotOptimize so that the compiler cannot drop the reads.
        for (int i = 0; i < 1000000; ++i)
            sum += feature->GetValue();
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_CachedReads1M)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
