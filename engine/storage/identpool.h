// Identifier pools: interned names addressed by id, one pool per connection and one per
// statement, each a text area, a bucket table and a chain of nodes in entry pools.
#pragma once

#include <cstdint>

struct StatementBlock;

constexpr uint16_t kConnectionNameBuckets = 301;
constexpr uint16_t kStatementNameBuckets = 201;
constexpr uint32_t kIdentifierNone = 65535;

uint16_t HashIdentifier(const char* text, uint16_t length, uint16_t bucketCount);

// Forgets every name of the statement's pool, keeping its blocks.
void EmptyStatementIdentifierPool(StatementBlock* statement);
