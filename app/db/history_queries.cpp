/*
 * Turns each history question into one statement with bound parameters and formats the rows as
 * JSON by the record layout paired with it. Statement and layout must change together, since a
 * differing column count or type makes the read fail. The statistics go another way: several
 * one-value statements fill a struct within a single hold of the lock, so no write of this store
 * falls between the count and the sums.
 */
#include "app/db/database.hpp"

#include "app/db/interface_records.hpp"
#include "app/db/json_rows.hpp"
#include "app/db/single_value.hpp"
#include "app/db/statements.hpp"

namespace tarnwell::db {

namespace {

using platform::duckdb::QueryResult;

// Taking the rows by value keeps their claim on the DuckDB instance until the JSON is complete.
// The type is deduced because Database::Rows is private and cannot be named here.
template <typename Rows>
platform::Result<JsonText> answer(platform::Result<Rows> rows, RecordLayout layout) {
    if (!rows) return rows.error();
    return rows_to_json(rows->result, layout);
}

}  // namespace

platform::Result<JsonText> Database::trade_log(std::int64_t limit) {
    return answer(select(sql::trade_log, limit), trade_record);
}

platform::Result<JsonText> Database::recent_signals(std::int64_t limit) {
    return answer(select(sql::recent_signals, limit), signal_record);
}

platform::Result<JsonText> Database::equity_curve(std::int64_t since_us) {
    return answer(select(sql::equity_curve, since_us), equity_point);
}

platform::Result<JsonText> Database::heartbeat_history(std::int64_t since_us) {
    return answer(select(sql::heartbeat_history, since_us), heartbeat_record);
}

platform::Result<JsonText> Database::indicator_history(std::int64_t since_us, std::optional<std::string_view> coin) {
    auto bind = [&](platform::duckdb::Statement& statement) -> platform::Result<void> {
        if (auto bound = statement.bind_int64(1, since_us); !bound) return bound;
        // NULL in parameter 2 asks for every market.
        if (auto bound = coin ? statement.bind_text(2, *coin) : statement.bind_null(2); !bound) return bound;
        return statement.bind_int64(3, indicator_history_rows);
    };
    return answer(select(sql::indicator_history, bind), indicator_record);
}

platform::Result<TradeStats> Database::stats() {
    return locked(Access::read, [&](Session& session) -> platform::Result<TradeStats> {
        auto run = [&](std::string_view text) -> platform::Result<QueryResult> {
            auto statement = session.read_statement(text);
            if (!statement) return statement.error();
            return statement->query();
        };
        auto count_rows = run(sql::stats[0]);
        if (!count_rows) return count_rows.error();
        auto count = single_value<std::int64_t>(*count_rows);
        if (!count) return count.error();
        // With no trades counted, a default TradeStats is the answer and the remaining statements
        // do not run.
        if (*count == 0) return TradeStats{};

        TradeAggregates aggregates;
        aggregates.count = *count;
        auto win_rows = run(sql::stats[1]);
        if (!win_rows) return win_rows.error();
        auto wins = single_value<std::int64_t>(*win_rows);
        if (!wins) return wins.error();
        aggregates.wins = *wins;

        double* const sums[] = {&aggregates.total_pnl, &aggregates.avg_win, &aggregates.avg_loss,
                                &aggregates.gross_profit, &aggregates.gross_loss};
        // Statement i fills sums[i - 2]: 2 gives total_pnl, 6 gives gross_loss. The order must
        // match sql::stats, which may hold at most seven statements, or the index leaves the
        // array.
        for (std::size_t i = 2; i < sql::stats.size(); ++i) {
            auto rows = run(sql::stats[i]);
            if (!rows) return rows.error();
            auto value = single_value<double>(*rows);
            if (!value) return value.error();
            *sums[i - 2] = *value;
        }
        return trade_stats_from(aggregates);
    });
}

}  // namespace tarnwell::db
