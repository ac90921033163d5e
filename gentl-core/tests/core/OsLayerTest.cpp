// Locks, conditions with aborts, timed-wait deadlines, threads and the lock file.
#include "SyncObjects.h"
#include "ThreadInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <thread>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace GenTLCore;

// Exercises the locks, condition variable, threads and lock file the core builds on, partly
// through classes and partly through the flat CORETLp functions. Effects on another thread or
// process are observed by joining the thread or by reading a child's exit code. Aborts and held
// locks last from one call to the next, so the order of steps within a test matters. The lock-file
// tests work in a temporary directory of their own.
TEST(SimpleLock, RecursiveLockReleasesOtherThreadsOnlyAfterLastUnlock)
{
    SimpleLock lock;
    lock.Lock();
    lock.Lock();
    lock.Lock();
    std::atomic<bool> entered{false};
    std::thread other(
        [&]
        {
            lock.Lock();
            entered = true;
            lock.Unlock();
        });
    lock.Unlock();
    lock.Unlock();
    // Two of three unlocks leave the depth at 1. The pause gives the other thread time to enter if
    // the lock was released too early; with a correct lock the check holds however long it lasts.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered) << "still held once";
    lock.Unlock();
    other.join();
    EXPECT_TRUE(entered);
}

TEST(FlatLayer, MisuseIsReportedWithItsCode)
{
    void* recursive = nullptr;
    ASSERT_EQ(CORETLpThreadRecursiveMutexInit(&recursive), CORETL_OK);
    EXPECT_EQ(CORETLpThreadRecursiveMutexUnlock(&recursive), CORETL_ERR_MUTEX_UNLOCK)
        << "unlock of a free mutex";
    // Depth went back to 0: it can be locked and unlocked normally afterwards.
    EXPECT_EQ(CORETLpThreadRecursiveMutexLock(&recursive), CORETL_OK);
    EXPECT_EQ(CORETLpThreadRecursiveMutexUnlock(&recursive), CORETL_OK);

    void* cond = nullptr;
    ASSERT_EQ(CORETLpThreadCondInit(&cond), CORETL_OK);
    // Nothing would ever signal this condition, so a wait that accepted the mutex would hang here
    // instead of returning a code.
    EXPECT_EQ(CORETLpThreadCondWait(&cond, &recursive), CORETL_ERR_MUTEX_UNLOCK)
        << "a condition does not wait on an emulated recursive mutex";
    EXPECT_EQ(CORETLpThreadCondDestroy(&cond), CORETL_OK);
    EXPECT_EQ(CORETLpThreadRecursiveMutexDestroy(&recursive), CORETL_OK);
}

TEST(FlatLayer, TimedWaitDeadline)
{
    struct Case
    {
        long nowSec, nowUsec;
        double seconds;
        long sec, nsec;
    };
    // First row: 600000 microseconds plus half a second make 1100000000 nanoseconds. That is one
    // second too many for the field, so the seconds become 100 + 1 + 1 = 102 and 100000000
    // nanoseconds remain. A timed wait rejects a nanosecond part of a full second or more.
    const Case cases[] = {
        {100, 600000, 1.5, 102, 100000000}, // carries into the next second
        {100, 0, 0.0, 100, 0},
        {100, 250000, 0.25, 100, 500000000},
        {7, 999999, 2.0, 9, 999999000},
    };
    for (const auto& c : cases)
    {
        long sec = 0, nsec = 0;
        CORETLpThreadDeadline(c.nowSec, c.nowUsec, c.seconds, sec, nsec);
        EXPECT_EQ(sec, c.sec) << c.seconds;
        EXPECT_EQ(nsec, c.nsec) << c.seconds;
    }
}

TEST(ConditionVariable, CountedAndStickyAborts)
{
    ConditionVariable cv;
    cv.Lock();
    EXPECT_EQ(cv.TimedWait(0.0), ConditionVariable::TimedOut);
    cv.AbortOne();
    cv.AbortOne();
    // Both aborts came before a wait began and are not lost: they are counted, so two waits end as
    // aborted and the third times out.
    EXPECT_EQ(cv.TimedWait(0.0), ConditionVariable::Aborted);
    EXPECT_EQ(cv.TimedWait(0.0), ConditionVariable::Aborted);
    EXPECT_EQ(cv.TimedWait(0.0), ConditionVariable::TimedOut) << "each abort is consumed once";
    cv.AbortAll();
    // After AbortAll a wait does not use the abort up. If it did, the second of these waits
    // without a limit would block forever.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cv.Wait(), ConditionVariable::Aborted);
    EXPECT_TRUE(cv.TryConsumeAbort());
    // Restore ends the sticky state, and later waits run into their timeout again.
    cv.Restore();
    EXPECT_FALSE(cv.TryConsumeAbort());
    EXPECT_EQ(cv.TimedWait(0.01), ConditionVariable::TimedOut);
    cv.Unlock();
}

