// Register nodes: IntReg, MaskedIntReg/StructEntry, FloatReg, StringReg and Register.
#include "NodeMapImpl.h"
#include "Nodes.h"

#include <cinttypes>
#include <cstring>

namespace GENAPI_NAMESPACE
{
namespace detail
{
namespace
{

// Takes the bytes from the most significant down, shifting each in from the right. The bytes 34 12
// give 0x1234 as little-endian and 0x3412 as big-endian. Beyond 8 bytes the top ones would be
// shifted out, so callers limit the length first.
uint64_t DecodeUnsigned(const uint8_t* bytes, int64_t length, bool littleEndian)
{
    uint64_t v = 0;
    for (int64_t i = 0; i < length; ++i)
    {
        uint8_t b = littleEndian ? bytes[length - 1 - i] : bytes[i];
        v = (v << 8) | b;
    }
    return v;
}

// The inverse of DecodeUnsigned: i counts from the least significant byte and the byte order only
// decides where it lands. Higher bytes of v that do not fit are dropped, so 0x1234 in one byte
// stores 0x34.
void EncodeUnsigned(uint64_t v, uint8_t* bytes, int64_t length, bool littleEndian)
{
    for (int64_t i = 0; i < length; ++i)
    {
        uint8_t b = static_cast<uint8_t>(v >> (8 * i));
        if (littleEndian)
            bytes[i] = b;
        else
            bytes[length - 1 - i] = b;
    }
}

// Flipping the sign bit and subtracting it again carries the sign upwards. For 8 bits, 0xFF
// becomes 0x7F and then -1, while 0x7F becomes 0xFF and then 127. The caller must pass at least 1
// bit and a v with nothing set above those bits.
int64_t SignExtend(uint64_t v, int bits)
{
    if (bits >= 64)
        return static_cast<int64_t>(v);
    uint64_t sign = uint64_t(1) << (bits - 1);
    return static_cast<int64_t>((v ^ sign) - sign);
}

// A node kind (Base) backed by a register: the register's access mode and byte cache, and
// IRegister over its bytes.
template <class Base> class CRegisterNodeT : public Base, public virtual IRegister
{
public:
    using Base::Base;

    void Resolve() override
    {
        Base::Resolve();
        m_core.Resolve(*this);
    }
    EAccessMode OwnAccessMode() const override { return const_cast<RegisterCore&>(m_core).AccessMode(); }
    void OwnInvalidate() override { m_core.Invalidate(); }
    bool OwnCacheValid() const override { return m_core.CacheValid(); }

    void Set(const uint8_t* pBuffer, int64_t Length, bool) override
    {
        // The explicit "this" is needed because Base is a template parameter, whose members are
        // not found by plain lookup. The buffer is checked inside the change, ahead of the port
        // access, so a wrong size writes nothing.
        this->WriteChange(
            [&]
            {
                CheckBuffer(pBuffer, Length);
                m_core.Write(pBuffer, Length);
            });
    }
    void Get(uint8_t* pBuffer, int64_t Length, bool, bool IgnoreCache) override
    {
        // The lock spans the access check, the length check and the read, so that no other thread
        // holding the same lock can alter the node between them.
        AutoLock lock(this->m_map.GetLock());
        this->CheckReadable();
        CheckBuffer(pBuffer, Length);
        m_core.Read(pBuffer, Length, IgnoreCache);
    }
    int64_t GetLength(bool = false) override
    {
        AutoLock lock(this->m_map.GetLock());
        return m_core.Length();
    }
    int64_t GetAddress(bool = false) override
    {
        AutoLock lock(this->m_map.GetLock());
        return m_core.Address();
    }

protected:
    // Transfers cover the whole register: a buffer that is shorter or longer is refused, not
    // truncated or padded. The length is fetched here on each call because it may come from
    // another node.
    void CheckBuffer(const uint8_t* buffer, int64_t length)
    {
        int64_t own = m_core.Length();
        // An empty register has nothing to read or write; its buffer may be null.
        if (!buffer && !(length == 0 && own == 0))
            throw INVALID_ARGUMENT_EXCEPTION("NULL argument pBuffer");
        if (length != own)
            throw OUT_OF_RANGE_EXCEPTION("Node '%s': length %" PRId64
                                         " does not match the register length %" PRId64,
                                         this->m_name.c_str(), length, own);
    }

    // The core and its byte cache belong to this node alone, so two nodes over the same address
    // hold separate copies. It is unusable until Resolve has run.
    RegisterCore m_core;
};

// The whole register as one integer of 1 to 8 bytes. The limits follow from the register length
// and the sign, so they move when the length does.
class CIntRegNode : public CRegisterNodeT<CIntegerBase>
{
public:
    using CRegisterNodeT::CRegisterNodeT;

