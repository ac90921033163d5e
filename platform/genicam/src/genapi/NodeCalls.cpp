// The node calls of a thread (the deferral of what a node callback asks for that would end the
// map it runs in) and the map lock that its owner can retire.
#include <GCBase/GCException.h>
#include <GenApi/Interfaces.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace GENAPI_NAMESPACE
{
namespace
{

struct ThreadCalls
{
    int depth = 0;
    bool running = false;
    std::vector<std::function<void()>> deferred;
    // The maps this thread's outermost call entered: each counts the thread inside until that
    // call returns, so that a retire waits for the whole call, not only for its present hold
    // (a call takes its map's lock more than once, e.g. a command's write and its done check).
    std::vector<std::atomic<int>*> held;
};

thread_local ThreadCalls t_calls;

void EnterCall()
{
    ++t_calls.depth;
}

// The outermost call's end runs what was deferred. While it runs, the thread is inside no node
// call (a dispose that runs now runs at once), and what it defers in turn is taken by this loop.
void LeaveCall()
{
    ThreadCalls& calls = t_calls;
    if (--calls.depth > 0)
        return;
    // Out of every map first: a deferred dispose may retire one of them and waits for that.
    for (std::atomic<int>* inside : calls.held)
        inside->fetch_sub(1, std::memory_order_acq_rel);
    calls.held.clear();
    if (calls.running || calls.deferred.empty())
        return;
    calls.running = true;
    while (!calls.deferred.empty())
    {
        std::vector<std::function<void()>> due;
        due.swap(calls.deferred);
        for (std::function<void()>& action : due)
        {
            try
            {
                action();
            }
            catch (...)
            {
                // A dispose reports nothing; nobody is left to catch it here.
            }
        }
    }
    calls.running = false;
}

} // namespace

NodeCallScope::NodeCallScope()
{
    EnterCall();
}

NodeCallScope::~NodeCallScope()
{
    LeaveCall();
}

bool RunAfterNodeCalls(std::function<void()> action)
{
    if (t_calls.depth == 0)
    {
        action();
        return false;
    }
    t_calls.deferred.push_back(std::move(action));
    return true;
}

bool InNodeCall()
{
    return t_calls.depth > 0;
}

CLock::CLock() = default;
CLock::~CLock() = default;

// Called counted in: the text is copied before the count goes down, after which the map may be gone.
void CLock::Refuse()
{
    const std::string text = m_retiredText;
    Leave();
    throw GENICAM_NAMESPACE::DisposedException(text.c_str(), __FILE__, __LINE__, "AccessException");
}

// Counted in before the wait for the mutex: a retire waits for a thread that waits here too,
// which then leaves with the retire's text.
void CLock::Lock()
{
    Enter();
    m_mutex.lock();
    if (m_retired.load(std::memory_order_acquire))
    {
        m_mutex.unlock();
        Refuse();
    }
}

bool CLock::TryLock()
{
    Enter();
    if (!m_mutex.try_lock())
    {
        Leave();
        return false;
    }
    if (m_retired.load(std::memory_order_acquire))
    {
        m_mutex.unlock();
        Refuse();
    }
    return true;
}

// The count is the last thing touched: once it is down, a retire may free the map.
void CLock::Unlock()
{
    m_mutex.unlock();
    Leave();
}

void CLock::Enter()
{
    m_inside.fetch_add(1, std::memory_order_acq_rel);
    EnterCall();
    if (m_retired.load(std::memory_order_acquire))
        Refuse();
    std::vector<std::atomic<int>*>& held = t_calls.held;
    if (std::find(held.begin(), held.end(), &m_inside) == held.end())
    {
        m_inside.fetch_add(1, std::memory_order_acq_rel);
        held.push_back(&m_inside);
    }
}

void CLock::Leave()
{
    m_inside.fetch_sub(1, std::memory_order_acq_rel);
    LeaveCall();
}

void CLock::Retire(const char* text)
{
    // Not under the mutex: a call in progress may hold it until it sees the retire.
    bool first = false;
    if (m_retiring.compare_exchange_strong(first, true))
    {
        m_retiredText = text ? text : "";
        m_retired.store(true, std::memory_order_release);
    }
    // Calls in progress finish (a port read, a callback); none may start any more.
    while (m_inside.load(std::memory_order_acquire) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace GENAPI_NAMESPACE
