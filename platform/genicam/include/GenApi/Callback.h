// Node callbacks. A node owns a registered callback and destroys it through Destroy() when it
// is deregistered or the node map goes away.
#ifndef KELVA_GENAPI_CALLBACK_H
#define KELVA_GENAPI_CALLBACK_H

#include <GenApi/Interfaces.h>

namespace GENAPI_NAMESPACE
{

class KELVA_GENICAM_API CNodeCallback
{
public:
    CNodeCallback(INode* pNode, ECallbackType CallbackType) : m_pNode(pNode), m_CallbackType(CallbackType) {}
    virtual ~CNodeCallback();
    virtual void operator()(ECallbackType CallbackType) const = 0;
    virtual void Destroy() = 0;
    INode* GetNode() { return m_pNode; }

protected:
    INode* m_pNode;
    ECallbackType m_CallbackType;
};

namespace detail
{
// An empty std::function or a null function pointer is not called; other callables always are.
template <class F> auto CallbackIsSet(const F& f, int) -> decltype(static_cast<bool>(f))
{
    return static_cast<bool>(f);
}
template <class F> bool CallbackIsSet(const F&, long)
{
    return true;
}
} // namespace detail

// Calls a function object with the node, for the one callback type it was made for.
template <class Function> class Function_NodeCallback : public CNodeCallback
{
public:
    Function_NodeCallback(INode* pNode, const Function& function, ECallbackType CallbackType)
        : CNodeCallback(pNode, CallbackType), m_function(function)
    {
    }
    void operator()(ECallbackType CallbackType) const override
    {
        if (CallbackType == m_CallbackType && detail::CallbackIsSet(m_function, 0))
            m_function(m_pNode);
    }
    void Destroy() override { delete this; }

private:
    Function m_function;
};

// Calls a member function of a client object.
template <class Client, class Member> class Member_NodeCallback : public CNodeCallback
{
public:
    Member_NodeCallback(INode* pNode, Client& client, Member member, ECallbackType CallbackType)
        : CNodeCallback(pNode, CallbackType), m_client(client), m_member(member)
    {
    }
    void operator()(ECallbackType CallbackType) const override
    {
        if (m_member && CallbackType == m_CallbackType)
            (m_client.*m_member)(m_pNode);
    }
    void Destroy() override { delete this; }

private:
    Client& m_client;
    Member m_member;
};

template <class Function>
CallbackHandleType Register(INode* pNode, Function f, ECallbackType CallbackType = cbPostInsideLock)
{
    if (!pNode)
        throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
    return pNode->RegisterCallback(new Function_NodeCallback<Function>(pNode, f, CallbackType));
}

template <class Client, class Member>
CallbackHandleType Register(INode* pNode, Client& client, Member member,
                            ECallbackType CallbackType = cbPostInsideLock)
{
    if (!pNode)
        throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
    return pNode->RegisterCallback(
        new Member_NodeCallback<Client, Member>(pNode, client, member, CallbackType));
}

// Removes the callback from its node and destroys it.
KELVA_GENICAM_API void Deregister(CallbackHandleType hCallback);

} // namespace GENAPI_NAMESPACE

#endif
