// The node kinds of the GenApi schema.
#ifndef KELVA_GENAPI_SRC_NODES_H
#define KELVA_GENAPI_SRC_NODES_H

#include "Formula.h"
#include "NodeBase.h"

#include <limits>
#include <memory>

namespace GENAPI_NAMESPACE
{
namespace detail
{

class CPortNode;

std::unique_ptr<CNodeBase> CreateNode(CNodeMapImpl& map, const NodeDesc& desc); // null for unknown types

// Address, length, port and byte cache shared by every register kind.
class RegisterCore
{
public:
    void Resolve(CNodeBase& owner);
    int64_t Address();
    int64_t Length();
    // The length, refused with an exception unless it lies in [min, max]; registers whose
    // length comes from a node check it at every access.
    int64_t Length(int64_t min, int64_t max);
    // The length given by the description, or -1 when a node supplies it.
    int64_t StaticLength() const { return m_pLength ? -1 : m_length; }
    EAccessMode AccessMode() const;
    bool LittleEndian() const;
    // Reads Length() bytes, from the cache when it holds this address.
    void Read(uint8_t* buffer, int64_t length, bool ignoreCache);
    void Write(const uint8_t* buffer, int64_t length);
    void Invalidate() { m_valid = false; }
    bool CacheValid() const { return m_valid && m_owner->GetCachingMode() != NoCache; }

private:
    struct Index
    {
        CNodeBase* node;
        int64_t offset;
        CNodeBase* pOffset;
    };
    CNodeBase* m_owner = nullptr;
    int64_t m_address = 0;
    std::vector<CNodeBase*> m_pAddresses;
    std::vector<Index> m_indexes;
    int64_t m_length = 4;
    CNodeBase* m_pLength = nullptr;
    EAccessMode m_access = RO;
    CPortNode* m_port = nullptr;
    bool m_littleEndian = false;
    std::vector<uint8_t> m_cache;
    int64_t m_cachedAddress = 0;
    bool m_valid = false;
};

// Integer semantics shared by Integer, IntReg, MaskedIntReg, StructEntry, IntSwissKnife and
// IntConverter.
class CIntegerBase : public CNodeBase, public virtual IInteger
{
public:
    using CNodeBase::CNodeBase;
    void SetValue(int64_t Value, bool Verify = true) override;
    int64_t GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMin() override;
    int64_t GetMax() override;
    EIncMode GetIncMode() override { return fixedIncrement; }
    int64_t GetInc() override;
    int64_autovector_t GetListOfValidValues(bool Bounded = true) override;
    ERepresentation GetRepresentation() override;
    gcstring GetUnit() const override;
    void ImposeMin(int64_t Value) override;
    void ImposeMax(int64_t Value) override;
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }

    int64_t IntValue(bool ignoreCache) override { return GetValue(false, ignoreCache); }
    void SetIntValueInternal(int64_t value) override { SetValue(value, false); }
    int64_t IntMin() override { return GetMin(); }
    int64_t IntMax() override { return GetMax(); }
    int64_t IntInc() override { return GetInc(); }

protected:
    virtual int64_t ReadInt(bool ignoreCache) = 0;
    virtual void WriteInt(int64_t value) = 0;
    virtual int64_t HookMin() { return std::numeric_limits<int64_t>::min(); }
    virtual int64_t HookMax() { return std::numeric_limits<int64_t>::max(); }
    virtual int64_t HookInc() { return 1; }
    void CheckRange(int64_t value);

    bool m_hasImposedMin = false, m_hasImposedMax = false;
    int64_t m_imposedMin = 0, m_imposedMax = 0;
};

// Floating-point semantics shared by Float, FloatReg, SwissKnife and Converter.
class CFloatBase : public CNodeBase, public virtual IFloat
{
public:
    using CNodeBase::CNodeBase;
    void SetValue(double Value, bool Verify = true) override;
    double GetValue(bool Verify = false, bool IgnoreCache = false) override;
    double GetMin() override;
    double GetMax() override;
    bool HasInc() override { return HookHasInc(); }
    EIncMode GetIncMode() override { return HookHasInc() ? fixedIncrement : noIncrement; }
    double GetInc() override;
    double_autovector_t GetListOfValidValues(bool Bounded = true) override;
    ERepresentation GetRepresentation() override;
    gcstring GetUnit() const override;
    EDisplayNotation GetDisplayNotation() const override;
    int64_t GetDisplayPrecision() const override;
    void ImposeMin(double Value) override;
    void ImposeMax(double Value) override;
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }

