// Identifier pools: interned names addressed by id.
//
// Each pool is three entry pools: a text area (each text followed by its terminator; an id is
// the offset of its first character), a bucket table and a chain of 8-byte nodes (id, next).
// The connection has one pool (kinds 8-10, in its pool table) that the schema cache uses for
// every name; each statement has its own (kinds 11-13) for the names and literals of its text,
// emptied when its cursor is closed. Interning a text twice gives the same id, so names compare
// as numbers. 65535 means no name.
#pragma once

#include <cstdint>

struct ConnectionBlock;
struct StatementBlock;
struct EntryPool;

constexpr uint16_t kConnectionNameBuckets = 301;
constexpr uint16_t kStatementNameBuckets = 201;
constexpr uint32_t kIdentifierNone = 65535;
// Names are compared through a copy of this many characters at most.
constexpr uint32_t kIdentifierCompareMax = 512;
// Names cross between the pools cut to this many characters, as the schema cache stores them.
constexpr uint32_t kIdentifierMapMax = 129;

uint16_t HashIdentifier(const char* text, uint16_t length, uint16_t bucketCount);

// Interning: the id of the text, adding it when the pool does not hold it; 65535 for null.
// Growth failures post 23001 and jump to the common recovery point.
uint32_t InternConnectionIdentifier(ConnectionBlock* connection, const char* text);
uint32_t InternStatementIdentifier(StatementBlock* statement, const char* text);
uint32_t FindOrAddIdentifier(ConnectionBlock* connection, const char* text, EntryPool* buckets,
                             EntryPool* chain, EntryPool* textPool);
uint32_t AddIdentifierText(ConnectionBlock* connection, EntryPool* textPool, const char* text);

// Copies an identifier's text, cut to size - 1 characters and terminated. CopyIdentifierText
// answers the length, or size when the text was cut; 65535 gives an empty buffer and 0.
uint32_t CopyIdentifierText(const uint8_t* textBase, uint32_t identifier, char* buffer,
                            uint32_t size);
uint16_t CopyConnectionIdentifier(ConnectionBlock* connection, uint32_t identifier, char* buffer,
                                  uint32_t size);

// Pointers into the text areas; null for 65535 (and for an id outside the area).
const char* GetStatementIdentifier(StatementBlock* statement, uint32_t identifier);
const char* GetIdentifierText(ConnectionBlock* connection, uint32_t identifier);

// Between the pools, through the texts. MapToConnectionIdentifier never adds to the connection
// pool (65535 when it does not hold the text); MapToStatementIdentifier interns into the
// connection's current statement.
uint32_t MapToConnectionIdentifier(ConnectionBlock* connection, uint32_t statementIdentifier);
uint32_t MapToStatementIdentifier(ConnectionBlock* connection, uint32_t connectionIdentifier);

// Copies source into destination (at least strlen(source) + 1 bytes) and, with the
// connection's MapSpecialChars on, turns every printable character that is not a letter or
// digit into '_', leaving double-byte pairs alone. A null source leaves destination untouched.
void MapIdentifierChars(ConnectionBlock* connection, const char* source, char* destination);

void LockIdentifierPools(ConnectionBlock* connection);
void UnlockIdentifierPools(ConnectionBlock* connection);

// Forgets every name of the statement's pool, keeping its blocks.
void EmptyStatementIdentifierPool(StatementBlock* statement);
