/*
 * Gives the tests access to a GenTL producer through its exported C functions, as a real consumer
 * would have. Producer::Get loads the library named by KELVA_TEST_CTI once and resolves its
 * exports; it does not call GCInitLib, which is left to the caller. ModuleMap builds on this:
 * ReadDescription fetches a port's XML through the info queries and a port read, and a GenApi node
 * map made from it then reaches the registers through TLPort. Failures surface as exceptions,
 * mostly carrying the producer's last error text.
 */
#include "ProducerFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <stdexcept>

namespace kelva_cti
{

Producer& Producer::Get()
{
    // The static initialiser runs once, even with several threads. If it throws, the variable
    // stays uninitialised and the next call tries again. The object is never deleted nor the
    // library closed, so the function pointers stay valid until the process ends.
    static Producer* loaded = []
    {
        const char* path = std::getenv("KELVA_TEST_CTI");
        if (!path)
            throw std::runtime_error("KELVA_TEST_CTI names no producer file");
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            throw std::runtime_error(std::string("cannot load the producer file: ") + dlerror());
        auto* p = new Producer();
// Stops at the first missing export, so code that gets a Producer from Get can call the pointers
// loaded here without testing them. A new entry needs a member of the same name as the export.
#define KELVA_CTI_LOAD(name)                                                                                 \
    p->name = reinterpret_cast<P##name>(dlsym(library, #name));                                              \
    if (!p->name)                                                                                            \
        throw std::runtime_error("missing export " #name);
        KELVA_CTI_LOAD(GCGetInfo)
        KELVA_CTI_LOAD(GCGetLastError)
        KELVA_CTI_LOAD(GCInitLib)
        KELVA_CTI_LOAD(GCCloseLib)
        KELVA_CTI_LOAD(GCReadPort)
        KELVA_CTI_LOAD(GCWritePort)
        KELVA_CTI_LOAD(GCGetPortInfo)
        KELVA_CTI_LOAD(GCGetNumPortURLs)
        KELVA_CTI_LOAD(GCGetPortURLInfo)
        KELVA_CTI_LOAD(GCRegisterEvent)
        KELVA_CTI_LOAD(GCUnregisterEvent)
        KELVA_CTI_LOAD(EventGetData)
        KELVA_CTI_LOAD(EventKill)
        KELVA_CTI_LOAD(TLOpen)
        KELVA_CTI_LOAD(TLClose)
        KELVA_CTI_LOAD(TLUpdateInterfaceList)
        KELVA_CTI_LOAD(TLGetNumInterfaces)
        KELVA_CTI_LOAD(TLGetInterfaceID)
        KELVA_CTI_LOAD(TLGetInterfaceInfo)
        KELVA_CTI_LOAD(TLOpenInterface)
        KELVA_CTI_LOAD(IFGetInfo)
        KELVA_CTI_LOAD(IFClose)
        KELVA_CTI_LOAD(IFUpdateDeviceList)
        KELVA_CTI_LOAD(IFGetNumDevices)
        KELVA_CTI_LOAD(IFGetDeviceID)
        KELVA_CTI_LOAD(IFGetDeviceInfo)
        KELVA_CTI_LOAD(IFOpenDevice)
        KELVA_CTI_LOAD(DevGetInfo)
        KELVA_CTI_LOAD(DevGetPort)
        KELVA_CTI_LOAD(DevGetNumDataStreams)
        KELVA_CTI_LOAD(DevGetDataStreamID)
        KELVA_CTI_LOAD(DevOpenDataStream)
        KELVA_CTI_LOAD(DevClose)
        KELVA_CTI_LOAD(DSGetInfo)
        KELVA_CTI_LOAD(DSAllocAndAnnounceBuffer)
        KELVA_CTI_LOAD(DSRevokeBuffer)
        KELVA_CTI_LOAD(DSQueueBuffer)
        KELVA_CTI_LOAD(DSFlushQueue)
        KELVA_CTI_LOAD(DSStartAcquisition)
        KELVA_CTI_LOAD(DSStopAcquisition)
        KELVA_CTI_LOAD(DSGetBufferInfo)
        KELVA_CTI_LOAD(DSGetBufferChunkData)
        KELVA_CTI_LOAD(DSClose)
#undef KELVA_CTI_LOAD
        return p;
    }();
    return *loaded;
}

std::string Producer::LastErrorText() const
{
    int32_t code = 0;
    size_t size = 0;
    // A null buffer asks only for the length; the second call then fetches the text into a string
    // of that size.
    if (GCGetLastError(&code, nullptr, &size) != GC_ERR_SUCCESS)
        return "<no error information>";
    std::string text(size, '\0');
    if (GCGetLastError(&code, &text[0], &size) != GC_ERR_SUCCESS)
        return "<no error information>";
    // The reported size counts the terminating zero, which would otherwise remain part of the
    // string: a text of three characters arrives with size 4 and is cut to 3.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return text;
}

int32_t Producer::LastErrorCode() const
{
    int32_t code = 0;
    size_t size = 0;
    // The text is not wanted, so the null buffer turns this into a size query that still delivers
    // the code. If the call itself fails, the result stays 0.
    GCGetLastError(&code, nullptr, &size);
    return code;
}

std::string LastErrorTextOfProducer()
{
    return Producer::Get().LastErrorText();
}

// Runs the query twice, first for type and size, then for the value, so the callable must be
// repeatable. It is strict about the answer in order to test the producer: a wrong type or a
// missing terminator throws.
std::string InfoString(const std::function<GC_ERROR(INFO_DATATYPE*, void*, size_t*)>& query)
{
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    size_t size = 0;
    if (query(&type, nullptr, &size) != GC_ERR_SUCCESS)
        throw std::runtime_error("size query failed: " + Producer::Get().LastErrorText());
    if (type != INFO_DATATYPE_STRING)
        throw std::runtime_error("not a string answer");
    std::string text(size, '\0');
    if (query(&type, &text[0], &size) != GC_ERR_SUCCESS)
        throw std::runtime_error("value query failed: " + Producer::Get().LastErrorText());
    // Size 0 is tested first because size - 1 would wrap round. For a three-character answer the
    // size is 4, text[3] must be zero and the result is cut to 3.
    if (size == 0 || text[size - 1] != '\0')
        throw std::runtime_error("string answer without its terminating zero");
    text.resize(size - 1);
    return text;
}

void TLPort::Read(void* buffer, int64_t address, int64_t length)
{
    size_t size = static_cast<size_t>(length);
    const GC_ERROR status = Producer::Get().GCReadPort(handle, static_cast<uint64_t>(address), buffer, &size);
    // GCReadPort replaces size with the number of bytes transferred. A short read counts as a
    // failure, since the node map would otherwise decode a partly filled buffer. The exception is
    // GenICam's own type, the kind GenApi callers expect.
    if (status != GC_ERR_SUCCESS || size != static_cast<size_t>(length))
        throw GENICAM_NAMESPACE::RuntimeException(Producer::Get().LastErrorText().c_str(), __FILE__,
                                                  __LINE__);
}

void TLPort::Write(const void* buffer, int64_t address, int64_t length)
{
    size_t size = static_cast<size_t>(length);
    const GC_ERROR status =
        Producer::Get().GCWritePort(handle, static_cast<uint64_t>(address), buffer, &size);
    // The same rule as in Read: a partial write is an error even if the status says success.
    if (status != GC_ERR_SUCCESS || size != static_cast<size_t>(length))
        throw GENICAM_NAMESPACE::RuntimeException(Producer::Get().LastErrorText().c_str(), __FILE__,
                                                  __LINE__);
}

Description ReadDescription(PORT_HANDLE port)
{
    Producer& p = Producer::Get();
    Description d;
    uint32_t count = 0;
    // Only the URL at index 0 is used below, so one entry is enough.
    if (p.GCGetNumPortURLs(port, &count) != GC_ERR_SUCCESS || count < 1)
        throw std::runtime_error("port has no URL");
    auto url = [&](URL_INFO_CMD cmd)
    {
        // The inner lambda copies port and cmd, because it is called after url has returned and
        // its parameter is gone.
        return [&p, port, cmd](INFO_DATATYPE* type, void* buffer, size_t* size)
        { return p.GCGetPortURLInfo(port, 0, cmd, type, buffer, size); };
    };
    d.url = InfoString(url(URL_INFO_URL));
    d.fileName = InfoString(url(URL_INFO_FILENAME));
    // Address and size locate the description in the port's register space; the read further down
    // uses both. The expected data type is passed along with each numeric query.
    d.address = InfoValue<uint64_t>(url(URL_INFO_FILE_REGISTER_ADDRESS), INFO_DATATYPE_UINT64);
    d.size = InfoValue<uint64_t>(url(URL_INFO_FILE_SIZE), INFO_DATATYPE_UINT64);
    d.scheme = InfoValue<int32_t>(url(URL_INFO_SCHEME), INFO_DATATYPE_INT32);
    d.fileVersion[0] = InfoValue<int32_t>(url(URL_INFO_FILE_VER_MAJOR), INFO_DATATYPE_INT32);
    d.fileVersion[1] = InfoValue<int32_t>(url(URL_INFO_FILE_VER_MINOR), INFO_DATATYPE_INT32);
    d.fileVersion[2] = InfoValue<int32_t>(url(URL_INFO_FILE_VER_SUBMINOR), INFO_DATATYPE_INT32);
    {
        // The hash is binary, so InfoString would reject its type; the size and value queries are
        // made by hand instead. The block keeps this size apart from the one declared below.
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        size_t size = 0;
        if (p.GCGetPortURLInfo(port, 0, URL_INFO_FILE_SHA1_HASH, &type, nullptr, &size) != GC_ERR_SUCCESS)
            throw std::runtime_error("no SHA-1 in the URL information");
        d.sha1.resize(size);
        if (p.GCGetPortURLInfo(port, 0, URL_INFO_FILE_SHA1_HASH, &type, d.sha1.data(), &size) !=
            GC_ERR_SUCCESS)
            throw std::runtime_error("no SHA-1 in the URL information");
    }
    d.portName = InfoString([&p, port](INFO_DATATYPE* type, void* buffer, size_t* size)
                            { return p.GCGetPortInfo(port, PORT_INFO_PORTNAME, type, buffer, size); });
    d.text.resize(static_cast<size_t>(d.size));
    size_t size = d.text.size();
    // Reads the text through the same port it describes. Fewer bytes than announced are refused,
    // so a truncated XML never reaches the parser.
    if (p.GCReadPort(port, d.address, &d.text[0], &size) != GC_ERR_SUCCESS || size != d.text.size())
        throw std::runtime_error("cannot read the description: " + p.LastErrorText());
    return d;
}

ModuleMap::ModuleMap(PORT_HANDLE port) : description(ReadDescription(port)), tlPort(new TLPort(port))
{
    // The XML is handed over from memory with its length, so no file is needed. The description
    // must be filled by then, which the initialiser list ensures.
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, description.text.data(),
                                    description.text.size());
    map = GenApi::CNodeMapRef(factory.CreateNodeMap());
    // Binds the XML's port node of that name to tlPort; from here on, register access by the nodes
    // goes through TLPort::Read and Write. The map holds a plain pointer, so tlPort must live as
    // long as the map is used.
    if (!map._Connect(tlPort.get(), description.portName.c_str()))
        throw std::runtime_error("the description has no port node " + description.portName);
}

} // namespace kelva_cti
