// CPointer<T>: a node face found by dynamic_cast; empty for a null node or a node of another
// kind. Using an empty pointer raises LogicalErrorException "NULL pointer dereferenced".
#ifndef KELVA_GENAPI_POINTER_H
#define KELVA_GENAPI_POINTER_H

#include <GenApi/Interfaces.h>

namespace GENAPI_NAMESPACE
{

// Wraps a raw node pointer as one chosen interface T, with the dynamic_cast done once, at
// construction or assignment. Access through the conversion to T*, the dereference, call and arrow
// operators checks for null and throws, while IsValid, the bool conversion, the comparisons and
// get() never throw. Nothing is owned, so the node must outlive the pointer.
template <class T, class B = IBase> class CPointer
{
public:
    CPointer() : m_ptr(nullptr) {}
    CPointer(B* pB) : m_ptr(dynamic_cast<T*>(pB)) {}
    // Reads the source through its throwing conversion, so an empty source raises here; a
    // same-type copy uses the implicit copy constructor and stays empty.
    template <class OtherT, class OtherB>
    CPointer(const CPointer<OtherT, OtherB>& other) : m_ptr(dynamic_cast<T*>(static_cast<OtherT*>(other)))
    {
    }

    CPointer& operator=(B* pB)
    {
        // A failed cast empties the pointer instead of keeping the earlier node.
        m_ptr = dynamic_cast<T*>(pB);
        return *this;
    }

    operator T*() const
    {
        if (!m_ptr)
            throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
        return m_ptr;
    }
    T& operator*() const
    {
        if (!m_ptr)
            throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
        return *m_ptr;
    }
    T& operator()() const { return **this; }
    T* operator->() const
    {
        if (!m_ptr)
            throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
        return m_ptr;
    }
    bool IsValid() const { return m_ptr != nullptr; }
    // An exact match for a condition, so "if (ptr)" picks this over the throwing conversion to T*.
    operator bool() const { return m_ptr != nullptr; }
    bool operator==(std::nullptr_t) const { return m_ptr == nullptr; }
    bool operator!=(std::nullptr_t) const { return m_ptr != nullptr; }
    bool operator==(const T* p) const { return m_ptr == p; }
    bool operator!=(const T* p) const { return m_ptr != p; }
    T* get() const { return m_ptr; }

private:
    T* m_ptr;
};

typedef CPointer<IBase> CBasePtr;
typedef CPointer<INode> CNodePtr;
typedef CPointer<IValue> CValuePtr;
typedef CPointer<ICategory> CCategoryPtr;
typedef CPointer<IBoolean> CBooleanPtr;
typedef CPointer<IInteger> CIntegerPtr;
typedef CPointer<IString> CStringPtr;
typedef CPointer<IRegister> CRegisterPtr;
typedef CPointer<IEnumeration> CEnumerationPtr;
typedef CPointer<IEnumEntry> CEnumEntryPtr;
typedef CPointer<IPort> CPortPtr;
typedef CPointer<IChunkPort> CChunkPortPtr;
typedef CPointer<ICommand> CCommandPtr;
typedef CPointer<IFloat> CFloatPtr;
typedef CPointer<ISelector> CSelectorPtr;
// INodeMap does not derive from IBase, so B must be named here.
typedef CPointer<INodeMap, INodeMap> CNodeMapPtr;

} // namespace GENAPI_NAMESPACE

#endif
