// A buffer with fixed block descriptions, for the buffer and new-buffer event tests.
#pragma once

#include "ErrorHandling.h"
#include "GenTLBuffer.h"
#include "TransportTags.h"

#include <string>
#include <vector>

namespace ModuleTest
{

class FakeStreamTag : public GenTLCore::StreamTag
{
public:
    std::string GetDeviceUniqueString() const override { return "00:11:22:33:44:55"; }
    std::string GetUniqueString() const override { return "GEV_STMID"; }
    std::string GetInfoString() const override { return "stream"; }
};

// The getters that cannot fail hand a constant or a public field to Answer, so a test steers the
// results by setting fields. The two counters record calls that would otherwise leave no visible
// trace.
class FakeBuffer : public GenTLCore::GenTLBuffer
{
public:
    FakeBuffer(void* base, size_t size, void* user = nullptr, bool auxiliary = false,
               const GenTLCore::SharedPointer<GenTLCore::StreamTag>& tag = {})
        : GenTLBuffer(base, size, user, auxiliary, tag)
    {
    }

    int32_t GetTimestampNs(uint64_t& v) const override { return Answer(v, uint64_t{1000}); }
    int32_t GetTimestampRaw(uint64_t& v) const override { return Answer(v, uint64_t{1}); }
    int32_t GetImgWidth(size_t& v) const override { return Answer(v, size_t{640}); }
    int32_t GetImgHeight(size_t& v) const override { return Answer(v, size_t{480}); }
    int32_t GetImgXOffset(size_t& v) const override { return Answer(v, size_t{2}); }
    int32_t GetImgYOffset(size_t& v) const override { return Answer(v, size_t{3}); }
    int32_t GetImgXPadding(size_t& v) const override { return Answer(v, size_t{4}); }
    int32_t GetImgYPadding(size_t& v) const override { return Answer(v, size_t{5}); }
    // 470 differs from the 480 of GetImgHeight, so mixing up the two heights shows in the result.
    int32_t GetImgDeliveredHeight(size_t& v) const override { return Answer(v, size_t{470}); }
    int32_t GetFrameID(uint64_t& v) const override
    {
        // The failure path records an error text before returning the same code, and leaves v
        // untouched.
        if (frame_id_fails)
        {
            GenTLCore::SetTLErrorInfo(-1010, "frame id unavailable");
            return -1010;
        }
        return Answer(v, frame_id);
    }
    int32_t GetImagePresent(bool& v) const override { return Answer(v, true); }
    int32_t GetImageOffset(size_t& v) const override { return Answer(v, size_t{0}); }
    int32_t GetPayloadType(GenTL::PAYLOADTYPE_INFO_IDS& v) const override { return Answer(v, 1); }
    int32_t GetPixelFormat(uint64_t& v) const override { return Answer(v, uint64_t{0x01080001}); }
    int32_t GetPixelFormatNamespace(GenTL::PIXELFORMAT_NAMESPACE_IDS& v) const override
    {
        return Answer(v, 2);
    }
    int32_t GetChunkPayloadSize(size_t& v) const override { return Answer(v, chunk_length); }
    int32_t GetChunkLayoutID(uint64_t& v) const override { return Answer(v, uint64_t{7}); }
    int32_t GetFileName(std::string& v) const override { return Answer(v, std::string()); }
    int32_t GetPixelEndianness(GenTL::PIXELENDIANNESS_IDS& v) const override { return Answer(v, 1); }
    int32_t GetChunkDataPresent(bool& v) const override { return Answer(v, chunks_present); }

    void CopyAuxBufferMetadata(GenTLCore::GenTLBuffer* aux) override
    {
        // The cast is unchecked, so aux has to point to a FakeBuffer. Only the frame ID is taken
        // over; the switches, chunk length and counters of this buffer keep their values.
        frame_id = static_cast<FakeBuffer*>(aux)->frame_id;
        ++metadata_copies;
    }
    void AdjustResizedAuxBuffer() override { ++resize_adjustments; }

    // Like the GigE Vision buffer: the GigE Vision trailer form first, then the USB3 Vision one.
    int32_t ParseChunkData(std::vector<GenTL::S_SINGLE_CHUNK_DATA>& chunks) const override
    {
        // Goes straight to the USB3 Vision parser, so its status is returned without a GigE Vision
        // attempt before it.
        if (u3v_only)
            return ParseChunkDataU3V(chunk_length, chunks);
        const int32_t status = ParseChunkDataGEV(chunk_length, chunks);
        if (status == 0)
            return 0;
        // Drops any entries the failed first attempt left behind, so the result holds only what
        // the second parser adds.
        chunks.clear();
        return ParseChunkDataU3V(chunk_length, chunks);
    }

    uint64_t frame_id = 42;
    bool frame_id_fails = false;
    bool chunks_present = true;
    bool u3v_only = false;
    // Serves both as the reported chunk payload size and as the length given to the parsers, which
    // keeps the two in step.
    size_t chunk_length = 0;
    int metadata_copies = 0;
    int resize_adjustments = 0;

private:
    // The cast lets one helper fill outputs of differing types, such as a plain 1 for a payload
    // type ID.
    template <typename T, typename V> static int32_t Answer(T& out, V value)
    {
        out = static_cast<T>(value);
        return 0;
    }
};

} // namespace ModuleTest
