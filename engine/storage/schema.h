// The schema cache: the connection's picture of the database's design.
//
// Tables (forms, platform views, SQL views and the universal table), their columns, the indexes
// that views provide, the aliases that form titles declare, the implicit columns every table
// offers and the dependencies of SQL views live in the connection's pools 0-7, one entry kind
// per pool; every name in them is an id of the connection's identifier pool (identpool.h), so
// lookups compare numbers, never texts. The compiler binds names through the lookups, the
// catalog functions list the pools, data definition appends to them and the loader
// (schemaload.h) fills them.
//
// Rules every entry follows:
// - It starts with its live mark: ' ' live, '*' deleted. Entries are only appended; a deleted
//   entry keeps its place forever, and lookups pass over it.
// - Searches walk a pool from entry 0 up and take the first match, so the older of two equal
//   entries wins. A successful search leaves the entry's index in the pool's cursor, and a few
//   lookups answer from the entry at the cursor before they search; nothing may search the same
//   pool between such a pair of calls.
// - "Not found" is an answer (0, 65535 or null), never a diagnostic: the caller posts.
// - A lookup whose mode is kLookupStatementIds takes names of the current statement's
//   identifier pool and maps them first; a name the connection pool does not hold is not found.
//   Other modes take connection ids.
//
// Appends intern their texts first (a failed growth posts 23001 and jumps to the common
// recovery point, leaving no half-written entry behind); names are cut in a copy, never in the
// caller's buffer.
//
// The entries are stored layouts: packed, in field order. Read and write their fields by value;
// never bind a reference to a field.
#pragma once

#include <cstdint>

#include "engine/services/memhandle.h"
#include "engine/services/pools.h"
#include "engine/storage/columninfo.h"

struct ConnectionBlock;
struct StatementBlock;
struct TreeNode;

constexpr uint8_t kEntryLive = ' ';
constexpr uint8_t kEntryDeleted = '*';
constexpr uint32_t kNameNone = 65535;

// How many characters of a name the cache keeps, and the buffers that take a written name.
constexpr uint32_t kTableNameMax = 129;   // tables, views, indexes, aliases
constexpr uint32_t kColumnNameMax = 32;
constexpr uint32_t kWrittenTableNameSize = 131;
constexpr uint32_t kWrittenColumnNameSize = 33;

// Lookup modes.
constexpr uint16_t kLookupConnectionIds = 1;
constexpr uint16_t kLookupStatementIds = 2;

// TableEntry kinds.
constexpr uint8_t kTableForm = 'F';
constexpr uint8_t kTablePlatformView = 'V';
constexpr uint8_t kTableSqlView = 'W';
constexpr uint8_t kTableUniversal = 'U';

// IndexEntry kinds, and the kind NextTableIndex reports for a unique index.
constexpr uint8_t kIndexViewOrder = 'V';
constexpr uint8_t kIndexFormKeys = 'D';
constexpr uint8_t kIndexFormKeys7 = 'G';
constexpr uint8_t kIndexUnique = 'U';
constexpr uint8_t kSortAscending = 'A';
constexpr uint8_t kSortDescending = 'D';
constexpr uint8_t kSortNone = ' ';

// ViewEntry base kinds.
constexpr uint8_t kViewBaseForm = 'F';
constexpr uint8_t kViewBaseNone = 'U';

// FindViewEntry answers.
constexpr uint16_t kViewNotFound = 0;
constexpr uint16_t kViewPlatform = 1;
constexpr uint16_t kViewSql = 2;

constexpr uint16_t kDependencyViewOnBase = 1;

// ColumnEntry fieldFlags bits (the form's field record).
constexpr uint16_t kFieldEditable = 0x0002;
constexpr uint16_t kFieldDisplayComputed = 0x0008;
constexpr uint16_t kFieldComputed = 0x0100;
constexpr uint16_t kFieldKeywords = 0x0200;
constexpr uint16_t kFieldSharedReference = 0x0800;
constexpr uint16_t kFieldKeywordOption1 = 0x4000;
constexpr uint16_t kFieldKeywordOption2 = 0x8000;

#pragma pack(push, 1)
struct TableEntry {
  uint8_t liveMark;
  uint32_t tableName;     // as written
  uint16_t columnCount;   // implicit columns not counted
  uint8_t tableKind;      // kTableForm ...
  uint8_t formType;       // the form's type byte; 0 from every other creator
  uint32_t mappedName;
  uint32_t designNoteId;  // 0 for data definition and the universal table
  uint32_t loaded;        // 1 once columns (and a view's indexes and view entry) are in
  uint8_t reserved[8];
};

