/*
 * Serves byte-range reads and writes on a register address space by turning them into calls of
 * typed hooks. Registers are added first, custom ones through ExtendRegMap; FinalizeRegMap then
 * fills the holes and fixes the bounds that requests are tested against. ReadFromRegMap and
 * WriteToRegMap let CheckRequest vet the whole range, then walk the entries and hand each one its
 * share of the buffer. ReadRegister and WriteRegister pick the C++ type from the register type,
 * and the dispatch templates choose the core or custom hook by id.
 */
#include "RegisterMaps.h"

#include "ErrorHandling.h"
#include "GenTL.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

using namespace GenTL;

namespace GenTLCore
{

namespace
{

// Inclusive limit: 9999 is still a core id and 10000 is the first custom one. A custom register
// added with a lower id would be sent to the core hooks.
constexpr uint32_t max_core_register_id = 9999;

// Shared failure of the default hooks. The text names the type, the family and the direction, for
// example "Internal error: unexpected uint64 custom register read access", so a register whose
// hook is not provided can be traced from the last error.
int32_t UnexpectedHook(const char* typeName, bool custom, bool write)
{
    std::string text = std::string("Internal error: unexpected ") + typeName + " ";
    if (custom)
        text += "custom ";
    text += "register ";
    text += write ? "write" : "read";
    text += " access";
    SetTLErrorInfo(GC_ERR_ERROR, text);
    return GC_ERR_ERROR;
}

int32_t InternalAccessError()
{
    SetTLErrorInfo(GC_ERR_ERROR, "Internal register access error");
    return GC_ERR_ERROR;
}

// 0 means "not a numeric type", strings included; the functions that add registers use it to turn
// away types they cannot store.
uint64_t WidthOf(RegType type)
{
    switch (type)
    {
    case UINT64:
    case INT64:
        return 8;
    case UINT32:
    case INT32:
        return 4;
    default:
        return 0;
    }
}

} // namespace

GenTLRegisterMap::~GenTLRegisterMap() = default;

// A register marked DYNAMIC is therefore neither readable nor writable unless a map supplies its
// own answer.
RegAccess GenTLRegisterMap::GetRegAccessMode(uint32_t)
{
    return NA;
}

// The default hooks, core and custom, record an error and return it without touching the value. A
// map needs its own hook for each combination of id range, value type and direction that its
// registers allow; otherwise an access that passed CheckRequest fails here.
int32_t GenTLRegisterMap::DoReadRegister(uint32_t, std::string&)
{
    return UnexpectedHook("string", false, false);
}
int32_t GenTLRegisterMap::DoReadRegister(uint32_t, uint64_t&)
{
    return UnexpectedHook("uint64", false, false);
}
int32_t GenTLRegisterMap::DoReadRegister(uint32_t, int64_t&)
{
    return UnexpectedHook("int64", false, false);
}
int32_t GenTLRegisterMap::DoReadRegister(uint32_t, uint32_t&)
{
    return UnexpectedHook("uint32", false, false);
}
int32_t GenTLRegisterMap::DoReadRegister(uint32_t, int32_t&)
{
    return UnexpectedHook("int32", false, false);
}
int32_t GenTLRegisterMap::DoWriteRegister(uint32_t, const std::string&)
{
    return UnexpectedHook("string", false, true);
}
int32_t GenTLRegisterMap::DoWriteRegister(uint32_t, uint64_t)
{
    return UnexpectedHook("uint64", false, true);
}
int32_t GenTLRegisterMap::DoWriteRegister(uint32_t, int64_t)
{
    return UnexpectedHook("int64", false, true);
}
int32_t GenTLRegisterMap::DoWriteRegister(uint32_t, uint32_t)
{
    return UnexpectedHook("uint32", false, true);
}
int32_t GenTLRegisterMap::DoWriteRegister(uint32_t, int32_t)
{
    return UnexpectedHook("int32", false, true);
}

// Adds nothing by default, so ExtendRegMap has no effect on a map without custom registers.
void GenTLRegisterMap::AddCustomRegisters() {}

int32_t GenTLRegisterMap::DoReadCustomRegister(uint32_t, std::string&)
{
    return UnexpectedHook("string", true, false);
}
int32_t GenTLRegisterMap::DoReadCustomRegister(uint32_t, uint64_t&)
{
    return UnexpectedHook("uint64", true, false);
}
int32_t GenTLRegisterMap::DoReadCustomRegister(uint32_t, int64_t&)
{
    return UnexpectedHook("int64", true, false);
}
int32_t GenTLRegisterMap::DoReadCustomRegister(uint32_t, uint32_t&)
{
    return UnexpectedHook("uint32", true, false);
}
int32_t GenTLRegisterMap::DoReadCustomRegister(uint32_t, int32_t&)
{
    return UnexpectedHook("int32", true, false);
}
int32_t GenTLRegisterMap::DoWriteCustomRegister(uint32_t, const std::string&)
{
    return UnexpectedHook("string", true, true);
}
int32_t GenTLRegisterMap::DoWriteCustomRegister(uint32_t, uint64_t)
{
    return UnexpectedHook("uint64", true, true);
}
int32_t GenTLRegisterMap::DoWriteCustomRegister(uint32_t, int64_t)
{
    return UnexpectedHook("int64", true, true);
}
int32_t GenTLRegisterMap::DoWriteCustomRegister(uint32_t, uint32_t)
{
    return UnexpectedHook("uint32", true, true);
}
int32_t GenTLRegisterMap::DoWriteCustomRegister(uint32_t, int32_t)
{
    return UnexpectedHook("int32", true, true);
}

// The type of value selects the hook overload, so it has to be exactly one of the five types the
// hooks exist for. The id alone decides between core and custom.
template <typename T> int32_t GenTLRegisterMap::ReadRegDispatch(uint32_t id, T& value)
{
    return id <= max_core_register_id ? DoReadRegister(id, value) : DoReadCustomRegister(id, value);
}

template <typename T> int32_t GenTLRegisterMap::WriteRegDispatch(uint32_t id, const T& value)
{
    return id <= max_core_register_id ? DoWriteRegister(id, value) : DoWriteCustomRegister(id, value);
}

// The template bodies live in this source file, so these instantiations are what other source
// files can link against. A new value type needs a line here for each direction, besides its
// hooks.
template int32_t GenTLRegisterMap::ReadRegDispatch<std::string>(uint32_t, std::string&);
template int32_t GenTLRegisterMap::ReadRegDispatch<uint64_t>(uint32_t, uint64_t&);
template int32_t GenTLRegisterMap::ReadRegDispatch<int64_t>(uint32_t, int64_t&);
template int32_t GenTLRegisterMap::ReadRegDispatch<uint32_t>(uint32_t, uint32_t&);
template int32_t GenTLRegisterMap::ReadRegDispatch<int32_t>(uint32_t, int32_t&);
template int32_t GenTLRegisterMap::WriteRegDispatch<std::string>(uint32_t, const std::string&);
template int32_t GenTLRegisterMap::WriteRegDispatch<uint64_t>(uint32_t, const uint64_t&);
template int32_t GenTLRegisterMap::WriteRegDispatch<int64_t>(uint32_t, const int64_t&);
template int32_t GenTLRegisterMap::WriteRegDispatch<uint32_t>(uint32_t, const uint32_t&);
template int32_t GenTLRegisterMap::WriteRegDispatch<int32_t>(uint32_t, const int32_t&);

// A register must have a size, must not wrap the address space, and a numeric register is
// clipped to its type's width so no access can reach outside the value.
void GenTLRegisterMap::Insert(std::unique_ptr<Register> reg)
{
    // A register whose end does not fit in 64 bits is dropped silently: address 0xFFFFFFFFFFFFFFFC
    // with size 8 ends at 4, which is below its start. The later arithmetic on address plus size
    // relies on this.
    if (reg->size == 0 || reg->address + reg->size < reg->address)
        return;
    registers.insert(std::move(reg));
}

void GenTLRegisterMap::AddRegisterSet(const std::vector<RegisterInfo_>& rows)
{
    for (const RegisterInfo_& row : rows)
    {
        // A string takes its size from the row, a numeric row's size is ignored in favour of the
        // type's width, and a row of another type is skipped without an error.
        if (row.type == STRING)
            AddStringRegister(row.address, row.size, row.access, row.id);
        else if (WidthOf(row.type) != 0)
            AddSimpleRegister(row.address, WidthOf(row.type), row.access, row.type, row.id);
    }
}

void GenTLRegisterMap::AddStringRegister(uint64_t address, uint64_t size, RegAccess access, uint32_t id)
{
    AddSimpleRegister(address, size, access, STRING, id);
}

void GenTLRegisterMap::AddUint32Register(uint64_t address, RegAccess access, uint32_t id)
{
    AddSimpleRegister(address, 4, access, UINT32, id);
}

void GenTLRegisterMap::AddInt32Register(uint64_t address, RegAccess access, uint32_t id)
{
    AddSimpleRegister(address, 4, access, INT32, id);
}

void GenTLRegisterMap::AddUint64Register(uint64_t address, RegAccess access, uint32_t id)
{
    AddSimpleRegister(address, 8, access, UINT64, id);
}

void GenTLRegisterMap::AddInt64Register(uint64_t address, RegAccess access, uint32_t id)
{
    AddSimpleRegister(address, 8, access, INT64, id);
}

// The other functions that add registers end here, so this is where the size rule is applied. An
// INT32 passed with size 16 is stored with size 4, which keeps offset plus count inside the value
// in ReadNumeric and WriteNumeric.
void GenTLRegisterMap::AddSimpleRegister(uint64_t address, uint64_t size, RegAccess access, RegType type,
                                         uint32_t id)
{
    if (type != STRING)
    {
        const uint64_t width = WidthOf(type);
        if (width == 0)
            return;
        size = width;
    }
    Insert(std::make_unique<Register>(address, size, access, type, id));
}

// Has to run before FinalizeRegMap, because gaps and bounds are worked out from the registers
// present at that time.
void GenTLRegisterMap::ExtendRegMap()
{
    AddCustomRegisters();
}

// Makes the entries adjoin one another, which the walks in ReadFromRegMap and WriteToRegMap depend
// on. An empty map returns early and leaves the bounds as they were, since there is no first or
// last entry to take them from.
void GenTLRegisterMap::FinalizeRegMap()
{
    if (registers.empty())
        return;
    // Gaps are collected first and inserted after the loop, so the set does not change while it is
    // being walked.
    std::vector<std::unique_ptr<Register>> gaps;
    const Register* prev = nullptr;
    for (const auto& reg : registers)
    {
        // Registers at 0x0 with size 4 and at 0x10 with size 8 leave a gap at 0x4 of length 12.
        if (prev != nullptr && reg->address != prev->address + prev->size)
            gaps.push_back(std::make_unique<DummyRegister>(prev->address + prev->size,
                                                           reg->address - (prev->address + prev->size)));
        prev = reg.get();
    }
    for (auto& gap : gaps)
        registers.insert(std::move(gap));
    start_address = (*registers.begin())->address;
    // Exclusive bound, one past the last byte: a last register at 0x10 with size 8 gives 0x18.
    end_address = (*registers.rbegin())->address + (*registers.rbegin())->size;
}

// Dynamic access is asked for again at each check, so the answer may differ from one request to
// the next.
RegAccess GenTLRegisterMap::ResolveAccess(const Register& reg)
{
    return reg.access == DYNAMIC ? GetRegAccessMode(reg.id) : reg.access;
}

// Decides whether the whole range may be accessed before a hook moves any data. On success first
// and last are the entries holding the first and last byte, both inclusive; on failure the error
// is recorded and the iterators must not be used.
int32_t GenTLRegisterMap::CheckRequest(uint64_t address, uint64_t size, bool write,
                                       RegisterSet::iterator& first, RegisterSet::iterator& last)
{
    const char* const kind = write ? "write" : "read";
    // The size is compared with the room left rather than added to the address, which could wrap.
    // With bounds 0x1000 and 0x1010, a request at 0x100C for 8 bytes fails because only 4 remain.
    if (address < start_address || address > end_address || size > end_address - address)
    {
        SetTLErrorInfo(GC_ERR_INVALID_ADDRESS,
                       std::string("The ") + kind + " request exceeds bounds of the register map.");
        return GC_ERR_INVALID_ADDRESS;
    }
    // Comes after the bounds test, so an empty request outside the map reports a bad address, not
    // a bad parameter. It must come before the lookup of the last byte, where size - 1 would wrap
    // for 0.
    if (size == 0)
    {
        SetTLErrorInfo(GC_ERR_INVALID_PARAMETER,
                       std::string("The ") + kind + " request of zero size required.");
        return GC_ERR_INVALID_PARAMETER;
    }
    // One-byte probes stand for the two ends of the request. The callers subtract the found
    // entry's address from the request address, so the lookup has to yield the entry that covers
    // the probed byte, not just one starting there.
    first = registers.find(Register(address, 1, NA, GAP, 0));
    last = registers.find(Register(address + size - 1, 1, NA, GAP, 0));
    if (first == registers.end() || last == registers.end())
    {
        SetTLErrorInfo(GC_ERR_INVALID_ADDRESS,
                       std::string("The ") + kind + " request contains invalid addresses.");
        return GC_ERR_INVALID_ADDRESS;
    }
    // The end test sits at the bottom so that last is checked too; with a single register first
    // equals last and the body runs once.
    for (auto it = first;; ++it)
    {
        const Register& reg = **it;
        // One entry that is not valid rejects the request, even if the registers around it could
        // be accessed.
        if (!reg.IsValid())
        {
            SetTLErrorInfo(GC_ERR_INVALID_ADDRESS,
                           std::string("The ") + kind + " request contains invalid addresses.");
            return GC_ERR_INVALID_ADDRESS;
        }
        const RegAccess access = ResolveAccess(reg);
        // NA, and a DYNAMIC that resolves to NA, matches neither side and is denied in both
        // directions.
        const bool allowed = write ? (access == WO || access == RW) : (access == RO || access == RW);
        if (!allowed)
        {
            SetTLErrorInfo(GC_ERR_ACCESS_DENIED, write ? "The write request contains unwritable register(s)."
                                                       : "The read request contains unreadable register(s).");
            return GC_ERR_ACCESS_DENIED;
        }
        if (it == last)
            break;
    }
    return GC_ERR_SUCCESS;
}

// Expects a buffer of at least size bytes. size is an input here and is not changed, not even on
// failure. If a hook fails midway, the bytes of the earlier registers are already in the buffer.
int32_t GenTLRegisterMap::ReadFromRegMap(uint64_t address, void* buffer, uint64_t& size)
{
    RegisterSet::iterator first, last;
    const int32_t status = CheckRequest(address, size, false, first, last);
    if (status != GC_ERR_SUCCESS)
        return status;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t current = address;
    uint64_t remaining = size;
    for (auto it = first;; ++it)
    {
        const Register& reg = **it;
        // Only the first register can be entered in the middle. With registers at 0x100 (4 bytes)
        // and 0x104 (8 bytes), reading 6 bytes at 0x102 takes offset 2, count 2 from the first,
        // then offset 0, count 4 from the second.
        const uint64_t offset = current - reg.address;
        const uint64_t count = std::min(reg.size - offset, remaining);
        const int32_t result = ReadRegister(offset, count, out, reg.type, reg.id);
        if (result != GC_ERR_SUCCESS)
            return result;
        out += count;
        current += count;
        remaining -= count;
        if (it == last)
            break;
    }
    return GC_ERR_SUCCESS;
}

// A register that may not be written stops the request in CheckRequest, before anything is
// changed. A failure later in the walk does not undo the registers already written.
int32_t GenTLRegisterMap::WriteToRegMap(uint64_t address, const void* buffer, uint64_t& size)
{
    RegisterSet::iterator first, last;
    const int32_t status = CheckRequest(address, size, true, first, last);
    if (status != GC_ERR_SUCCESS)
        return status;
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint64_t current = address;
    uint64_t remaining = size;
    for (auto it = first;; ++it)
    {
        const Register& reg = **it;
        const uint64_t offset = current - reg.address;
        const uint64_t count = std::min(reg.size - offset, remaining);
        // Whole means every byte of the register is replaced, so its old value is not needed: 4
        // bytes at the start of an 8-byte register are not whole.
        const bool whole = offset == 0 && count == reg.size;
        const bool readable = reg.access == RW;
        const int32_t result = WriteRegister(offset, count, in, reg.type, reg.id, whole, readable);
        if (result != GC_ERR_SUCCESS)
            return result;
        in += count;
        current += count;
        remaining -= count;
        if (it == last)
            break;
    }
    return GC_ERR_SUCCESS;
}

// Hooks deliver complete values; the requested slice is cut out here, so even a one-byte read
// calls the hook for the full register. The caller has already limited count to the end of the
// register.
int32_t GenTLRegisterMap::ReadRegister(uint64_t offset, uint64_t count, void* dest, RegType type, uint32_t id)
{
    switch (type)
    {
    case STRING:
    {
        std::string text;
        const int32_t status = ReadRegDispatch(id, text);
        if (status != GC_ERR_SUCCESS)
            return status;
        // Clearing first pads short text with NULs and keeps old buffer contents from showing
        // through: "cam" read at offset 2 for 4 bytes gives 'm' and three NULs.
        std::memset(dest, 0, count);
        // Also guards the subtraction below, which would wrap if the text ended before offset.
        if (offset < text.size())
            std::memcpy(dest, text.data() + offset, std::min<uint64_t>(text.size() - offset, count));
        return GC_ERR_SUCCESS;
    }
    case UINT64:
        return ReadNumeric<uint64_t>(id, offset, count, dest);
    case INT64:
        return ReadNumeric<int64_t>(id, offset, count, dest);
    case UINT32:
        return ReadNumeric<uint32_t>(id, offset, count, dest);
    case INT32:
        return ReadNumeric<int32_t>(id, offset, count, dest);
    default:
        return InternalAccessError();
    }
}

// Numeric registers: the port shows the value's in-memory image (host order).
template <typename T>
int32_t GenTLRegisterMap::ReadNumeric(uint32_t id, uint64_t offset, uint64_t count, void* dest)
{
    T value{};
    const int32_t status = ReadRegDispatch(id, value);
    if (status != GC_ERR_SUCCESS)
        return status;
    // On a little-endian host 0x11223344 lies in memory as 44 33 22 11, so offset 2 with count 2
    // yields 22 11.
    std::memcpy(dest, reinterpret_cast<const uint8_t*>(&value) + offset, count);
    return GC_ERR_SUCCESS;
}

// Whole writes take the source as the value; partial writes read-modify-write.
template <typename T>
int32_t GenTLRegisterMap::WriteNumeric(uint32_t id, uint64_t offset, uint64_t count, const void* source,
                                       bool whole, bool readable)
{
    T value{};
    // The current value is fetched first, because the hook takes a full value and the bytes
    // outside the request must survive. A failed read ends the write before the register is
    // touched.
    if (!whole)
    {
        if (!readable)
        {
            SetTLErrorInfo(GC_ERR_ACCESS_DENIED, "The partial write request not possible on unreadable  "
                                                 "numeric register (read-modify-write needed).");
            return GC_ERR_ACCESS_DENIED;
        }
        const int32_t status = ReadRegDispatch(id, value);
        if (status != GC_ERR_SUCCESS)
            return status;
    }
    // Replaces only the requested bytes: on a little-endian host, writing FF at offset 0 over
    // 0x11223344 sends 0x112233FF to the hook.
    std::memcpy(reinterpret_cast<uint8_t*>(&value) + offset, source, count);
    return WriteRegDispatch(id, value);
}

// count is at least 1, since CheckRequest refuses empty requests and the walk ends at the last
// register; the string case relies on this when it looks at the last byte.
int32_t GenTLRegisterMap::WriteRegister(uint64_t offset, uint64_t count, const void* source, RegType type,
                                        uint32_t id, bool whole, bool readable)
{
    switch (type)
    {
    case STRING:
    {
        const auto* bytes = static_cast<const char*>(source);
        // The string copies made here can run out of memory; that is turned into an error code
        // instead of an exception passing to the caller.
        try
        {
            // All count bytes go to the hook, including NULs, so the string is as long as the
            // register even when its text is shorter.
            if (whole)
                return WriteRegDispatch(id, std::string(bytes, count));
            // A write from the start that ends in NUL carries a complete string, so no old text is
            // needed and a register that cannot be read accepts it too. The final NUL bounds the
            // copy, which stops at the first one.
            if (offset == 0 && bytes[count - 1] == '\0')
                return WriteRegDispatch(id, std::string(bytes));
            if (!readable)
            {
                SetTLErrorInfo(GC_ERR_ACCESS_DENIED, "The partial write request not possible on unreadable  "
                                                     "string register (read-modify-write needed).");
                return GC_ERR_ACCESS_DENIED;
            }
            std::string text;
            const int32_t status = ReadRegDispatch(id, text);
            if (status != GC_ERR_SUCCESS)
                return status;
            // The stored text may be shorter than the place written to. For "abc" with 2 bytes at
            // offset 4 it grows to 6, leaving a NUL at index 3; without this the copy would run
            // past the string.
            if (text.size() < offset + count)
                text.resize(offset + count, '\0');
            std::memcpy(&text[offset], bytes, count);
            return WriteRegDispatch(id, text);
        }
        catch (const std::bad_alloc&)
        {
            SetTLErrorInfo(GC_ERR_OUT_OF_MEMORY, "Failed to allocated space for the string register data");
            return GC_ERR_OUT_OF_MEMORY;
        }
    }
    case UINT64:
        return WriteNumeric<uint64_t>(id, offset, count, source, whole, readable);
    case INT64:
        return WriteNumeric<int64_t>(id, offset, count, source, whole, readable);
    case UINT32:
        return WriteNumeric<uint32_t>(id, offset, count, source, whole, readable);
    case INT32:
        return WriteNumeric<int32_t>(id, offset, count, source, whole, readable);
    default:
        return InternalAccessError();
    }
}

} // namespace GenTLCore
