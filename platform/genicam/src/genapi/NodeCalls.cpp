// The node calls of a thread (the deferral of what a node callback asks for that would end the
// map it runs in) and the map lock that its owner can retire.
#include "CallbackLevel.h"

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
    // The maps entered by the node call going on at each callback level (0: the outermost call;
    // each node callback the thread runs is one level deeper, and each node call it makes is a
    // new call once the one before returned to the callback's depth). A map entered again by
    // the same call is that call going on, which a retire lets finish; a first entry is a new
    // call, which a retire refuses.
    int level = 0;
    int levelDepth = 0; // the depth the current callback level began at
    std::vector<std::pair<std::atomic<int>*, int>> entered;
};

thread_local ThreadCalls t_calls;

void ForgetLevel(ThreadCalls& calls)
{
    const int level = calls.level;
    calls.entered.erase(std::remove_if(calls.entered.begin(), calls.entered.end(),
                                       [level](const std::pair<std::atomic<int>*, int>& e)
                                       { return e.second == level; }),
                        calls.entered.end());
}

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
    {
        // A node call of a callback returned: the callback's next one is a new call.
        if (calls.level > 0 && calls.depth == calls.levelDepth)
            ForgetLevel(calls);
        return;
    }
    // Out of every map first: a deferred dispose may retire one of them and waits for that.
    for (std::atomic<int>* inside : calls.held)
        inside->fetch_sub(1, std::memory_order_acq_rel);
    calls.held.clear();
    calls.entered.clear();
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

CallbackLevel::CallbackLevel() : m_outerDepth(t_calls.levelDepth)
{
    ThreadCalls& calls = t_calls;
    ++calls.level;
    calls.levelDepth = calls.depth;
}

CallbackLevel::~CallbackLevel()
{
    ThreadCalls& calls = t_calls;
    ForgetLevel(calls);
    --calls.level;
    calls.levelDepth = m_outerDepth;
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

bool ActionsAfterNodeCalls()
{
    return !t_calls.deferred.empty();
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
// which then leaves with the retire's text, unless its call was already going on.
void CLock::Lock()
{
    const bool goingOn = EnterCounted();
    m_mutex.lock();
    if (!goingOn && m_retired.load())
    {
        m_mutex.unlock();
        Refuse();
    }
}

bool CLock::TryLock()
{
    const bool goingOn = EnterCounted();
    if (!m_mutex.try_lock())
    {
        Leave();
        return false;
    }
    if (!goingOn && m_retired.load())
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
    EnterCounted();
}

// Counted in first, then the retire's mark read: a retire marks first, then reads the count
// (both sequentially consistent), so one of the two always sees the other. Answers whether
// this entry continues a call of this thread that had entered the map at this callback level.
bool CLock::EnterCounted()
{
    m_inside.fetch_add(1);
    EnterCall();
    ThreadCalls& calls = t_calls;
    const std::pair<std::atomic<int>*, int> entry(&m_inside, calls.level);
    if (std::find(calls.entered.begin(), calls.entered.end(), entry) != calls.entered.end())
        return true;
    if (m_retired.load())
        Refuse();
    calls.entered.push_back(entry);
    if (std::find(calls.held.begin(), calls.held.end(), &m_inside) == calls.held.end())
    {
        m_inside.fetch_add(1);
        calls.held.push_back(&m_inside);
    }
    return false;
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
        m_retired.store(true);
    }
    // Calls in progress finish, each to its end (a port read, a callback, a command's done
    // check); none may start any more.
    while (m_inside.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace GENAPI_NAMESPACE
