// Form and view builders: the design note records that data definition and the executor's
// temporary objects write into the database, and their removal by name.
//
// Every operation works in the DatabaseContext's data database and answers 0, or -1 with the
// failure stored in the context; a context without a data database stores "ISAM Internal
// Error: Null Database Handle".
#pragma once

#include <cstdint>

struct DatabaseContext;

// Deletes the view of that name (host text, its first 129 characters).
int16_t DropViewByName(DatabaseContext* context, const char* name);
