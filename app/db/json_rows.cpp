/*
 * Formats a query result as one JSON array of objects, in row order. The calling thread alone
 * fetches chunks and checks them for NULLs, gathers them into batches, and then either writes a
 * batch straight to the output or lets several threads format its chunks into separate pieces that
 * are appended in chunk order. Column types are checked once before the first fetch, because the
 * writer afterwards trusts the layout when it reads values. A failure at any point drops the
 * partial text and returns an error.
 */
#include "app/db/json_rows.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace tarnwell::db {

namespace {

using platform::duckdb::Column;
using platform::duckdb::DataChunk;

// Chunks formatted side by side. Number formatting is most of the cost of a long history,
// and chunks are independent, so a batch is shared among a few threads and the pieces joined
// in order; a batch bounds the extra memory to a few megabytes.
constexpr std::size_t chunks_per_batch = 64;
constexpr unsigned max_workers = 8;

duckdb_type column_type_for(ValueKind kind) {
    switch (kind) {
        case ValueKind::Int64: return DUCKDB_TYPE_BIGINT;
        case ValueKind::Int32: return DUCKDB_TYPE_INTEGER;
        case ValueKind::Float: return DUCKDB_TYPE_DOUBLE;
        case ValueKind::Text:
        case ValueKind::OptionalText: return DUCKDB_TYPE_VARCHAR;
    }
    return DUCKDB_TYPE_INVALID;
}

// Runs for a result without rows too, so a statement that does not fit its layout fails even on an
// empty table. append_value picks its accessor by kind alone and relies on this check.
platform::Result<void> check_columns(platform::duckdb::QueryResult& rows, RecordLayout layout) {
    if (rows.column_count() != layout.size()) {
        return platform::Error{"expected " + std::to_string(layout.size()) + " columns, got " +
                               std::to_string(rows.column_count())};
    }
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const duckdb_type actual = rows.column_type(i);
        const duckdb_type expected = column_type_for(layout[i].kind);
        if (actual != expected) {
            return platform::Error{"invalid column type " + platform::duckdb::type_name(actual) + " at index " +
                                   std::to_string(i) + ", name: " + rows.column_name(i) + " (expected " +
                                   platform::duckdb::type_name(expected) + ")"};
        }
    }
    return {};
}

// One NULL outside an OptionalText column fails the whole read, since append_value reads the other
// kinds without asking whether the value is valid.
platform::Result<void> check_nulls(platform::duckdb::QueryResult& rows, const DataChunk& chunk, RecordLayout layout) {
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (layout[i].kind != ValueKind::OptionalText && !chunk.column(i).all_valid()) {
            return platform::Error{"unexpected NULL in column " + rows.column_name(i)};
        }
    }
    return {};
}

// Holds the parts of a record that are the same in each row. Its write method is const and changes
// only the output passed in, so several threads can share one writer.
class ChunkWriter {
public:
    explicit ChunkWriter(RecordLayout layout) : layout_(layout) {
        // `{"key":` for the first key, `,"key":` after it.
        for (std::size_t i = 0; i < layout.size(); ++i) {
            prefixes_.push_back(std::string(i == 0 ? "{\"" : ",\"") + std::string(layout[i].key) + "\":");
        }
    }

    // A generous size for `rows` records of numbers and short texts.
    std::size_t estimate(std::uint64_t rows) const {
        // Two bytes plus, for each key, its prefix and 24 bytes for the value. For equity_point
        // the prefixes take 6 and 10 bytes, so a row counts 2 + 30 + 34 = 66 bytes and 2,048 rows
        // reserve 135,168.
        std::size_t per_row = 2;
        for (const std::string& prefix : prefixes_) per_row += prefix.size() + 24;
        return per_row * rows;
    }

    // The chunk's rows as records separated by commas, without brackets.
    void write(const DataChunk& chunk, JsonText& out) const {
        std::vector<Column> columns;
        columns.reserve(layout_.size());
        for (std::size_t i = 0; i < layout_.size(); ++i) columns.push_back(chunk.column(i));
        const std::uint64_t count = chunk.rows();
        for (std::uint64_t row = 0; row < count; ++row) {
            if (row != 0) out.push_back(',');
            for (std::size_t i = 0; i < layout_.size(); ++i) {
                out.append(prefixes_[i]);
                append_value(out, columns[i], layout_[i].kind, row);
            }
            out.push_back('}');
        }
    }

private:
    static void append_value(JsonText& out, const Column& column, ValueKind kind, std::uint64_t row) {
        switch (kind) {
            case ValueKind::Int64: out.append_int(column.int64_at(row)); return;
            case ValueKind::Int32: out.append_int(column.int32_at(row)); return;
            case ValueKind::Float: out.append_double(column.double_at(row)); return;
            case ValueKind::Text: out.append_string(column.text_at(row)); return;
            case ValueKind::OptionalText:
                if (column.is_valid(row)) out.append_string(column.text_at(row));
                else out.append("null");
                return;
        }
    }