    void Resolve() override
    {
        CRegisterNodeT::Resolve();
        if (const std::string* s = Text("Sign"))
            m_signed = *s == "Signed";
        // A static length of -1 means that the length is not fixed; it cannot be judged here and
        // is checked at each access by Length(1, 8) instead.
        int64_t length = m_core.StaticLength();
        if (length != -1 && (length < 1 || length > 8))
            throw RUNTIME_EXCEPTION("Node '%s': integer register length %" PRId64 " is not 1 to 8",
                                    m_name.c_str(), length);
    }

protected:
    int64_t ReadValue(bool ignoreCache) override
    {
        uint8_t bytes[8];
        // Throws for a length outside 1 to 8, which is what keeps the transfer within the 8-byte
        // array.
        int64_t length = m_core.Length(1, 8);
        m_core.Read(bytes, length, ignoreCache);
        uint64_t raw = DecodeUnsigned(bytes, length, m_core.LittleEndian());
        // The bytes FF FE in a big-endian register read as -2 when signed and as 65534 when not.
        return m_signed ? SignExtend(raw, static_cast<int>(length * 8)) : static_cast<int64_t>(raw);
    }
    void WriteValue(int64_t value) override
    {
        uint8_t bytes[8];
        int64_t length = m_core.Length(1, 8);
        // Only the low bytes that fit are encoded; -1 in a 2-byte register becomes FF FF. HookMin
        // and HookMax give the values that survive this unchanged.
        EncodeUnsigned(static_cast<uint64_t>(value), bytes, length, m_core.LittleEndian());
        m_core.Write(bytes, length);
    }
    int64_t HookMin() override
    {
        int64_t bits = m_core.Length(1, 8) * 8;
        if (!m_signed)
            return 0;
        // One signed byte gives -128. The 64-bit case is apart because negating a shift by 63
        // cannot be done in int64_t.
        return bits >= 64 ? std::numeric_limits<int64_t>::min() : -(int64_t(1) << (bits - 1));
    }
    int64_t HookMax() override
    {
        int64_t bits = m_core.Length(1, 8) * 8;
        if (m_signed)
            return bits >= 64 ? std::numeric_limits<int64_t>::max() : (int64_t(1) << (bits - 1)) - 1;
        // One unsigned byte gives 255. For 8 bytes the limit is that of the signed type used for
        // values, and a shift by 64 would be undefined.
        return bits >= 64 ? std::numeric_limits<int64_t>::max()
                          : static_cast<int64_t>((uint64_t(1) << bits) - 1);
    }

    bool m_signed = false;
};

// A bit field of a register. Bits count from the least significant bit for little-endian
// registers and from the most significant bit for big-endian ones.
class CMaskedIntRegNode : public CIntRegNode
{
public:
    using CIntRegNode::CIntRegNode;

