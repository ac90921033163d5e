// TLModule: what every module of the consumer's tree shares (handle, parent handle, identifier,
// open flag, node map, error and module events). TLParent<T> adds the child list kept by ID.
#pragma once

#include "ITLWrapper.h"
#include "TLNodemap.h"

#include <Log/CLog.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kelva
{

// The node maps a dispose retired: kept allocated, refusing every call, until the dispose's end.
using RetiredNodeMaps = std::vector<std::unique_ptr<TLNodemap>>;

class TLModule
{
public:
    TLModule(ITLWrapper& wrapper, void* parentHandle, std::string id);
    virtual ~TLModule();
    TLModule(const TLModule&) = delete;
    TLModule& operator=(const TLModule&) = delete;

    void Open();
    void Close();
    bool IsOpen() const { return m_open; }
    std::string GetID() const { return m_id; }
    void* GetHandle() const { return m_handle; }
    void* GetParentHandle() const { return m_parentHandle; }
    // The module's own node map, built on first use after Open.
    GenApi::INodeMap* GetNodeMap();
    // The owner's dispose: every later call into the module's node maps fails with text, and
    // calls in progress on other threads are waited for. The maps move to retired, which the
    // dispose frees as its last step: a caller may still hold one while the module closes.
    virtual void RetireNodeMaps(const char* text, RetiredNodeMaps& retired);

    void EnableErrorEvent();
    void DisableErrorEvent();
    void EnableModuleEvent();
    void DisableModuleEvent();
    void WaitForErrorEvent(uint64_t timeoutMs, std::vector<uint8_t>& bytes, uint64_t& eventId);
    void WaitForModuleEvent(uint64_t timeoutMs, std::vector<uint8_t>& bytes, uint64_t& eventId);

protected:
    virtual void DoOpen() = 0;
    virtual void DoClose() = 0;

    GENICAM_NAMESPACE::Logger_t m_logger;
    ITLWrapper& m_wrapper;
    void* m_handle = nullptr;
    void* m_parentHandle;
    std::unique_ptr<TLNodemap> m_nodemap;
    std::string m_id;
    std::atomic<bool> m_open{false};
    void* m_errorEvent = nullptr;
    void* m_moduleEvent = nullptr;
    size_t m_errorEventSize = 0;
    size_t m_moduleEventSize = 0;

private:
    // A device disposed on its event thread (a dispose deferred from a callback) may still be
    // closing while another thread opens it again: an open and a close never overlap.
    std::mutex m_openCloseMutex;

    void WaitForEvent(void* event, size_t size, uint64_t timeoutMs, std::vector<uint8_t>& bytes, uint64_t& eventId);
};

template <typename T> class TLParent : public TLModule
{
public:
    using TLModule::TLModule;

    // Refreshes the producer's list, then rebuilds the child list by ID, keeping existing children.
    // Children the producer no longer lists are closed (if open) before they are dropped.
    void UpdateChildren(uint64_t timeoutMs)
    {
        DoUpdateChildren(timeoutMs);
        const uint32_t count = GetNumChildren();
        std::vector<std::shared_ptr<T>> children;
        children.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            const std::string id = GetChildID(i);
            std::shared_ptr<T> child = Find(id);
            children.push_back(child ? child : CreateChild(id));
        }
        for (const std::shared_ptr<T>& old : m_children)
        {
            bool kept = false;
            for (const std::shared_ptr<T>& child : children)
                kept = kept || child == old;
            if (!kept && old && old->IsOpen())
            {
                try
                {
                    old->Close();
                }
                catch (const std::exception&)
                {
                    // The producer dropped it already; its handle is gone either way.
                }
            }
        }
        m_children.swap(children);
    }

    std::shared_ptr<T> GetChildByID(const std::string& id) const
    {
        std::shared_ptr<T> child = Find(id);
        if (child)
            GENICAM_NAMESPACE::CLog::Log(m_logger, GENICAM_NAMESPACE::LogPriorityDebug, "Requested %s.", id.c_str());
        return child;
    }

    const std::vector<std::shared_ptr<T>>& GetChildren() const { return m_children; }

protected:
    virtual void DoUpdateChildren(uint64_t timeoutMs) = 0;
    virtual uint32_t GetNumChildren() const = 0;
    virtual std::string GetChildID(uint32_t index) const = 0;
    virtual std::shared_ptr<T> CreateChild(const std::string& id) const = 0;

    std::vector<std::shared_ptr<T>> m_children;

private:
    std::shared_ptr<T> Find(const std::string& id) const
    {
        for (const std::shared_ptr<T>& child : m_children)
            if (child && child->GetID() == id)
                return child;
        return nullptr;
    }
};

} // namespace Kelva
