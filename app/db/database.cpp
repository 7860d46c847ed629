#include "app/db/database.hpp"

#include "app/db/statements.hpp"

namespace tarnwell::db {

platform::Result<std::shared_ptr<Database>> Database::open(const std::string& path) {
    auto file = platform::duckdb::Database::open(path);
    if (!file) return file.error();
    auto connection = platform::duckdb::Connection::connect(*file);
    if (!connection) return connection.error();

    std::shared_ptr<Database> store(new Database(Session(std::move(*file), std::move(*connection))));
    auto created = store->locked([](Session& session) -> platform::Result<void> {
        for (std::string_view statement : sql::create_tables) {
            if (auto done = session.connection().execute(std::string(statement)); !done) return done;
        }
        return {};
    });
    if (!created) return created.error();
    return store;
}

platform::Result<platform::duckdb::Statement*> Database::Session::statement(std::string_view sql) {
    if (auto found = statements_.find(sql); found != statements_.end()) return &found->second;
    auto prepared = connection_.prepare(std::string(sql));
    if (!prepared) return prepared.error();
    auto [entry, inserted] = statements_.emplace(sql, std::move(*prepared));
    return &entry->second;
}

platform::Result<platform::duckdb::Statement> Database::Session::read_statement(std::string_view sql) {
    return connection_.prepare(std::string(sql));
}

platform::Result<platform::duckdb::QueryResult> Database::select(std::string_view sql, std::int64_t parameter) {
    return locked([&](Session& session) -> platform::Result<platform::duckdb::QueryResult> {
        auto statement = session.read_statement(sql);
        if (!statement) return statement.error();
        if (auto bound = statement->bind_int64(1, parameter); !bound) return bound.error();
        return statement->query();
    });
}

}  // namespace tarnwell::db