    int64_t IntValue(bool ignoreCache) override { return ClampToInt64(GetValue(false, ignoreCache)); }
    void SetIntValueInternal(int64_t value) override { SetValue(static_cast<double>(value), false); }
    double FloatValue(bool ignoreCache) override { return GetValue(false, ignoreCache); }
    void SetFloatValueInternal(double value) override { SetValue(value, false); }
    double FloatMin() override { return GetMin(); }
    double FloatMax() override { return GetMax(); }
    int64_t IntMin() override { return ClampToInt64(GetMin()); }
    int64_t IntMax() override { return ClampToInt64(GetMax()); }

protected:
    virtual double ReadFloat(bool ignoreCache) = 0;
    virtual void WriteFloat(double value) = 0;
    virtual double HookMin() { return -std::numeric_limits<double>::max(); }
    virtual double HookMax() { return std::numeric_limits<double>::max(); }
    virtual bool HookHasInc() { return false; }
    virtual double HookInc() { return 0.0; }
    void CheckRange(double value);

    bool m_hasImposedMin = false, m_hasImposedMax = false;
    double m_imposedMin = 0, m_imposedMax = 0;
};

// Value source of Integer, Float, Boolean, Enumeration and String nodes: a held Value, a
// pValue, or a table selected by pIndex (ValueIndexed/pValueIndexed with a default).
struct ValueSource
{
    struct Indexed
    {
        int64_t index;
        CNodeBase* node;
        std::string constant;
    };
    CNodeBase* pValue = nullptr;
    CNodeBase* pIndex = nullptr;
    std::vector<Indexed> indexed;
    CNodeBase* pDefault = nullptr;
    std::string defaultConstant;
    std::vector<CNodeBase*> copies;

    // The node the value currently lives in, or null when it is a held constant; *constant
    // then points at the text to read or replace.
    CNodeBase* Target(bool ignoreCache, std::string** constant, std::string* held);
};

class CPortNode : public CNodeBase, public virtual IChunkPort
{
public:
    CPortNode(CNodeMapImpl& map, const NodeDesc& desc);
    void Read(void* pBuffer, int64_t Address, int64_t Length) override;
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override;
    gcstring GetChunkID() const override { return gcstring(m_chunkId); }
    int64_t CacheChunkData() const override { return m_cacheChunkData ? 1 : 0; }
    gcstring GetEventID() const override { return gcstring(m_eventId); }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIPort; }
    EAccessMode OwnAccessMode() const override;
    // A port has no value of its own; its text is empty.
    gcstring ToString(bool, bool) override { return gcstring(); }

    void Connect(IPort* port);
    bool SwapEndianess() const { return m_swap; }
    bool HasChunkID() const { return !m_chunkId.empty(); }
    bool HasEventID() const { return !m_eventId.empty(); }
    bool ChunkIdMatches(uint64_t id) const { return m_chunkIdValid && m_chunkIdValue == id; }
    bool EventIdMatches(uint64_t id) const { return m_eventIdValid && m_eventIdValue == id; }
    // Chunk data stays where it is (the caller's buffer); event data is copied, so the
    // event's features stay readable after the message buffer is gone.
    void AttachChunk(const uint8_t* data, int64_t length);
    void DetachChunk();
    void RebaseChunk(const uint8_t* oldBase, const uint8_t* newBase);
    void AttachEvent(const uint8_t* data, size_t length);
    void DetachEvent();

private:
    IPort* m_port = nullptr;
    bool m_xmlSwap = false;
    bool m_swap = false;
    std::string m_chunkId, m_eventId;
    uint64_t m_chunkIdValue = 0, m_eventIdValue = 0;
    bool m_chunkIdValid = false, m_eventIdValid = false;
    bool m_cacheChunkData = false;
    const uint8_t* m_chunkData = nullptr;
    int64_t m_chunkLength = 0;
    bool m_chunkAttached = false;
    std::vector<uint8_t> m_eventData;
    bool m_eventAttached = false;
};

} // namespace detail
} // namespace GENAPI_NAMESPACE

#endif