TEST(ConditionVariable, SignalWakesAnUnlimitedWait)
{
    ConditionVariable cv;
    bool ready = false;
    std::thread signaller(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            cv.Lock();
            // The flag is set with the lock held. The waiter keeps that lock from its check of
            // ready until the wait releases it, so the signal cannot fall between the two.
            ready = true;
            cv.Signal();
            cv.Unlock();
        });
    cv.Lock();
    int result = ConditionVariable::Signalled;
    // The loop checks ready again because a wait may wake without a signal. A negative time means
    // no limit, and a result other than Signalled ends the loop.
    while (!ready && result == ConditionVariable::Signalled)
        result = cv.TimedWait(-1.0);
    cv.Unlock();
    signaller.join();
    EXPECT_EQ(result, ConditionVariable::Signalled);
    EXPECT_TRUE(ready);
}

namespace
{
class CountingThread : public SimpleThread
{
public:
    std::atomic<int> runs{0};
    std::atomic<bool> signalsBlocked{false};

protected:
    void DoThreadWork() override
    {
        sigset_t mask;
        // With a null set this call changes nothing and just reads the mask of the running thread.
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        signalsBlocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
        ++runs;
    }
};
} // namespace

TEST(SimpleThread, LifecycleAndPriorityConfiguration)
{
    CountingThread thread;
    int policy = -1, priority = -1;
    EXPECT_TRUE(thread.GetPriority(policy, priority));
    EXPECT_EQ(policy, 0);
    EXPECT_EQ(priority, 0);

    ASSERT_TRUE(thread.CreateThread());
    // The work is short and may already be over, so the refusal has to last until JoinThread and
    // not merely until the work ends.
    EXPECT_FALSE(thread.CreateThread()) << "already running";
    thread.JoinThread();
    EXPECT_EQ(thread.runs, 1);
    EXPECT_TRUE(thread.signalsBlocked);
    ASSERT_TRUE(thread.CreateThread()) << "a joined thread can be created again";
    thread.JoinThread();
    EXPECT_EQ(thread.runs, 2);

    int selfPolicy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &selfPolicy, &param);
    // The expected step to SCHED_RR with priority 1 is checked only when the test itself runs
    // under normal scheduling. The thread is joined at this point, so the calls act on its
    // configuration and not on running work.
    if (selfPolicy == SCHED_OTHER)
    {
        EXPECT_TRUE(thread.TryIncreasePriority());
        EXPECT_TRUE(thread.GetPriority(policy, priority));
        EXPECT_EQ(policy, SCHED_RR);
        EXPECT_EQ(priority, 1);
    }
    thread.ResetThreadConfiguration();
    EXPECT_TRUE(thread.GetPriority(policy, priority));
    EXPECT_EQ(priority, 0);
}

TEST(MemFunThread, RunsTheMemberFunction)
{
    struct Worker
    {
        int calls = 0;
        void Work() { ++calls; }
    } worker;
    MemFunThread thread(&Worker::Work, &worker);
    ASSERT_TRUE(thread.CreateThread());
    // The join must come before calls is read and before worker goes out of scope, because the
    // thread works on that object through a plain pointer. It also makes the unprotected counter
    // fit to read.
    thread.JoinThread();
    EXPECT_EQ(worker.calls, 1);
}

class SystemWideLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kelva-lock-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        saved = SystemWideLock::Directory();
        // The directory is shared by the whole process, so TearDown has to put the old one back.
        // The value carries its own trailing slash.
        SystemWideLock::Directory() = dir + "/";
    }
    void TearDown() override
    {
        SystemWideLock::Directory() = saved;
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir, saved;
};

TEST_F(SystemWideLockTest, HeldOnceCreatedReadableByAllAndUmaskUntouched)
{
    // This mask would turn a requested mode of 0666 into 0600, so the mode check below passes only
    // if the lock code sets the permissions itself.
    mode_t previous = umask(077);
    SystemWideLock lock("QVTL.lock");
    EXPECT_TRUE(lock.TryLock());
    EXPECT_FALSE(lock.TryLock()) << "this object holds it already";
    // The umask can be read only by setting it: the call returns the mask that was in force, and
    // passing 077 again leaves it unchanged.
    mode_t during = umask(077);
    EXPECT_EQ(during, 077) << "the process umask is never changed";
    umask(previous);

    struct stat info
    {
    };
    ASSERT_EQ(stat((dir + "/QVTL.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);

    // Another process cannot take it while it is held, and can after Unlock.
    auto otherProcessGetsIt = [&]
    {
        pid_t child = fork();
        if (child == 0)
        {
            SystemWideLock other("QVTL.lock");
            // The child reports through its exit code, 0 when it got the lock.
            _exit(other.TryLock() ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_FALSE(otherProcessGetsIt());
    lock.Unlock();
    EXPECT_TRUE(otherProcessGetsIt());
}

TEST_F(SystemWideLockTest, PlantedLinkIsNotFollowed)
{
    const std::string target = dir + "/victim";
    // The target does not exist, so an open that followed the link and created the file would make
    // it appear. The final stat must therefore still fail.
    ASSERT_EQ(symlink(target.c_str(), (dir + "/QVTL.lock").c_str()), 0);
    SystemWideLock lock("QVTL.lock");
    EXPECT_FALSE(lock.TryLock());
    struct stat info
    {
    };
    EXPECT_NE(stat(target.c_str(), &info), 0) << "nothing was created through the link";
}
