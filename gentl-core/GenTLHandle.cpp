/*
 * Runs a handle's open, dead and post-constructed state changes under its own recursive lock,
 * calling the derived class's Do hooks from inside that lock.
 */
#include "GenTLHandle.h"

namespace GenTLCore
{

GenTLHandle::~GenTLHandle() = default;

int32_t GenTLHandle::Open()
{
    HandleLockGuard guard(*this);
    int32_t result = DoOpen();
    if (result != 0)
        return result;
    is_open = 1;
    return 0;
}

int32_t GenTLHandle::Close()
{
    HandleLockGuard guard(*this);
    is_open = 0;
    int32_t result = DoClose();
    if (reincarnate_on_close)
        is_dead = 0;
    reincarnate_on_close = 0;
    return result;
}

void GenTLHandle::MarkDead()
{
    HandleLockGuard guard(*this);
    is_dead = 1;
    DoMarkDead();
}

void GenTLHandle::Reincarnate()
{
    HandleLockGuard guard(*this);
    if (!is_dead)
        return;
    // An open handle stays dead until Close, which clears the flag after DoClose even when that
    // fails; a closed one revives at once.
    if (is_open)
        reincarnate_on_close = 1;
    else
        is_dead = 0;
}

void GenTLHandle::PostConstruct()
{
    HandleLockGuard guard(*this);
    if (post_constructed)
        return;
    DoPostConstruct();
    post_constructed = 1;
}

bool GenTLHandle::IsOpen() const
{
    HandleLockGuard guard(*this);
    return is_open != 0;
}

bool GenTLHandle::IsDead() const
{
    HandleLockGuard guard(*this);
    return is_dead != 0;
}

} // namespace GenTLCore
