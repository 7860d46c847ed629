// Opens the store file named by its argument, as a second process would: exit 0 when it
// opens, 1 with the error on standard error when it does not.
#include "app/db/database.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto store = tarnwell::db::Database::open(argv[1]);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.message().c_str());
        return 1;
    }
    return 0;
}