    // A view, not a copy: the layout's array must outlive the writer, as the constant tables do.
    RecordLayout layout_;
    std::vector<std::string> prefixes_;
};

// Formats every chunk of the batch into its own piece, on up to `workers` threads. Pieces are
// reused from batch to batch, so their memory is touched once.
void write_batch(const std::vector<DataChunk>& batch, const ChunkWriter& writer, unsigned workers,
                 std::vector<JsonText>& pieces) {
    // The vector never shrinks, so after a smaller batch the pieces past batch.size() still hold
    // old text, and the caller must not read them.
    if (pieces.size() < batch.size()) pieces.resize(batch.size());
    std::atomic<std::size_t> next{0};
    // One slot for each worker, so failures are recorded without a lock.
    std::vector<std::exception_ptr> failures(workers);
    auto work = [&](unsigned worker) {
        try {
            // The shared counter gives each index to one worker. With 3 chunks and 2 workers, 0 to
            // 2 are handed out once each, and 3 and 4 tell the workers to stop.
            for (std::size_t i = next++; i < batch.size(); i = next++) {
                JsonText piece = std::move(pieces[i]);  // written locally: neighbours share cache lines
                piece.clear();
                piece.reserve(writer.estimate(batch[i].rows()));
                writer.write(batch[i], piece);
                pieces[i] = std::move(piece);
            }
        } catch (...) {
            // An exception that left a helper's thread function would end the process, so it is
            // kept here and rethrown on the calling thread.
            failures[worker] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned w = 1; w < workers; ++w) helpers.emplace_back(work, w);
    // The calling thread is worker 0, so 8 workers mean 7 new threads.
    work(0);
    // Failures and pieces may be read only after the joins, when no helper can still be writing
    // them.
    for (std::thread& helper : helpers) helper.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace

platform::Result<JsonText> rows_to_json(platform::duckdb::QueryResult& rows, RecordLayout layout) try {
    if (auto checked = check_columns(rows, layout); !checked) return checked.error();
    const ChunkWriter writer(layout);
    // hardware_concurrency may answer 0 when the count is unknown, which becomes 1; 16 becomes 8.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1U, max_workers);

    JsonText out;
    out.push_back('[');
    bool empty = true;
    std::vector<DataChunk> batch;
    std::vector<JsonText> pieces;
    for (bool exhausted = false; !exhausted;) {
        batch.clear();
        while (batch.size() < chunks_per_batch) {
            auto next = rows.next_chunk();
            if (!next) return next.error();
            if (!next->has_value()) {
                exhausted = true;
                break;
            }
            // An empty chunk would add a comma with no record behind it.
            if ((*next)->rows() == 0) continue;
            if (auto checked = check_nulls(rows, **next, layout); !checked) return checked.error();
            batch.push_back(std::move(**next));
        }
        // A single chunk, or a machine with one worker, gains nothing from threads, so the records
        // go straight into the output without a piece in between.
        if (batch.size() == 1 || workers == 1) {
            for (const DataChunk& chunk : batch) {
                if (!empty) out.push_back(',');
                writer.write(chunk, out);
                empty = false;
            }
            continue;
        }
        // The batch is empty here when the rows ran out right at a batch boundary, for example
        // after exactly 64 chunks. The worker count is then 0, and the calling thread finds no
        // index to take.
        write_batch(batch, writer, static_cast<unsigned>(std::min<std::size_t>(workers, batch.size())), pieces);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            // The flag lasts across batches, so the comma between the last chunk of one batch and
            // the first of the next is written too.
            if (!empty) out.push_back(',');
            out.append(pieces[i].view());
            empty = false;
        }
    }
    out.push_back(']');
    return out;
} catch (const std::exception& failure) {
    // Exceptions rethrown from the workers end here as well, as does a failed allocation, so
    // callers see them as an error result.
    return platform::Error{failure.what()};
}

}  // namespace tarnwell::db