struct ColumnEntry {
  uint8_t liveMark;
  uint32_t columnName;
  uint32_t mappedName;
  uint32_t tableName;        // 65535 for a shared field's definition
  uint32_t mappedTableName;  // 65535 without a table
  uint32_t itemName;         // the note item, or a view column's formula text
  uint16_t fieldFlags;
  uint16_t columnNumber;     // 1-based
  uint16_t sqlType;
  uint16_t length;
  uint16_t scale;
  uint32_t description;
  uint32_t updatable;
  uint32_t internal;
  uint32_t sharedDefinition;
  uint32_t sharedReference;
  uint32_t computed;
  uint32_t multiValue;
  uint16_t listFlags;        // the high nibble selects the list separator
  uint32_t displayComputed;
  uint32_t sharedNoteId;
  uint32_t spareFlag;        // carried into ColumnInfo
  uint32_t formColumn;       // 1 for form and data-definition columns
  uint32_t defaultFormula;
  uint32_t validationFormula;
  uint32_t secondFormula;    // input translation; 65535 for data-definition columns
  MemHandle keywords;        // see AddColumnEntry; 0 for none
  uint32_t currency;
  uint8_t reserved[5];
};

struct IndexEntry {
  uint8_t liveMark;
  uint32_t indexName;
  uint16_t collationNumber;
  uint32_t tableName;      // 65535: the view's own order, the table named like the index
  uint32_t designNoteId;
  uint16_t keyCount;
  uint8_t indexKind;       // kIndexViewOrder, kIndexFormKeys, kIndexFormKeys7
  uint32_t unique;
  uint8_t reserved[4];
};

struct IndexKeyEntry {
  uint8_t liveMark;
  uint32_t indexName;
  uint16_t collationNumber;
  uint32_t columnName;
  uint16_t keyPosition;  // 1-based
  uint8_t sortOrder;     // kSortAscending or kSortDescending
  uint8_t keyFlag;       // the collation key's kind byte; FindIndexKey wants 0
};

struct ViewEntry {
  uint8_t liveMark;
  uint32_t viewName;
  uint32_t baseTable;
  uint16_t viewSpare;          // the dependency count of an SQL view that lists them, else 1
  uint32_t readOnly;
  uint32_t viewSpare2;
  uint32_t sqlText;            // 65535 for a platform view
  uint32_t selectionFormula;   // 65535 until the record reader first needs it
  uint8_t baseKind;            // kViewBaseForm or kViewBaseNone
  uint8_t reserved[4];
};

struct TableAliasEntry {
  uint8_t liveMark;
  uint32_t aliasName;
  uint32_t mappedName;       // of the alias
  uint32_t aliasTarget;
  uint32_t mappedTableName;  // of the target
  uint32_t aliasNameAgain;
  uint8_t zero1;
  uint8_t zero2;
};

struct ImplicitColumnEntry {
  uint8_t liveMark;
  uint32_t columnName;
  uint32_t mappedName;
  uint16_t sqlType;
  uint16_t length;
  uint16_t scale;
};

struct DependencyEntry {
  uint8_t liveMark;
  uint32_t dependedOn;  // a table or view an SQL view uses
  uint32_t dependent;   // that SQL view
  uint16_t dependencyPosition;
  uint16_t dependencyKind;
};
#pragma pack(pop)

static_assert(sizeof(TableEntry) == kTableEntrySize, "TableEntry is a stored 29-byte record");
static_assert(sizeof(ColumnEntry) == kColumnEntrySize, "ColumnEntry is a stored 102-byte record");
static_assert(sizeof(IndexEntry) == kIndexEntrySize, "IndexEntry is a stored 26-byte record");
static_assert(sizeof(IndexKeyEntry) == kIndexKeyEntrySize,
              "IndexKeyEntry is a stored 15-byte record");
static_assert(sizeof(ViewEntry) == kViewEntrySize, "ViewEntry is a stored 32-byte record");
static_assert(sizeof(TableAliasEntry) == kTableAliasEntrySize,
              "TableAliasEntry is a stored 23-byte record");
static_assert(sizeof(ImplicitColumnEntry) == kImplicitColumnEntrySize,
              "ImplicitColumnEntry is a stored 15-byte record");
static_assert(sizeof(DependencyEntry) == kDependencyEntrySize,
              "DependencyEntry is a stored 13-byte record");


// The statement's ColumnInfo; null for a null statement.
ColumnInfo* GetColumnInfo(StatementBlock* statement);

// ---- Appending (each answers 0; a pool that cannot grow jumps away)

// A new zero-filled entry at the end of pool 0-7 of the connection; null for another pool
// number or a connection without pools. The pointer holds until that pool next grows.
void* AllocCacheEntry(ConnectionBlock* connection, uint16_t pool);

