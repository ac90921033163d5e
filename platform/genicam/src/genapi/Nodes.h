// The node kinds of the GenApi schema.
#ifndef KELVA_GENAPI_SRC_NODES_H
#define KELVA_GENAPI_SRC_NODES_H

#include "Formula.h"
#include "NodeBase.h"

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace GENAPI_NAMESPACE
{
namespace detail
{

class CPortNode;

std::unique_ptr<CNodeBase> CreateNode(CNodeMapImpl& map, const NodeDesc& desc); // null for unknown types
// A chunk or event ID: up to 16 hexadecimal digits, with or without "0x".
bool ParseHexId(const std::string& text, uint64_t& value);

template <class Node> std::unique_ptr<CNodeBase> MakeNode(CNodeMapImpl& map, const NodeDesc& desc)
{
    return std::unique_ptr<CNodeBase>(new Node(map, desc));
}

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

// What differs between integer and floating-point nodes, for the code both kinds share.
template <class T> struct NumberTraits;

template <> struct NumberTraits<int64_t>
{
    static int64_t Value(CNodeBase& node, bool ignoreCache) { return node.IntValue(ignoreCache); }
    static void SetValue(CNodeBase& node, int64_t value) { node.SetIntValueInternal(value); }
    static int64_t Min(CNodeBase& node) { return node.IntMin(); }
    static int64_t Max(CNodeBase& node) { return node.IntMax(); }
    static std::vector<int64_t> ValidValues(CNodeBase& node) { return node.IntValidValues(); }
    static int64_t Parse(const std::string& text, const std::string& node, const char* element)
    {
        return ParseInteger(text, node, element);
    }
    // Text that reads back to the same value.
    static std::string Text(int64_t value) { return std::to_string(value); }
    // Text for messages.
    static std::string Show(int64_t value) { return std::to_string(value); }
    static constexpr const char* kKind = "an integer";
};

template <> struct NumberTraits<double>
{
    static double Value(CNodeBase& node, bool ignoreCache) { return node.FloatValue(ignoreCache); }
    static void SetValue(CNodeBase& node, double value) { node.SetFloatValueInternal(value); }
    static double Min(CNodeBase& node) { return node.FloatMin(); }
    static double Max(CNodeBase& node) { return node.FloatMax(); }
    static std::vector<double> ValidValues(CNodeBase& node) { return node.FloatValidValues(); }
    static double Parse(const std::string& text, const std::string& node, const char* element)
    {
        return ParseFloat(text, node, element);
    }
    static std::string Text(double value);
    static std::string Show(double value);
    static constexpr const char* kKind = "a number";
};

// Value, range, valid-value and text semantics shared by the integer kinds (T int64_t, Face
// IInteger) and the floating-point kinds (T double, Face IFloat).
template <class T, class Face> class CNumberBase : public CNodeBase, public virtual Face
{
public:
    using CNodeBase::CNodeBase;
    // Reads the node's <ValidValueSet> lists.
    void Resolve() override;
    void SetValue(T Value, bool Verify = true) override;
    T GetValue(bool Verify = false, bool IgnoreCache = false) override;
    T GetMin() override;
    T GetMax() override;
    ERepresentation GetRepresentation() override;
    gcstring GetUnit() const override;
    void ImposeMin(T Value) override;
    void ImposeMax(T Value) override;
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;

protected:
    virtual T ReadValue(bool ignoreCache) = 0;
    virtual void WriteValue(T value) = 0;
    virtual T HookMin() { return std::numeric_limits<T>::lowest(); }
    virtual T HookMax() { return std::numeric_limits<T>::max(); }
    // The valid values, ascending; empty when any value of the range and increment is valid.
    virtual std::vector<T> HookValidValues() { return m_validValues; }
    // With a list of valid values, the ones between the current Min and Max when bounded.
    std::vector<T> ValidValues(bool bounded);
    void CheckRange(T value);
    // The increment rule of the kind, checked when no list of valid values applies.
    virtual void CheckIncrement(T, T) {}
    void Impose(bool& imposed, T& limit, T value);

    bool m_hasImposedMin = false, m_hasImposedMax = false;
    T m_imposedMin = 0, m_imposedMax = 0;
    std::vector<T> m_validValues;
};

extern template class CNumberBase<int64_t, IInteger>;
extern template class CNumberBase<double, IFloat>;

// Integer semantics shared by Integer, IntReg, MaskedIntReg, StructEntry, IntSwissKnife and
// IntConverter.
class CIntegerBase : public CNumberBase<int64_t, IInteger>
{
public:
    using CNumberBase::CNumberBase;
    EIncMode GetIncMode() override;
    int64_t GetInc() override;
    int64_autovector_t GetListOfValidValues(bool Bounded = true) override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }

    int64_t IntValue(bool ignoreCache) override { return GetValue(false, ignoreCache); }
    void SetIntValueInternal(int64_t value) override { SetValue(value, false); }
    int64_t IntMin() override { return GetMin(); }
    int64_t IntMax() override { return GetMax(); }
    int64_t IntInc() override { return GetInc(); }
    std::vector<int64_t> IntValidValues() override;

protected:
    virtual int64_t HookInc() { return 1; }
    void CheckIncrement(int64_t value, int64_t min) override;
};

// Floating-point semantics shared by Float, FloatReg, SwissKnife and Converter.
class CFloatBase : public CNumberBase<double, IFloat>
{
public:
    using CNumberBase::CNumberBase;
    bool HasInc() override;
    EIncMode GetIncMode() override;
    double GetInc() override;
    double_autovector_t GetListOfValidValues(bool Bounded = true) override;
    EDisplayNotation GetDisplayNotation() const override;
    int64_t GetDisplayPrecision() const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }

    int64_t IntValue(bool ignoreCache) override { return ClampToInt64(GetValue(false, ignoreCache)); }
    void SetIntValueInternal(int64_t value) override { SetValue(static_cast<double>(value), false); }
    double FloatValue(bool ignoreCache) override { return GetValue(false, ignoreCache); }
    void SetFloatValueInternal(double value) override { SetValue(value, false); }
    double FloatMin() override { return GetMin(); }
    double FloatMax() override { return GetMax(); }
    int64_t IntMin() override { return ClampToInt64(GetMin()); }
    int64_t IntMax() override { return ClampToInt64(GetMax()); }
    std::vector<double> FloatValidValues() override;
    std::vector<int64_t> IntValidValues() override;

protected:
    virtual bool HookHasInc() { return false; }
    virtual double HookInc() { return 0.0; }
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

class CPortNode : public CNodeBase, public virtual IChunkPort, public virtual IPortRecorder
{
public:
    CPortNode(CNodeMapImpl& map, const NodeDesc& desc);
    // IPortRecorder: while recording, every write that reaches the port is also added to the
    // list. Replay writes a list through this port node.
    void StartRecording(IPortWriteList* pPortRecorder) override;
    void StopRecording() override;
    void Replay(IPortWriteList* pPortRecorder, bool Invalidate = true) override;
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
    IPort* ConnectedPort() const { return m_port; }
    bool SwapEndianess() const { return m_swap; }
    bool HasChunkID() const { return !m_chunkId.empty(); }
    bool HasEventID() const { return !m_eventId.empty(); }
    bool ChunkIdMatches(uint64_t id) const { return m_chunkIdValid && m_chunkIdValue == id; }
    // A chunk ID given as text: compared as a hexadecimal number when both are one, else as
    // text ignoring case.
    bool ChunkIdMatches(const std::string& id) const;
    bool EventIdMatches(const std::string& id) const;
    bool ChunkIdValue(uint64_t& id) const
    {
        id = m_chunkIdValue;
        return m_chunkIdValid;
    }
    bool EventIdValue(uint64_t& id) const
    {
        id = m_eventIdValue;
        return m_eventIdValid;
    }
    bool EventIdMatches(uint64_t id) const { return m_eventIdValid && m_eventIdValue == id; }
    // Chunk data stays where it is (the caller's buffer); event data is copied, so the
    // event's features stay readable after the message buffer is gone.
    void AttachChunk(const uint8_t* data, int64_t length);
    void DetachChunk();
    void RebaseChunk(const uint8_t* oldBase, const uint8_t* newBase);
    void AttachEvent(const uint8_t* data, size_t length);
    // Drops the event data an adapter attached (under the map's lock, firing callbacks).
    void DetachEvent();

private:
    void ClearChunk();
    void ClearEvent();
    IPort* m_port = nullptr;
    IPortWriteList* m_recorder = nullptr;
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
