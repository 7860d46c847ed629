#pragma once
// DuckDB's own allocator (the jemalloc it carries). A checkpoint frees the uncompressed blocks
// of the rows it folded into the file, and jemalloc keeps those pages: the process grew by
// them at every checkpoint, outside the memory limit, and never shrank.

namespace platform::duckdb {

// Hands every page DuckDB's allocator holds free back to the system. Does nothing with a
// DuckDB built without jemalloc (its allocator is the system's then).
void release_free_memory();

}  // namespace platform::duckdb