// With no existing entry: the name is cut to 129 characters and mapped; a name that needs
// mapping is not added when a live table already has its mapped form. With an existing entry
// (a re-read of a known table, *existing one of the pool's entries): that entry is rewritten.
int16_t AddTableEntry(ConnectionBlock* connection, TableEntry** existing, const char* name,
                      uint16_t columnCount, uint8_t kind, uint8_t formType,
                      uint32_t designNoteId, uint32_t loaded);

// keywordItem is a text-list value (u16 count, count u16 lengths, the texts) of keywordLength
// bytes, or null. Count 0 stores a block of u32 0 and the rest of the item (a compiled
// formula); count n a block of n + 1 connection ids ending in 0, each the entry's text after
// its first '|' (leading blanks, tabs, CR and LF skipped) when that is not empty, else the
// whole entry. An item that does not hold what its counts say, or a block that cannot be had,
// leaves the column without a list.
int16_t AddColumnEntry(ConnectionBlock* connection, const char* columnName, const char* tableName,
                       const char* itemName, const char* description, uint16_t columnNumber,
                       uint16_t sqlType, uint16_t length, uint16_t scale, uint32_t updatable,
                       uint32_t formColumn, uint32_t spareFlag, uint32_t multiValue,
                       const char* defaultFormula, const char* validationFormula,
                       const char* secondFormula, uint32_t internal, uint32_t sharedDefinition,
                       uint32_t sharedReference, uint32_t sharedNoteId, uint32_t computed,
                       uint32_t displayComputed, uint16_t listFlags, uint16_t fieldFlags,
                       uint32_t currency, const uint8_t* keywordItem, uint16_t keywordLength);

int16_t AddImplicitColumnEntry(ConnectionBlock* connection, const char* name, uint16_t sqlType,
                               uint16_t length, uint16_t scale);
int16_t AddIndexEntry(ConnectionBlock* connection, const char* indexName, uint16_t collationNumber,
                      const char* tableName, uint16_t keyCount, uint8_t kind, uint32_t unique,
                      uint32_t designNoteId);
int16_t AddIndexKeyEntry(ConnectionBlock* connection, const char* indexName,
                         uint16_t collationNumber, const char* columnName, uint16_t position,
                         uint8_t sortOrder, uint8_t keyFlag);
// An empty or null SQL text stores 65535 (a platform view).
int16_t AddViewEntry(ConnectionBlock* connection, const char* viewName, const char* baseTable,
                     uint16_t viewSpare, uint32_t readOnly, uint32_t viewSpare2,
                     const char* sqlText, uint8_t baseKind);
int16_t AddDependencyEntry(ConnectionBlock* connection, const char* dependedOn,
                           const char* dependent, uint16_t position, uint16_t kind);
// A null or empty alias adds nothing.
int16_t AddTableAliasEntry(ConnectionBlock* connection, const char* alias, const char* table);

// ---- Lookups (connection first)

// 1 when a live table has that name (kind and form type through the pointers given), else 0.
// A table that is only announced is loaded first (schemaload.h). Sets the table cursor.
int16_t FindTableEntry(ConnectionBlock* connection, uint32_t name, uint16_t mode, uint8_t* kind,
                       uint8_t* formType);
// The same by mapped name; writtenName (kWrittenTableNameSize bytes) gets the table's name.
int16_t FindTableByMappedName(ConnectionBlock* connection, uint32_t name, uint16_t mode,
                              uint8_t* kind, uint8_t* formType, char* writtenName);
int16_t IsUniversalTable(ConnectionBlock* connection, uint32_t name, uint16_t mode);
// The column count of the table (a statement id): from the entry at the table cursor when that
// is the table, else by a search; 0 when there is none.
uint16_t GetTableColumnCount(ConnectionBlock* connection, uint32_t table);

// 1 with the ColumnInfo filled, else 0. Implicit columns answer before any table's column of
// the same name; on the universal table any table's column of that name answers, as VARCHAR of
// MaxVarcharLen unless it is internal. Sets the column cursor.
int16_t FindColumnEntry(ConnectionBlock* connection, uint32_t table, uint32_t column,
                        uint16_t mode);
// The same by the column's mapped name; writtenName (kWrittenColumnNameSize bytes) gets the
// column's name. An implicit column answers only when it matched through MapSpecialChars.
int16_t FindColumnByMappedNames(ConnectionBlock* connection, uint32_t table, uint32_t column,
                                uint16_t mode, char* writtenName);
