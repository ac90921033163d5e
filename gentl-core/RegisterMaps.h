// Address-ordered register map behind every module port: turns byte ranges of the port into
// typed accesses on the registers they cover and hands each one to a virtual hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace GenTLCore
{

enum RegType : int32_t
{
    STRING = 0,
    UINT64 = 1,
    INT64 = 2,
    UINT32 = 3,
    INT32 = 4,
    GAP = 5
};

enum RegAccess : int32_t
{
    RO = 0,
    WO = 1,
    RW = 2,
    NA = 4,
    DYNAMIC = 5
};

// Common port addresses of every module map.
constexpr uint64_t dbg_reg_base = 0xE0000000ULL;
constexpr uint64_t xml_port_address = 0xF0000000ULL;

// One row of a module's static register table.
struct RegisterInfo_
{
    uint32_t id;
    RegType type;
    uint64_t address;
    uint64_t size; // STRING rows only; numeric rows take their type's width
    RegAccess access;
};

class Register
{
public:
    Register(uint64_t address_, uint64_t size_, RegAccess access_, RegType type_, uint32_t id_)
        : address(address_), size(size_), access(access_), type(type_), id(id_)
    {
    }
    virtual ~Register() = default;
    virtual bool IsValid() const { return true; }

    uint64_t address;
    uint64_t size;
    RegAccess access;
    RegType type;
    uint32_t id;
};

// Gap filler: makes every byte between the lowest and highest register belong to one entry.
class DummyRegister : public Register
{
public:
    DummyRegister(uint64_t address_, uint64_t size_) : Register(address_, size_, NA, GAP, 0) {}
    bool IsValid() const override { return false; }
};

// Orders by range; overlapping registers compare equivalent, so the set keeps the first.
struct RegisterCompare
{
    using is_transparent = void;
    bool operator()(const std::unique_ptr<Register>& a, const std::unique_ptr<Register>& b) const
    {
        return Less(*a, *b);
    }
    bool operator()(const std::unique_ptr<Register>& a, const Register& b) const { return Less(*a, b); }
    bool operator()(const Register& a, const std::unique_ptr<Register>& b) const { return Less(a, *b); }
    static bool Less(const Register& a, const Register& b) { return a.address + a.size <= b.address; }
};

class GenTLRegisterMap
{
public:
    GenTLRegisterMap() = default;
    GenTLRegisterMap(const GenTLRegisterMap&) = delete;
    GenTLRegisterMap& operator=(const GenTLRegisterMap&) = delete;
    virtual ~GenTLRegisterMap() = 0;

    virtual RegAccess GetRegAccessMode(uint32_t id);

    virtual int32_t DoReadRegister(uint32_t id, std::string& value);
    virtual int32_t DoReadRegister(uint32_t id, uint64_t& value);
    virtual int32_t DoReadRegister(uint32_t id, int64_t& value);
    virtual int32_t DoReadRegister(uint32_t id, uint32_t& value);
    virtual int32_t DoReadRegister(uint32_t id, int32_t& value);
    virtual int32_t DoWriteRegister(uint32_t id, const std::string& value);
    virtual int32_t DoWriteRegister(uint32_t id, uint64_t value);
    virtual int32_t DoWriteRegister(uint32_t id, int64_t value);
    virtual int32_t DoWriteRegister(uint32_t id, uint32_t value);
    virtual int32_t DoWriteRegister(uint32_t id, int32_t value);

    virtual void AddCustomRegisters();

    virtual int32_t DoReadCustomRegister(uint32_t id, std::string& value);
    virtual int32_t DoReadCustomRegister(uint32_t id, uint64_t& value);
    virtual int32_t DoReadCustomRegister(uint32_t id, int64_t& value);
    virtual int32_t DoReadCustomRegister(uint32_t id, uint32_t& value);
    virtual int32_t DoReadCustomRegister(uint32_t id, int32_t& value);
    virtual int32_t DoWriteCustomRegister(uint32_t id, const std::string& value);
    virtual int32_t DoWriteCustomRegister(uint32_t id, uint64_t value);
    virtual int32_t DoWriteCustomRegister(uint32_t id, int64_t value);
    virtual int32_t DoWriteCustomRegister(uint32_t id, uint32_t value);
    virtual int32_t DoWriteCustomRegister(uint32_t id, int32_t value);

    // Building (module post-construction).
    void AddRegisterSet(const std::vector<RegisterInfo_>& rows);
    void AddStringRegister(uint64_t address, uint64_t size, RegAccess access, uint32_t id);
    void AddUint32Register(uint64_t address, RegAccess access, uint32_t id);
    void AddInt32Register(uint64_t address, RegAccess access, uint32_t id);
    void AddUint64Register(uint64_t address, RegAccess access, uint32_t id);
    void AddInt64Register(uint64_t address, RegAccess access, uint32_t id);
    void AddSimpleRegister(uint64_t address, uint64_t size, RegAccess access, RegType type, uint32_t id);
    void ExtendRegMap();
    void FinalizeRegMap();

    // Serving the port (under the module's instance lock).
    int32_t ReadFromRegMap(uint64_t address, void* buffer, uint64_t& size);
    int32_t WriteToRegMap(uint64_t address, const void* buffer, uint64_t& size);

    uint64_t GetStartAddress() const { return start_address; }
    uint64_t GetEndAddress() const { return end_address; }

protected:
    int32_t ReadRegister(uint64_t offset, uint64_t count, void* dest, RegType type, uint32_t id);
    int32_t WriteRegister(uint64_t offset, uint64_t count, const void* source, RegType type, uint32_t id,
                          bool whole, bool readable);

    template <typename T> int32_t ReadRegDispatch(uint32_t id, T& value);
    template <typename T> int32_t WriteRegDispatch(uint32_t id, const T& value);
    template <typename T> int32_t ReadNumeric(uint32_t id, uint64_t offset, uint64_t count, void* dest);
    template <typename T>
    int32_t WriteNumeric(uint32_t id, uint64_t offset, uint64_t count, const void* source, bool whole,
                         bool readable);

private:
    using RegisterSet = std::set<std::unique_ptr<Register>, RegisterCompare>;

    void Insert(std::unique_ptr<Register> reg);
    RegAccess ResolveAccess(const Register& reg);
    // Checks bounds, size, gaps and access of [address, address + size) before any hook runs;
    // on success sets first/last to the entries holding the first and last byte.
    int32_t CheckRequest(uint64_t address, uint64_t size, bool write, RegisterSet::iterator& first,
                         RegisterSet::iterator& last);

    RegisterSet registers;
    uint64_t start_address = 0;
    uint64_t end_address = 0;
};

} // namespace GenTLCore
