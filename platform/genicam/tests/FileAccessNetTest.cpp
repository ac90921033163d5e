// The file access adapter on the wire: a simulated camera in a namespace test bed, its
// description read through the first URL, a file written, read back and deleted.
#include "TestBed.h"

#include <GenApi/GenApi.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace GenApi;

namespace
{

// A minimal GVCP controller: register writes and memory reads and writes with retries.
class Gvcp
{
public:
    // Opens a UDP socket without connecting it; the address is kept for each sendto. Port 3956 is
    // the GVCP port.
    explicit Gvcp(const std::string& camera)
    {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        if (m_socket < 0)
            throw std::runtime_error("socket failed");
        m_camera.sin_family = AF_INET;
        m_camera.sin_port = htons(3956);
        if (inet_pton(AF_INET, camera.c_str(), &m_camera.sin_addr) != 1)
            throw std::runtime_error("bad camera address " + camera);
    }
    ~Gvcp() { close(m_socket); }

    void WriteRegister(uint32_t address, uint32_t value)
    {
        std::vector<uint8_t> body;
        Put32(body, address);
        Put32(body, value);
        Transact(0x0082, body, 0x0083);
    }
    // Widens the range to whole words and copies out the part asked for. Five bytes at 0x201
    // become the eight bytes from 0x200 to 0x207, and the copy starts at offset 1.
    void ReadMemory(uint32_t address, uint8_t* data, uint32_t length)
    {
        // Whole words, at most 536 bytes per datagram.
        const uint32_t first = address & ~3u, last = (address + length + 3) & ~3u;
        std::vector<uint8_t> words;
        for (uint32_t a = first; a < last;)
        {
            const uint32_t count = std::min<uint32_t>(536, last - a);
            std::vector<uint8_t> body;
            Put32(body, a);
            body.push_back(0);
            body.push_back(0);
            body.push_back(static_cast<uint8_t>(count >> 8));
            body.push_back(static_cast<uint8_t>(count));
            std::vector<uint8_t> ack = Transact(0x0084, body, 0x0085);
            // The acknowledge repeats the four address bytes before the data, so it must hold
            // exactly 4 + count bytes. The address is skipped when the words are collected.
            if (ack.size() != 4 + count)
                throw std::runtime_error("short memory read");
            words.insert(words.end(), ack.begin() + 4, ack.end());
            a += count;
        }
        std::memcpy(data, words.data() + (address - first), length);
    }
    void WriteMemory(uint32_t address, const uint8_t* data, uint32_t length)
    {
        const uint32_t first = address & ~3u, last = (address + length + 3) & ~3u;
        std::vector<uint8_t> words(last - first);
        // If an end is not on a word boundary, the words are read first, so that the neighbouring
        // bytes go back unchanged. For three bytes at 0x1001 the byte at 0x1000 is kept this way.
        // An aligned write overwrites whole words and needs no read.
        if (first != address || last != address + length)
            ReadMemory(first, words.data(), last - first);
        std::memcpy(words.data() + (address - first), data, length);
        for (uint32_t done = 0; done < words.size();)
        {
            // 536 is a multiple of four, and so is the size of `words`, so each piece starts and
            // ends on a word boundary.
            const uint32_t count = std::min<uint32_t>(536, static_cast<uint32_t>(words.size()) - done);
            std::vector<uint8_t> body;
            Put32(body, first + done);
            body.insert(body.end(), words.begin() + done, words.begin() + done + count);
            Transact(0x0086, body, 0x0087);
            done += count;
        }
    }

private:
    // Appends the value most significant byte first, the order GVCP uses on the wire.
    static void Put32(std::vector<uint8_t>& b, uint32_t v)
    {
        for (int i = 3; i >= 0; --i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // Sends the command until its acknowledge arrives; returns the acknowledge's data.
    std::vector<uint8_t> Transact(uint16_t command, const std::vector<uint8_t>& body, uint16_t answer)
    {
        // Request ID 0 is never used: when the 16-bit counter wraps from 65535 to 0 it is raised
        // once more, to 1.
        const uint16_t id = ++m_requestId == 0 ? ++m_requestId : m_requestId;
        std::vector<uint8_t> packet = {0x42, 0x01, static_cast<uint8_t>(command >> 8), static_cast<uint8_t>(command),
                                       static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size()),
                                       static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
        packet.insert(packet.end(), body.begin(), body.end());
        // Up to five sends of the same packet with the same ID, so a late answer to an earlier
        // send is still accepted. With no answer at all the call gives up after about 5 * 2 = 10
        // seconds.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            sendto(m_socket, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&m_camera),
                   sizeof m_camera);
            pollfd p{m_socket, POLLIN, 0};
            // Each datagram that is not the answer starts a new wait of two seconds. Silence for
            // that long ends the loop and leads to the next send.
            while (poll(&p, 1, 2000) > 0)
            {
                uint8_t ack[1500];
                ssize_t n = recv(m_socket, ack, sizeof ack, 0);
                // The length is tested first, which also covers a failed recv, so the ID bytes are
                // looked at only if they arrived. A different ID belongs to an earlier command
                // whose answer came late.
                if (n < 8 || ((ack[6] << 8) | ack[7]) != id)
                    continue;
                const uint16_t status = static_cast<uint16_t>((ack[0] << 8) | ack[1]);
                const uint16_t kind = static_cast<uint16_t>((ack[2] << 8) | ack[3]);
                // Tested before the status and kind, which would otherwise turn a device that is
                // merely busy into an error.
                if (kind == 0x0089) // pending acknowledge: keep waiting
                    continue;
                // An answer with an error status or an unexpected kind throws at once; only
                // missing answers are retried.
                if (status != 0 || kind != answer)
                    throw RUNTIME_EXCEPTION("GVCP command 0x%04x answered with status 0x%04x", command, status);
                return std::vector<uint8_t>(ack + 8, ack + n);
            }
        }
        throw TIMEOUT_EXCEPTION("GVCP command 0x%04x got no answer", command);
    }