    // Reduces <Bit>, or <LSB> and <MSB>, to a shift and a width within the decoded integer, so
    // that reading and writing need not care how the bits were numbered.
    void Resolve() override
    {
        m_signed = false;
        CIntRegNode::Resolve();
        m_signed = Text("Sign") && *Text("Sign") == "Signed";
        int64_t length = m_core.StaticLength();
        // The big-endian renumbering and the range check below use the length once, so it must not
        // vary later.
        if (length == -1)
            throw RUNTIME_EXCEPTION("Node '%s': a bit field needs a fixed <Length>", m_name.c_str());
        int64_t lsb, msb;
        if (const std::string* bit = Text("Bit"))
        {
            lsb = msb = ParseInteger(*bit, m_name, "Bit");
        }
        else
        {
            const std::string* l = Text("LSB");
            const std::string* m = Text("MSB");
            if (!l || !m)
                throw RUNTIME_EXCEPTION("Node '%s': needs <Bit> or <LSB> and <MSB>", m_name.c_str());
            lsb = ParseInteger(*l, m_name, "LSB");
            msb = ParseInteger(*m, m_name, "MSB");
        }
        int64_t bits = length * 8;
        if (!m_core.LittleEndian())
        {
            // Mirrors the numbering. In a 2-byte big-endian register, LSB 15 and MSB 12 become 0
            // and 3, which gives shift 0 and width 4.
            lsb = bits - 1 - lsb;
            msb = bits - 1 - msb;
        }
        // The two ends are accepted in either order; from here on lsb is the lower one, so the
        // width is at least 1.
        if (lsb > msb)
            std::swap(lsb, msb);
        // Together with the limit of 8 bytes from CIntRegNode::Resolve this keeps the shift within
        // 0 to 63.
        if (lsb < 0 || msb >= bits)
            throw RUNTIME_EXCEPTION("Node '%s': bit range outside the %" PRId64 "-byte register",
                                    m_name.c_str(), length);
        m_shift = static_cast<int>(lsb);
        m_width = static_cast<int>(msb - lsb + 1);
    }

protected:
    // The field's bits moved down to bit 0, 0xF for width 4. Width 64 is taken apart because
    // shifting by the full type width is undefined.
    uint64_t Mask() const { return m_width >= 64 ? ~uint64_t(0) : ((uint64_t(1) << m_width) - 1); }
    int64_t ReadValue(bool ignoreCache) override
    {
        uint8_t bytes[8];
        int64_t length = m_core.Length(1, 8);
        m_core.Read(bytes, length, ignoreCache);
        // With shift 4 and width 4, 0x12A5 becomes 0x12A and then 0xA, which is 10 unsigned or -6
        // signed.
        uint64_t field = (DecodeUnsigned(bytes, length, m_core.LittleEndian()) >> m_shift) & Mask();
        return m_signed ? SignExtend(field, m_width) : static_cast<int64_t>(field);
    }
    void WriteValue(int64_t value) override
    {
        uint8_t bytes[8];
        int64_t length = m_core.Length(1, 8);
        // Read-modify-write keeps the other fields; reading a write-only register is skipped.
        uint64_t raw = 0;
        // The read may be served from the cache. When the register cannot be read, raw stays 0 and
        // the bits outside the field are written as 0.
        if (IsReadable(m_core.AccessMode()))
        {
            m_core.Read(bytes, length, false);
            raw = DecodeUnsigned(bytes, length, m_core.LittleEndian());
        }
        // Empties the field, then puts the value in. Masking the value keeps one that is too
        // large, or negative, from spilling into its neighbours. Writing 3 at shift 4, width 4
        // into 0x12A5 goes through 0x1205 to 0x1235.
        raw = (raw & ~(Mask() << m_shift)) | ((static_cast<uint64_t>(value) & Mask()) << m_shift);
        EncodeUnsigned(raw, bytes, length, m_core.LittleEndian());
        m_core.Write(bytes, length);
    }
    // Limits come from the field width, not from the register length as in the base class: 4 bits
    // hold -8 to 7 signed and 0 to 15 unsigned.
    int64_t HookMin() override
    {
        if (!m_signed)
            return 0;
        return m_width >= 64 ? std::numeric_limits<int64_t>::min() : -(int64_t(1) << (m_width - 1));
    }
    int64_t HookMax() override
    {
        if (m_signed)
            return m_width >= 64 ? std::numeric_limits<int64_t>::max() : (int64_t(1) << (m_width - 1)) - 1;
        return m_width >= 64 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(Mask());
    }

private:
    // Lowest bit and size of the field, counted from the least significant bit of the decoded
    // value whatever the byte order.
    int m_shift = 0;
    int m_width = 1;
};

class CFloatRegNode : public CRegisterNodeT<CFloatBase>
{
public:
    using CRegisterNodeT::CRegisterNodeT;

    void Resolve() override
    {
        CRegisterNodeT::Resolve();
        int64_t length = m_core.StaticLength();
        if (length != -1 && length != 4 && length != 8)
            throw RUNTIME_EXCEPTION("Node '%s': float register length %" PRId64 " is not 4 or 8",
                                    m_name.c_str(), length);
    }

protected:
    double ReadValue(bool ignoreCache) override
    {
        uint8_t bytes[8];
        int64_t length = FloatLength();
        m_core.Read(bytes, length, ignoreCache);
        uint64_t raw = DecodeUnsigned(bytes, length, m_core.LittleEndian());
        if (length == 4)
        {
            // The bits are copied, not converted: 0x3F800000 becomes 1.0, where a cast would give
            // 1065353216. memcpy does this without breaking the aliasing rules.
            uint32_t r32 = static_cast<uint32_t>(raw);
            float f;
            std::memcpy(&f, &r32, 4);
            return f;
        }
        double d;
        std::memcpy(&d, &raw, 8);
        return d;
    }
    void WriteValue(double value) override
    {
        uint8_t bytes[8];
        int64_t length = FloatLength();
        uint64_t raw;
        if (length == 4)
        {
            // A 4-byte register rounds to single precision, so 0.1 reads back as about
            // 0.1000000015.
            float f = static_cast<float>(value);
            uint32_t r32;
            std::memcpy(&r32, &f, 4);
            raw = r32;
        }
        else
        {
            std::memcpy(&raw, &value, 8);
        }
        EncodeUnsigned(raw, bytes, length, m_core.LittleEndian());
        m_core.Write(bytes, length);
    }

private:
    int64_t FloatLength()
    {
        // The range alone would let 5 to 7 through, hence the second test. It matters for lengths
        // that Resolve could not check.
        int64_t length = m_core.Length(4, 8);
        if (length != 4 && length != 8)
            throw OUT_OF_RANGE_EXCEPTION("Node '%s': float register length %" PRId64 " is not 4 or 8",
                                         m_name.c_str(), length);
        return length;
    }
};

class CStringRegNode : public CRegisterNodeT<CNodeBase>, public virtual IString
{
public:
    using CRegisterNodeT::CRegisterNodeT;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }

