#pragma once
// Counts heap allocations made through global operator new, so benchmarks can report
// allocations per operation. Linked into every benchmark executable.

#include <cstdint>

namespace bench {

std::uint64_t allocation_count();

// Allocations made while the scope lives.
class AllocationScope {
public:
    AllocationScope() : start_(allocation_count()) {}
    std::uint64_t count() const { return allocation_count() - start_; }

private:
    std::uint64_t start_;
};

}  // namespace bench
