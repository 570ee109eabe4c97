/*
 * Keeps, in fixed lock-free tables, the temporary files and child processes to clean up if the
 * tool is interrupted. A handler for SIGINT, SIGTERM and SIGHUP sends SIGTERM to each child,
 * unlinks each temporary, and then dies of the same signal. Callers register with the remember
 * functions, keep the returned slot, and release it with the matching forget call; -1 means no
 * slot was free and nothing is tracked.
 */
#include "hosting/Cancellation.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

#include <limits.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace kelvo::render::cancellation
{
namespace
{
    // Fixed storage: a signal handler may neither allocate nor lock.
    constexpr int slots = 64;
    std::array<std::array<char, PATH_MAX>, slots> temporaries {};
    std::array<std::atomic<bool>, slots> temporaryInUse {};
    // Claimed reserves a slot while its path is copied. Only inUse tells the handler the path is
    // complete.
    std::array<std::atomic<bool>, slots> temporaryClaimed {};
    // 0 marks a free slot.
    std::array<std::atomic<pid_t>, slots> children {};

    template <typename Claim>
    int claimSlot (Claim&& tryClaim)
    {
        for (int i = 0; i < slots; ++i)
            if (tryClaim (i))
                return i;
        return -1;
    }

    void onSignal (int signal)
    {
        for (auto& child : children)
            if (const pid_t pid = child.load(); pid > 0)
                ::kill (pid, SIGTERM);
        for (int i = 0; i < slots; ++i)
            if (temporaryInUse[(size_t) i].load())
                ::unlink (temporaries[(size_t) i].data());

        // Die of the signal, so whoever started the tool sees why it ended.
        std::signal (signal, SIG_DFL);
        ::raise (signal);
    }
}

void install()
{
    struct sigaction action
    {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    // Blocks all three signals while the handler runs, so a second interrupt cannot cut cleanup
    // short. The re-raised signal stays pending until the handler returns.
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&action.sa_mask, signal);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction (signal, &action, nullptr);
}

int rememberTemporary (const char* path)
{
    if (std::strlen (path) >= PATH_MAX)
        return -1;
    // Claimed while not yet in use, so the handler never reads a half-copied path.
    return claimSlot (
        [path] (int i)
        {
            bool expected = false;
            if (! temporaryClaimed[(size_t) i].compare_exchange_strong (expected, true))
                return false;
            std::strcpy (temporaries[(size_t) i].data(), path);
            temporaryInUse[(size_t) i].store (true);
            return true;
        });
}

void forgetTemporary (int slot)
{
    if (slot < 0 || slot >= slots)
        return;
    // inUse is cleared before the claim is released, so the handler stops reading the path before
    // another caller can overwrite it.
    temporaryInUse[(size_t) slot].store (false);
    temporaryClaimed[(size_t) slot].store (false);
}

int rememberChild (pid_t pid)
{
    return claimSlot (
        [pid] (int i)
        {
            pid_t expected = 0;
            // Stores the pid only in a slot that still holds 0.
            return children[(size_t) i].compare_exchange_strong (expected, pid);
        });
}

void forgetChild (int slot)
{
    if (slot >= 0 && slot < slots)
        children[(size_t) slot].store (0);
}

// parent must be read before forking. If it has already died, this process has been reparented and
// getppid differs.
void dieWithParent (pid_t parent)
{
    ::prctl (PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before the request was made.
    if (::getppid() != parent)
        ::raise (SIGTERM);
}
}
