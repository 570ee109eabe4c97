/*
 * Replaces the global operator new and delete, and outside sanitizer builds glibc's malloc family,
 * so that each allocation on a thread bumps a thread-local counter while an AllocationScope is
 * open on that thread. A scope records the counter when it is built, and count() returns the
 * growth since then. Scopes may nest: they share one counter and only track how many are open.
 * Under a sanitizer, operator new counts itself; otherwise only the C entry points count, and
 * operator new is counted through its own malloc call, so no allocation counts twice.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

namespace
{
// Per thread, so allocations made by other threads never enter a scope's count.
thread_local std::size_t allocations = 0;
thread_local int openScopes = 0;

// Under a sanitizer, whose runtime owns malloc, only operator new is
// counted; otherwise every C allocation is counted too (JUCE's HeapBlock and
// C-style records allocate with malloc), and operator new, which allocates
// through malloc, is counted there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELVO_COUNT_C_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KELVO_COUNT_C_ALLOCATIONS 0
#endif
#endif
#ifndef KELVO_COUNT_C_ALLOCATIONS
#define KELVO_COUNT_C_ALLOCATIONS 1
#endif

void countAllocation()
{
    // Outside any scope nothing is counted. The counter only grows, and a scope reads the
    // difference.
    if (openScopes > 0)
        ++allocations;
}

void* allocate (std::size_t size)
{
    if (! KELVO_COUNT_C_ALLOCATIONS)
        countAllocation();
    // A zero-byte request gets one byte, so new returns a distinct non-null pointer. Failure
    // throws, as operator new must.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (! KELVO_COUNT_C_ALLOCATIONS)
        countAllocation();
    const auto a = static_cast<std::size_t> (alignment);
    // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes at alignment 64 asks for 128.
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
}

#if KELVO_COUNT_C_ALLOCATIONS
// The C allocator's entry points, counted and handed to glibc's own.
extern "C"
{
    // glibc's own allocator entry points; the overrides below forward to them so the counting
    // functions do not call themselves.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);

    void* malloc (std::size_t size)
    {
        countAllocation();
        return __libc_malloc (size);
    }
    void* calloc (std::size_t count, std::size_t size)
    {
        countAllocation();
        return __libc_calloc (count, size);
    }
    void* realloc (void* p, std::size_t size)
    {
        countAllocation();
        return __libc_realloc (p, size);
    }
    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }
    int posix_memalign (void** out, std::size_t alignment, std::size_t size)
    {
        // An alignment that is zero, not a power of two, or not a multiple of the pointer size
        // gets EINVAL and is not counted. For example, 24 fails the power-of-two test because 24 &
        // 23 is 16.
        if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof (void*) != 0)
            return EINVAL;
        countAllocation();
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }
}
#endif

AllocationScope::AllocationScope()
    : start (allocations)
{
    ++openScopes;
}
AllocationScope::~AllocationScope() { --openScopes; }
std::size_t AllocationScope::count() const { return allocations - start; }

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Every allocation path ends in the C allocator, so plain free releases all of them, whatever the
// size or alignment arguments.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
