// A recorded list of port writes (IPortWriteList): filled by a port node while it records,
// replayed onto a port later, in the recorded order.
#ifndef KELVA_GENAPI_PORTWRITELIST_H
#define KELVA_GENAPI_PORTWRITELIST_H

#include <GenApi/Interfaces.h>

#include <vector>

namespace GENAPI_NAMESPACE
{

class KELVA_GENICAM_API CPortWriteList : public IPortWriteList
{
public:
    CPortWriteList();
    ~CPortWriteList() override;

    // Records a copy of the bytes.
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override;
    // Writes every recorded entry to the port, in order; the first failing write ends the
    // replay with its exception.
    void Replay(IPort* pPort) override;
    void SetCookie(const int64_t Value) override;
    int64_t GetCookie() override;

    size_t GetNumEntries() const;
    void GetEntry(size_t Index, int64_t& Address, std::vector<uint8_t>& Data) const;
    void Clear();

private:
    struct Entry
    {
        int64_t address;
        std::vector<uint8_t> data;
    };
    std::vector<Entry> m_entries;
    int64_t m_cookie;
};

} // namespace GENAPI_NAMESPACE

#endif
