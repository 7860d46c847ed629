#pragma once
// RAII wrapper of the DuckDB C API: a database file, a connection, prepared statements
// with typed binds, and results read chunk by chunk. Failures carry DuckDB's own text.

#include "platform/duckdb/allocator.hpp"
#include "platform/duckdb/database.hpp"
#include "platform/duckdb/error_text.hpp"
#include "platform/duckdb/query_result.hpp"
#include "platform/duckdb/statement.hpp"
