// Bases of port implementations supplied by clients. Read, Write and GetAccessMode are left to
// the derived class.
#ifndef KELVA_GENAPI_PORTIMPL_H
#define KELVA_GENAPI_PORTIMPL_H

#include <GenApi/Interfaces.h>

namespace GENAPI_NAMESPACE
{

class KELVA_GENICAM_API CPortImpl : public virtual IPortConstruct, public virtual IPortReplay
{
public:
    CPortImpl() : m_pPort(nullptr) {}
    ~CPortImpl() override;

    void SetPortImpl(IPort* pPort) override { m_pPort = pPort; }
    EYesNo GetSwapEndianess() override { return No; }
    void Replay(IPortWriteList* pPortRecorder, bool Invalidate = true) override;
    // Invalidates the port node this implementation is connected to, and all that hangs on it.
    virtual void InvalidateNode();

protected:
    IPort* m_pPort;
};

class KELVA_GENICAM_API CPortStackedImpl : public virtual IPortStackedConstruct, public virtual IPortReplay
{
public:
    CPortStackedImpl() : m_pPort(nullptr) {}
    ~CPortStackedImpl() override;

    using IPortStacked::Read;
    using IPortStacked::Write;
    void SetPortImpl(IPort* pPort) override { m_pPort = pPort; }
    EYesNo GetSwapEndianess() override { return No; }
    // Default stacked forms: one plain access per entry.
    void Read(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t numEntries) override;
    void Write(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t numEntries) override;
    void Replay(IPortWriteList* pPortRecorder, bool Invalidate = true) override;
    virtual void InvalidateNode();

protected:
    IPort* m_pPort;
};

} // namespace GENAPI_NAMESPACE

#endif
