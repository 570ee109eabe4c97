#pragma once

#include <atomic>
#include <cstddef>

// Counts heap allocations made on the calling thread while a scope is open.
// The counting operator new lives in AllocationCounter.cpp, linked into the
// test and benchmark programs only.
class AllocationScope
{
public:
    AllocationScope();
    ~AllocationScope();
    std::size_t count() const;

private:
    std::size_t start;
};
