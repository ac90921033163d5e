// Feeds arbitrary bytes to the description loader (plain, or zipped when the first byte is
// odd) and, when a node map comes out, reads every node through a port of zeros.
#include <GenApi/GenApi.h>

#include <cstring>

using namespace GenApi;

namespace
{

class ZeroPort : public CPortImpl
{
public:
    EAccessMode GetAccessMode() const override { return RW; }
    void Read(void* buffer, int64_t, int64_t length) override
    {
        if (length > 0 && length < (1 << 24))
            std::memset(buffer, 0, static_cast<size_t>(length));
    }
    void Write(const void*, int64_t, int64_t) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EContentType_t type = (data[0] & 1) ? ContentType_ZippedXml : ContentType_Xml;
    try
    {
        CNodeMapFactory factory(type, data + 1, size - 1);
        CNodeMapRef map(factory.CreateNodeMap());
        ZeroPort port;
        map._Connect(&port);
        NodeList_t nodes;
        map._GetNodes(nodes);
        for (INode* node : nodes)
        {
            try
            {
                node->GetAccessMode();
                if (IValue* value = dynamic_cast<IValue*>(node))
                    value->ToString();
                if (IInteger* integer = dynamic_cast<IInteger*>(node))
                {
                    integer->GetMin();
                    integer->GetMax();
                    integer->SetValue(integer->GetMin());
                }
            }
            catch (const GenericException&)
            {
            }
        }
    }
    catch (const GenericException&)
    {
    }
    return 0;
}
