#include "platform/duckdb/allocator.hpp"

#include <cstddef>

#include <dlfcn.h>
#include <malloc.h>

namespace platform::duckdb {

namespace {

// jemalloc's control entry under the prefix DuckDB builds it with; looked up at run time, as
// it is not part of DuckDB's API.
using Mallctl = int (*)(const char* name, void* old_value, std::size_t* old_length, void* new_value,
                        std::size_t new_length);

Mallctl mallctl() {
    static const Mallctl found = reinterpret_cast<Mallctl>(::dlsym(RTLD_DEFAULT, "duckdb_je_mallctl"));
    return found;
}

}  // namespace

void release_free_memory() {
    // 4096 is jemalloc's MALLCTL_ARENAS_ALL: every arena at once.
    if (const Mallctl control = mallctl()) control("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    ::malloc_trim(0);
}

}  // namespace platform::duckdb
