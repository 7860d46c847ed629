#pragma once
// DuckDB's own allocator (the jemalloc it carries). A checkpoint frees the uncompressed blocks
// of the rows it folded into the file, and jemalloc keeps those pages: the process grew by
// them at every checkpoint, outside the memory limit, and never shrank.

namespace platform::duckdb {

// Hands every page DuckDB's allocator holds free back to the system, and the free pages of the
// C library's heap, where DuckDB's own objects live: a fold frees many of both. With a DuckDB
// built without jemalloc only the latter.
void release_free_memory();

}  // namespace platform::duckdb