// Implicit columns: 1 when one has that name (a connection id), or, with MapSpecialChars on,
// that mapped name; *writtenName is then its name, else 65535. Fills the ColumnInfo.
int16_t FindColumnByMappedName(ConnectionBlock* connection, uint32_t column,
                               uint32_t* writtenName);
// The table's (a statement id) column of that number as a statement id, 65535 when none;
// fills the ColumnInfo and *internal.
uint32_t FindColumnByNumber(ConnectionBlock* connection, uint32_t table, uint16_t number,
                            uint32_t* internal);
// The column's updatable flag, the name being a table or a correlation name of the checker's
// scope (statement ids).
uint32_t IsColumnUpdatable(ConnectionBlock* connection, uint32_t tableOrCorrelation,
                           uint32_t column);
// The same once the name is known to be a table: from the entry at the column cursor when it
// is that column, else through FindColumnEntry.
uint32_t IsTableColumnUpdatable(ConnectionBlock* connection, uint32_t table, uint32_t column);

int16_t FindIndexEntry(ConnectionBlock* connection, uint32_t name, uint16_t mode);
// kViewNotFound, kViewPlatform or kViewSql; sets the view cursor.
uint16_t FindViewEntry(ConnectionBlock* connection, uint32_t name, uint16_t mode);
// The view's (a statement id) SQL text id, 65535 when not found or a platform view;
// *updatable 1 unless the view is read-only (0 when not found).
uint32_t GetViewDefinition(ConnectionBlock* connection, uint32_t view, uint32_t* updatable);

// 1 when a live alias has that name and stands for another name; sets the alias cursor.
int16_t IsTableAlias(ConnectionBlock* connection, uint32_t name, uint16_t mode);
// Follows the alias at the alias cursor (left there by IsTableAlias or FindTableByAlias) to
// its final target (a statement id in kLookupStatementIds mode); 65535 when there is no alias
// at the cursor or the chain runs in a circle.
uint32_t ResolveTableAlias(ConnectionBlock* connection, uint32_t name, uint16_t mode);
// 1 when a live alias has that mapped name; writtenName (kWrittenTableNameSize) gets the alias.
int16_t FindTableByAlias(ConnectionBlock* connection, uint32_t name, uint16_t mode,
                         char* writtenName);
// 1 when a live dependency of that kind has that (connection id) name as the one depended on.
int16_t IsDependencyOfKind(ConnectionBlock* connection, uint32_t name, uint16_t kind);
int16_t TestTableColumn(ConnectionBlock* connection, uint32_t table, uint32_t column);

// ---- Index enumeration (the optimizer's access-path choice); names are statement ids.

// Locks the index pools (and the pool table with the identifier pools when the table is not
// locked yet) and puts both cursors at 0. Answers 1 when it locked the table; pass that to
// EndIndexScan.
int16_t BeginIndexScan(ConnectionBlock* connection);
void ResetIndexScan(ConnectionBlock* connection);
void EndIndexScan(ConnectionBlock* connection, int16_t locked);
// The next index of the table from the index cursor on (the cursor moves past it): its name,
// or null at the end. kind is kIndexUnique for a unique index, else its kind; the outs are 0
// when nothing is found.
const char* NextTableIndex(ConnectionBlock* connection, uint32_t table, uint16_t* keyCount,
                           uint16_t* collationNumber, uint8_t* kind);
// The next key of the index from the key cursor on (the cursor moves past it): its column
// name, or null with *sortOrder kSortNone.
const char* NextIndexKey(ConnectionBlock* connection, uint32_t index, uint8_t* sortOrder,
                         uint8_t* keyFlag);
// 1 when a live key of key flag 0 joins the index and the column; *sortOrder is its order.
int16_t FindIndexKey(ConnectionBlock* connection, uint32_t index, uint32_t column,
                     uint8_t* sortOrder);
// Whether the index can serve a comparison of that NodeKind on the column.
int16_t CanUseIndexFor(ConnectionBlock* connection, uint32_t index, uint32_t column,
                       uint16_t comparison);

// ---- Name rewrite through the cache

// The table name of nameNode (an NK_TABLE_NAME, or the identifier leaf itself), written in
// mapped form, becomes the stored name of the table or alias found by it; every NK_COLUMN_REF
// and NK_SELECT_ALL_COLUMNS qualifier of the subtree that held the old name follows. Nothing
// changes when neither is found.
void ResolveTableName(StatementBlock* statement, TreeNode* subtree, TreeNode* nameNode);

// Frees what the cache holds beyond its pools (the columns' keyword blocks), then the eleven
// pools; the disconnect calls it. A block that several entries share is freed once.
void ReleaseSchemaCache(ConnectionBlock* connection);