    int m_socket = -1;
    sockaddr_in m_camera{};
    uint16_t m_requestId = 0;
};

// Lets the node map reach the camera's memory through Gvcp. It holds a reference, so the Gvcp
// object must outlive the port. Errors and timeouts leave Read and Write as exceptions from
// Transact.
class GvcpPort : public CPortImpl
{
public:
    explicit GvcpPort(Gvcp& gvcp) : m_gvcp(gvcp) {}
    EAccessMode GetAccessMode() const override { return RW; }
    void Read(void* buffer, int64_t address, int64_t length) override
    {
        m_gvcp.ReadMemory(uint32_t(address), static_cast<uint8_t*>(buffer), uint32_t(length));
    }
    void Write(const void* buffer, int64_t address, int64_t length) override
    {
        m_gvcp.WriteMemory(uint32_t(address), static_cast<const uint8_t*>(buffer), uint32_t(length));
    }

private:
    Gvcp& m_gvcp;
};

// Reads the whole field as hexadecimal: "1F00" gives 7936. An empty field, trailing characters or
// a value above 32 bits throw, so a damaged URL does not turn into a wrong address.
uint32_t Hex(const std::string& field)
{
    char* end = nullptr;
    unsigned long value = std::strtoul(field.c_str(), &end, 16);
    if (field.empty() || *end != '\0' || value > 0xFFFFFFFFul)
        throw std::runtime_error("bad number in the first URL: " + field);
    return uint32_t(value);
}

// "Local:<file>;<hex address>;<hex length>"; a .zip file is a zipped description.
CNodeMapFactory ReadDescription(Gvcp& gvcp)
{
    // One byte more than is read, so the text is terminated even if the camera fills all 512
    // bytes.
    char url[513] = {};
    gvcp.ReadMemory(0x0200, reinterpret_cast<uint8_t*>(url), 512);
    const std::string text(url);
    const size_t first = text.find(';');
    const size_t second = first == std::string::npos ? first : text.find(';', first + 1);
    if (text.compare(0, 6, "Local:") != 0 || second == std::string::npos)
        throw std::runtime_error("not a local first URL: " + text);
    // For "Local:cam.zip;1000;2F4" the semicolons are at 13 and 18, which gives address 0x1000,
    // length 0x2F4 = 756 and, below, the seven-character name cam.zip.
    const uint32_t address = Hex(text.substr(first + 1, second - first - 1));
    const uint32_t length = Hex(text.substr(second + 1));
    // The length comes from the device, so it is bounded at 16 MiB before memory is allocated for
    // it.
    if (length == 0 || length > 16u * 1024 * 1024)
        throw std::runtime_error("implausible description length in " + text);
    std::vector<uint8_t> xml(length);
    gvcp.ReadMemory(address, xml.data(), length);
    std::string file = text.substr(6, first - 6);
    for (char& c : file)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // The name was put into lower case first, so .ZIP counts as well. A name that is nothing but
    // the extension is not taken as zipped.
    const bool zipped = file.size() > 4 && file.compare(file.size() - 4, 4, ".zip") == 0;
    return CNodeMapFactory(zipped ? ContentType_ZippedXml : ContentType_Xml, xml.data(), xml.size());
}

TEST(FileAccessNet, WritesAFileReadsItBackAndDeletesIt)
{
    kelva::testbed::TestBed bed;
    const kelva::testbed::Camera& camera = bed.addCamera();
    Gvcp gvcp(camera.cameraAddress);
    gvcp.WriteRegister(0x0A00, 0x2); // control privilege
    gvcp.WriteRegister(0x0954, 0x1); // no heartbeat needed: the test may run slowly

    CNodeMapFactory factory = ReadDescription(gvcp);
    CNodeMapRef map(factory.CreateNodeMap());
    GvcpPort port(gvcp);
    ASSERT_TRUE(map._Connect(&port, "Device"));
    FileProtocolAdapter files;
    ASSERT_TRUE(files.attach(map._Ptr));

    // The largest number of bytes one transfer can carry. It depends on the camera, so the test
    // derives its text size from it.
    const int64_t block = files.getBufSize("UserData", std::ios_base::out);
    ASSERT_GT(block, 0);
    // Longer than one transfer, so the adapter splits it.
    std::string text;
    // Two full blocks and 17 bytes, so at least three transfers. The letters advance by five and
    // repeat after 26, which helps to show a block that lands in the wrong place.
    for (int64_t i = 0; i < 2 * block + 17; ++i)
        text += static_cast<char>('A' + (i * 5) % 26);
    const int64_t size = static_cast<int64_t>(text.size());

    ASSERT_TRUE(files.openFile("UserData", std::ios_base::out));
    EXPECT_EQ(files.write(text.data(), 0, size, "UserData"), size);
    // The file is closed before it is opened in the other mode, so the read back starts from a new
    // open.
    ASSERT_TRUE(files.closeFile("UserData"));

    ASSERT_TRUE(files.openFile("UserData", std::ios_base::in));
    std::vector<char> back(static_cast<size_t>(size), 0);
    EXPECT_EQ(files.read(back.data(), 0, size, "UserData"), size);
    EXPECT_EQ(std::string(back.begin(), back.end()), text);
    ASSERT_TRUE(files.closeFile("UserData"));

    ASSERT_TRUE(files.deleteFile("UserData"));
    ASSERT_TRUE(files.openFile("UserData", std::ios_base::in));
    // Deleting empties the file but leaves its name: it still opens for reading and yields zero
    // bytes. An unknown name, tried last, does not open at all.
    EXPECT_EQ(files.read(back.data(), 0, size, "UserData"), 0);
    EXPECT_TRUE(files.closeFile("UserData"));
    EXPECT_FALSE(files.openFile("NoSuchFile", std::ios_base::in));
}

} // namespace
