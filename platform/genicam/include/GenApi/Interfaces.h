// The node interfaces. A node is one object that offers INode and the typed interfaces of its
// kind; callers move between them with dynamic_cast (all derive virtually from IBase).
#ifndef KELVA_GENAPI_INTERFACES_H
#define KELVA_GENAPI_INTERFACES_H

#include <GenApi/Types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace GENAPI_NAMESPACE
{

class INodeMap;
class CNodeCallback;
class IEnumEntry;

class KELVA_GENICAM_API IBase
{
public:
    virtual EAccessMode GetAccessMode() const = 0;
    virtual ~IBase();
};

class KELVA_GENICAM_API INode : virtual public IBase
{
public:
    virtual gcstring GetName(bool FullQualified = false) const = 0;
    virtual ENameSpace GetNameSpace() const = 0;
    virtual EVisibility GetVisibility() const = 0;
    virtual void InvalidateNode() = 0;
    virtual bool IsCachable() const = 0;
    virtual EYesNo IsAccessModeCacheable() const = 0;
    virtual ECachingMode GetCachingMode() const = 0;
    virtual int64_t GetPollingTime() const = 0;
    virtual gcstring GetToolTip() const = 0;
    virtual gcstring GetDescription() const = 0;
    virtual gcstring GetDisplayName() const = 0;
    virtual gcstring GetDeviceName() const = 0;
    virtual void GetChildren(NodeList_t& Children, ELinkType LinkType = ctReadingChildren) const = 0;
    virtual void GetParents(NodeList_t& Parents) const = 0;
    virtual CallbackHandleType RegisterCallback(CNodeCallback* pCallback) = 0;
    virtual bool DeregisterCallback(CallbackHandleType hCallback) = 0;
    virtual INodeMap* GetNodeMap() const = 0;
    virtual gcstring GetEventID() const = 0;
    virtual bool IsStreamable() const = 0;
    virtual void GetPropertyNames(gcstring_vector& PropertyNames) const = 0;
    virtual bool GetProperty(const gcstring& PropertyName, gcstring& ValueStr, gcstring& AttributeStr) = 0;
    virtual void ImposeAccessMode(EAccessMode ImposedAccessMode) = 0;
    virtual void ImposeVisibility(EVisibility ImposedVisibility) = 0;
    virtual INode* GetAlias() const = 0;
    virtual INode* GetCastAlias() const = 0;
    virtual gcstring GetDocuURL() const = 0;
    virtual bool IsDeprecated() const = 0;
    virtual EInterfaceType GetPrincipalInterfaceType() const = 0;
    virtual bool IsFeature() const = 0;
};

class KELVA_GENICAM_API IValue : virtual public IBase
{
public:
    virtual INode* GetNode() = 0;
    virtual gcstring ToString(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual void FromString(const gcstring& ValueStr, bool Verify = true) = 0;
    virtual bool IsValueCacheValid() const = 0;
};

class KELVA_GENICAM_API ISelector : virtual public IBase
{
public:
    virtual bool IsSelector() const = 0;
    virtual void GetSelectedFeatures(FeatureList_t& Features) const = 0;
    virtual void GetSelectingFeatures(FeatureList_t& Features) const = 0;
};

class KELVA_GENICAM_API ICategory : virtual public IValue
{
public:
    virtual void GetFeatures(FeatureList_t& Features) const = 0;
};

class KELVA_GENICAM_API IInteger : virtual public IValue
{
public:
    virtual void SetValue(int64_t Value, bool Verify = true) = 0;
    virtual int64_t GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual int64_t GetMin() = 0;
    virtual int64_t GetMax() = 0;
    virtual EIncMode GetIncMode() = 0;
    virtual int64_t GetInc() = 0;
    virtual int64_autovector_t GetListOfValidValues(bool Bounded = true) = 0;
    virtual ERepresentation GetRepresentation() = 0;
    virtual gcstring GetUnit() const = 0;
    virtual void ImposeMin(int64_t Value) = 0;
    virtual void ImposeMax(int64_t Value) = 0;

    IInteger& operator=(int64_t Value)
    {
        SetValue(Value);
        return *this;
    }
    int64_t operator()() { return GetValue(); }
    int64_t operator*() { return GetValue(); }
};

class KELVA_GENICAM_API IFloat : virtual public IValue
{
public:
    virtual void SetValue(double Value, bool Verify = true) = 0;
    virtual double GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual double GetMin() = 0;
    virtual double GetMax() = 0;
    virtual bool HasInc() = 0;
    virtual EIncMode GetIncMode() = 0;
    virtual double GetInc() = 0;
    virtual double_autovector_t GetListOfValidValues(bool Bounded = true) = 0;
    virtual ERepresentation GetRepresentation() = 0;
    virtual gcstring GetUnit() const = 0;
    virtual EDisplayNotation GetDisplayNotation() const = 0;
    virtual int64_t GetDisplayPrecision() const = 0;
    virtual void ImposeMin(double Value) = 0;
    virtual void ImposeMax(double Value) = 0;

    IFloat& operator=(double Value)
    {
        SetValue(Value);
        return *this;
    }
    double operator()() { return GetValue(); }
    double operator*() { return GetValue(); }
};

class KELVA_GENICAM_API IBoolean : virtual public IValue
{
public:
    virtual void SetValue(bool Value, bool Verify = true) = 0;
    virtual bool GetValue(bool Verify = false, bool IgnoreCache = false) const = 0;

    IBoolean& operator=(bool Value)
    {
        SetValue(Value);
        return *this;
    }
    bool operator()() const { return GetValue(); }
};

class KELVA_GENICAM_API ICommand : virtual public IValue
{
public:
    virtual void Execute(bool Verify = true) = 0;
    virtual bool IsDone(bool Verify = true) = 0;
    void operator()() { Execute(); }
};

class KELVA_GENICAM_API IString : virtual public IValue
{
public:
    virtual void SetValue(const gcstring& Value, bool Verify = true) = 0;
    virtual gcstring GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual int64_t GetMaxLength(bool Verify = false) = 0;

    IString& operator=(const gcstring& Value)
    {
        SetValue(Value);
        return *this;
    }
    gcstring operator()() { return GetValue(); }
};

class KELVA_GENICAM_API IRegister : virtual public IValue
{
public:
    virtual void Set(const uint8_t* pBuffer, int64_t Length, bool Verify = true) = 0;
    virtual void Get(uint8_t* pBuffer, int64_t Length, bool Verify = false, bool IgnoreCache = false) = 0;
    virtual int64_t GetLength(bool Verify = false) = 0;
    virtual int64_t GetAddress(bool Verify = false) = 0;
};

class KELVA_GENICAM_API IEnumeration : virtual public IValue
{
public:
    virtual void GetSymbolics(StringList_t& Symbolics) = 0;
    virtual void GetEntries(NodeList_t& Entries) = 0;
    virtual void SetIntValue(int64_t Value, bool Verify = true) = 0;
    virtual int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual IEnumEntry* GetEntryByName(const gcstring& Symbolic) = 0;
    virtual IEnumEntry* GetEntry(const int64_t IntValue) = 0;
    virtual IEnumEntry* GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) = 0;

    IEnumeration& operator=(const gcstring& Symbolic)
    {
        FromString(Symbolic);
        return *this;
    }
};

class KELVA_GENICAM_API IEnumEntry : virtual public IValue
{
public:
    virtual int64_t GetValue() = 0;
    virtual gcstring GetSymbolic() const = 0;
    virtual double GetNumericValue() = 0;
    virtual bool IsSelfClearing() = 0;
};

class KELVA_GENICAM_API IPort : virtual public IBase
{
public:
    virtual void Read(void* pBuffer, int64_t Address, int64_t Length) = 0;
    virtual void Write(const void* pBuffer, int64_t Address, int64_t Length) = 0;
};

class KELVA_GENICAM_API IPortStacked : virtual public IPort
{
public:
    using IPort::Read;
    using IPort::Write;
    virtual void Read(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t numEntries) = 0;
    virtual void Write(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t numEntries) = 0;
};

// What a port implementation learns from the port node it is connected to.
class KELVA_GENICAM_API IPortConstruct : virtual public IPort
{
public:
    virtual void SetPortImpl(IPort* pPort) = 0;
    virtual EYesNo GetSwapEndianess() = 0;
};

class KELVA_GENICAM_API IPortStackedConstruct : virtual public IPortStacked
{
public:
    virtual void SetPortImpl(IPort* pPort) = 0;
    virtual EYesNo GetSwapEndianess() = 0;
};

class KELVA_GENICAM_API IPortWriteList
{
public:
    virtual void Write(const void* pBuffer, int64_t Address, int64_t Length) = 0;
    virtual void Replay(IPort* pPort) = 0;
    virtual void SetCookie(const int64_t Value) = 0;
    virtual int64_t GetCookie() = 0;
    virtual ~IPortWriteList();
};

class KELVA_GENICAM_API IPortReplay : virtual public IBase
{
public:
    virtual void Replay(IPortWriteList* pPortRecorder, bool Invalidate = true) = 0;
};

class KELVA_GENICAM_API IPortRecorder : virtual public IPortReplay
{
public:
    virtual void StartRecording(IPortWriteList* pPortRecorder) = 0;
    virtual void StopRecording() = 0;
};

class KELVA_GENICAM_API IChunkPort : virtual public IPort
{
public:
    virtual gcstring GetChunkID() const = 0;
    virtual int64_t CacheChunkData() const = 0;
};

// Faces of reference nodes that forward to a node chosen at run time.
class KELVA_GENICAM_API IReference
{
public:
    virtual void SetReference(IBase* pBase) = 0;
    virtual ~IReference();
};

class KELVA_GENICAM_API IEnumReference
{
public:
    virtual void SetEnumReference(int Index, gcstring Name) = 0;
    virtual void SetNumEnums(int NumEnums) = 0;
    virtual ~IEnumReference();
};

// The node map's recursive lock; a callback may call back into the map on the same thread.
// It also counts the threads inside the map (holding the lock, waiting for it, or firing the
// callbacks of a change), so that the map's owner can end it: Retire refuses every later call
// with the owner's text and waits for the calls in progress, each to the end of the outermost
// node call of its thread. A call in progress may take the lock again (a command's write, then
// its done check); a node call a callback begins is a new call.
class KELVA_GENICAM_API CLock
{
public:
    CLock();
    ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    bool TryLock();
    void Lock();
    void Unlock();
    // A call inside the map that does not hold the lock all along (a change firing callbacks).
    void Enter();
    void Leave();
    // From a thread that is inside no call of this map: every later Lock or Enter throws a
    // DisposedException with the text; returns once no other thread is inside.
    void Retire(const char* text);

private:
    void Refuse();
    bool EnterCounted();

    std::recursive_mutex m_mutex;
    std::atomic<int> m_inside{0};
    std::atomic<bool> m_retiring{false};
    std::atomic<bool> m_retired{false};
    std::string m_retiredText;
};

// A call into node maps on this thread (node map calls count themselves): an action passed to
// RunAfterNodeCalls meanwhile runs when the outermost such call on the thread has returned.
// The faces above the node maps (camera API steps that walk a map, the C and Python node
// functions) hold one around everything that touches a map after a node call.
class KELVA_GENICAM_API NodeCallScope
{
public:
    NodeCallScope();
    ~NodeCallScope();
    NodeCallScope(const NodeCallScope&) = delete;
    NodeCallScope& operator=(const NodeCallScope&) = delete;
};

// Runs action now, or, on a thread inside a node call (a node callback), once the outermost
// node call of the thread returned. True when it was deferred.
KELVA_GENICAM_API bool RunAfterNodeCalls(std::function<void()> action);
// Whether this thread is inside a node call.
KELVA_GENICAM_API bool InNodeCall();
// Whether actions passed to RunAfterNodeCalls on this thread wait for its node calls to return.
KELVA_GENICAM_API bool ActionsAfterNodeCalls();

class AutoLock
{
public:
    explicit AutoLock(CLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~AutoLock() { m_lock.Unlock(); }
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    CLock& m_lock;
};

class KELVA_GENICAM_API INodeMap
{
public:
    virtual void GetNodes(NodeList_t& Nodes) const = 0;
    virtual INode* GetNode(const gcstring& Name) const = 0;
    virtual void InvalidateNodes() const = 0;
    virtual bool Connect(IPort* pPort, const gcstring& PortName) const = 0;
    virtual bool Connect(IPort* pPort) const = 0;
    virtual bool Connect(IPortStacked* pPort, const gcstring& PortName) = 0;
    virtual bool Connect(IPortStacked* pPort) = 0;
    virtual gcstring GetDeviceName() = 0;
    virtual void Poll(int64_t ElapsedTime) = 0;
    virtual CLock& GetLock() const = 0;
    virtual uint64_t GetNumNodes() const = 0;
    // Parses every formula again; false and the faults in pErrorList when one does not parse.
    virtual bool ParseSwissKnifes(gcstring_vector* pErrorList = nullptr) const = 0;

protected:
    virtual ~INodeMap();
};

class KELVA_GENICAM_API IDeviceInfo
{
public:
    virtual gcstring GetModelName() = 0;
    virtual gcstring GetVendorName() = 0;
    virtual gcstring GetToolTip() = 0;
    virtual gcstring GetStandardNameSpace() = 0;
    virtual void GetGenApiVersion(GENICAM_NAMESPACE::Version_t& Version, uint16_t& Build) = 0;
    virtual void GetSchemaVersion(GENICAM_NAMESPACE::Version_t& Version) = 0;
    virtual void GetDeviceVersion(GENICAM_NAMESPACE::Version_t& Version) = 0;
    virtual gcstring GetProductGuid() = 0;
    virtual gcstring GetVersionGuid() = 0;

protected:
    virtual ~IDeviceInfo();
};

class KELVA_GENICAM_API IDestroy
{
public:
    virtual void Destroy() = 0;

protected:
    virtual ~IDestroy();
};

inline IDestroy* CastToIDestroy(INodeMap* pNodeMap)
{
    return dynamic_cast<IDestroy*>(pNodeMap);
}

// Access predicates on any node face; null-safe.
inline bool IsReadable(const IBase* p)
{
    return p && IsReadable(p->GetAccessMode());
}
inline bool IsWritable(const IBase* p)
{
    return p && IsWritable(p->GetAccessMode());
}
inline bool IsImplemented(const IBase* p)
{
    return p && IsImplemented(p->GetAccessMode());
}
inline bool IsAvailable(const IBase* p)
{
    return p && IsAvailable(p->GetAccessMode());
}

} // namespace GENAPI_NAMESPACE

#endif
