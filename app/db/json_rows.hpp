#pragma once
// Turns a query's rows into a JSON array of records, chunk by chunk, straight into the
// output buffer: no per-row tree, no copy of the rows.

#include "app/db/interface_records.hpp"
#include "app/db/json_text.hpp"
#include "platform/duckdb/query_result.hpp"
#include "platform/result/result.hpp"

namespace tarnwell::db {

// Fails, with no partial text, when a selected column has another type than its key expects
// or a NULL where the key does not allow one.
platform::Result<JsonText> rows_to_json(platform::duckdb::QueryResult& rows, RecordLayout layout);

}  // namespace tarnwell::db