    void SetValue(const gcstring& Value, bool) override
    {
        WriteChange(
            [&]
            {
                int64_t length = m_core.Length();
                // Text may fill the register completely, in which case no terminating zero is
                // stored.
                if (static_cast<int64_t>(Value.size()) > length)
                    throw OUT_OF_RANGE_EXCEPTION("Node '%s': text of %zu bytes does not fit the %" PRId64
                                                 "-byte register",
                                                 m_name.c_str(), Value.size(), length);
                // The whole register is written, padded with zeros, so that nothing of a longer
                // earlier text remains: "AB" in 4 bytes becomes 41 42 00 00.
                std::vector<uint8_t> bytes(static_cast<size_t>(length), 0);
                if (!Value.empty())
                    std::memcpy(bytes.data(), Value.c_str(), Value.size());
                m_core.Write(bytes.data(), length);
            });
    }
    gcstring GetValue(bool, bool IgnoreCache) override
    {
        AutoLock lock(m_map.GetLock());
        CheckReadable();
        int64_t length = m_core.Length();
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        m_core.Read(bytes.data(), length, IgnoreCache);
        size_t used = 0;
        // The text ends at the first zero byte or, if there is none, at the end of the register.
        while (used < bytes.size() && bytes[used] != 0)
            ++used;
        return gcstring(reinterpret_cast<const char*>(bytes.data()), used);
    }
    int64_t GetMaxLength(bool = false) override
    {
        AutoLock lock(m_map.GetLock());
        return m_core.Length();
    }
    gcstring ToString(bool Verify, bool IgnoreCache) override { return GetValue(Verify, IgnoreCache); }
    void FromString(const gcstring& ValueStr, bool Verify) override { SetValue(ValueStr, Verify); }
};

class CRegisterNode : public CRegisterNodeT<CNodeBase>
{
public:
    using CRegisterNodeT::CRegisterNodeT;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIRegister; }

    // Bytes as "0x" and two hexadecimal digits per byte, in address order.
    gcstring ToString(bool, bool IgnoreCache) override
    {
        int64_t length = GetLength();
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        Get(bytes.data(), length, false, IgnoreCache);
        static const char digits[] = "0123456789abcdef";
        std::string text = "0x";
        for (uint8_t b : bytes)
        {
            // High half first, so the byte 0x3A gives "3a".
            text += digits[b >> 4];
            text += digits[b & 15];
        }
        return gcstring(text);
    }
    // Accepts what ToString produces, with the prefix optional and digits in either case. All
    // digits are converted before Set is called, so malformed text leaves the register untouched.
    void FromString(const gcstring& ValueStr, bool Verify) override
    {
        std::string text = ValueStr.str();
        if (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0)
            text = text.substr(2);
        int64_t length = GetLength();
        // Exactly two digits per byte are needed, leading zeros included: a 2-byte register takes
        // "0x00ff" but not "0xff".
        if (static_cast<int64_t>(text.size()) != 2 * length)
            throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not %" PRId64 " bytes of hexadecimal digits",
                                             m_name.c_str(), ValueStr.c_str(), length);
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        for (size_t i = 0; i < bytes.size(); ++i)
        {
            int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
            if (hi < 0 || lo < 0)
                throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not hexadecimal", m_name.c_str(),
                                                 ValueStr.c_str());
            bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
        }
        Set(bytes.data(), length, Verify);
    }

private:
    static int HexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        // Marks a character that is no digit; real digits give 0 to 15, so the caller only tests
        // for a negative result.
        return -1;
    }
};

} // namespace

// The only way to the classes above, which are local to this source. A type that is no register
// kind gives null, so the caller has to test the result.
std::unique_ptr<CNodeBase> CreateRegisterNode(CNodeMapImpl& map, const NodeDesc& desc)
{
    const std::string& t = desc.type;
    if (t == "IntReg")
        return MakeNode<CIntRegNode>(map, desc);
    if (t == "MaskedIntReg" || t == "StructEntry")
        return MakeNode<CMaskedIntRegNode>(map, desc);
    if (t == "FloatReg")
        return MakeNode<CFloatRegNode>(map, desc);
    if (t == "StringReg")
        return MakeNode<CStringRegNode>(map, desc);
    if (t == "Register")
        return MakeNode<CRegisterNode>(map, desc);
    return nullptr;
}

} // namespace detail
} // namespace GENAPI_NAMESPACE
