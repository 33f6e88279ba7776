/*
 * Keeps a fixed table of file names that a signal handler unlinks before the process ends. A
 * thread claims a free slot, copies its name in and marks it ready, and the Scratch remembers the
 * slot until it is cleared. The atomic states are the only coordination between threads and
 * handler, which takes no lock and allocates nothing. A name must be set before its file appears,
 * or a signal in between would leave the file behind.
 */
#include "files/pending_names.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>

namespace pcxtool {

namespace {

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// A slot's name is written while it is claimed, and read by the handler
// only once it is ready.
constexpr int PENDING_SLOTS = 300;  // more than the most threads a run has
constexpr int SLOT_FREE = 0;
constexpr int SLOT_CLAIMED = 1;
constexpr int SLOT_READY = 2;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
char pendingNames[PENDING_SLOTS][PATH_MAX];
std::atomic<int> pendingStates[PENDING_SLOTS];

void removePendingAndEnd(int signalNumber)
{
    for (int slot = 0; slot < PENDING_SLOTS; ++slot)
        if (pendingStates[slot].load() == SLOT_READY)
            unlink(pendingNames[slot]);
    // The signal is blocked while its handler runs, so the raised one arrives on return and ends
    // the process by the default action.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// A signal the caller ignores (nohup) stays ignored.
void installCleanup()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int signalNumber : CLEANUP_SIGNALS) {
            struct sigaction previous {};
            if (sigaction(signalNumber, nullptr, &previous) == 0 &&
                previous.sa_handler == SIG_IGN)
                continue;
            struct sigaction action {};
            action.sa_handler = removePendingAndEnd;
            sigemptyset(&action.sa_mask);
            sigaction(signalNumber, &action, nullptr);
        }
    });
}

}  // namespace

void clearPending(Scratch* scratch)
{
    // Only the state changes, which is enough to hide the name from the handler; a Scratch without
    // a slot passes through unharmed.
    if (scratch->pendingSlot >= 0)
        pendingStates[scratch->pendingSlot].store(SLOT_FREE);
    scratch->pendingSlot = -1;
}

void setPending(Scratch* scratch, const std::string& path)
{
    installCleanup();
    clearPending(scratch);
    // The terminating zero needs a byte too.
    if (path.size() >= PATH_MAX)
        return;
    for (int slot = 0; slot < PENDING_SLOTS; ++slot) {
        int expected = SLOT_FREE;
        // Of threads racing for one slot, one succeeds and the others move on.
        if (!pendingStates[slot].compare_exchange_strong(expected, SLOT_CLAIMED))
            continue;
        std::memcpy(pendingNames[slot], path.c_str(), path.size() + 1);
        pendingStates[slot].store(SLOT_READY);
        scratch->pendingSlot = slot;
        return;
    }
}

}  // namespace pcxtool
