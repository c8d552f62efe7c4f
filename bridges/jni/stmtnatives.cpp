// The natives of KestronaStmtCLI that run statements and read their results, the catalog
// functions and the statement options. The parameter natives are in bindnatives.cpp.
#include "varnholt_jdbc_kestrona_KestronaStmtCLI.h"

#include <cstring>
#include <initializer_list>

#include "bridges/common/forwarders.h"
#include "bridges/jni/jnisupport.h"

namespace {

// Highest column number let through to the engine. Columns are cast to SQLUSMALLINT after the
// check; without the bound a value such as 65537 would wrap to column 1.
constexpr jint kMaxColumn = 32000;
// One more than kMessageSize. sqlStmtError reads at most 511 bytes of message, so neither of its
// texts runs short of room when widened.
constexpr jsize kErrorCapacity = 513;

// Posts with the statement as the only handle. Each caller returns SQL_ERROR right after it, so
// the Java side has a message to fetch for that result.
void PostOnStatement(HSTMT hstmt, SQLUSMALLINT messageId) {
  PostNativeError(nullptr, nullptr, hstmt, messageId);
}

// A table or column argument of a catalog function, converted like every other text (names
// outside ASCII must meet the cache's ANSI names): a null string is absent (no text, length
// 0); an empty one is absent too or an empty text, as the function has it.
class CatalogText {
 public:
  enum Empty { kEmptyIsAbsent, kEmptyIsText };
  // An absent argument keeps status_ at kNull whatever became of the narrowing, so a failure on an
  // ignored empty string is not reported. The other methods must therefore ask status_ and not
  // narrowed_.status().
  CatalogText(JNIEnv* env, jstring string, Empty empty) : narrowed_(env, string) {
    if (!string || (empty == kEmptyIsAbsent && narrowed_.length() == 0)) return;
    status_ = narrowed_.status();
  }
  // 0 when usable, else the message to post.
  SQLUSMALLINT failure() const {
    if (status_ == NarrowedString::kAllocationFailed) return NATIVE_MEMORY_ALLOCATION_FAILURE;
    if (status_ == NarrowedString::kNarrowingFailed) return NATIVE_GENERAL_ERROR;
    return 0;
  }
  // Pairs with length(): either a pointer with SQL_NTS, or null with 0. The block belongs to
  // narrowed_, so this object has to stay alive until the engine call that takes the pointer has
  // returned.
  SQLCHAR* text() const {
    return status_ == NarrowedString::kOk ? reinterpret_cast<SQLCHAR*>(narrowed_.text()) : nullptr;
  }
  SQLSMALLINT length() const { return status_ == NarrowedString::kOk ? SQL_NTS : 0; }

 private:
  NarrowedString narrowed_;
  NarrowedString::Status status_ = NarrowedString::kNull;
};

// The fields sqlGetData writes for a kind, beside colLength.
struct KindFields {
  // One JNI signature serves all the fields of a kind, so a kind cannot mix field types.
  const char* signature;
  // Sized for the timestamp, the kind with the most parts; shorter lists leave the rest null, and
  // count tells how many to use.
  const char* names[7];
  int count;
};

// The rows stand in the order of JavaValueKind, which starts at 1: JV_DATE is 8 and takes row 7,
// the year, month and day. There is no range check here, so the caller must have checked kind
// first, and a new kind needs its row in the same position.
const KindFields& FieldsOfKind(jint kind) {
  static const KindFields kFields[] = {
      {kStringSignature, {"DataString"}, 1},
      {kByteSignature, {"DataByte"}, 1},
      {kShortSignature, {"DataShort"}, 1},
      {kIntSignature, {"DataInt"}, 1},
      {kIntSignature, {"DataLongInt"}, 1},
      {kFloatSignature, {"DataFloat"}, 1},
      {kDoubleSignature, {"DataDouble"}, 1},
      {kIntSignature, {"DataYear", "DataMonth", "DataDay"}, 3},
      {kIntSignature, {"DataHour", "DataMinute", "DataSecond"}, 3},
      {kIntSignature,
       {"DataTsYear", "DataTsMonth", "DataTsDay", "DataTsHour", "DataTsMinute", "DataTsSecond",
        "DataTsFraction"},
       7},
  };
  return kFields[kind - 1];
}

// What sqlGetData fetches into; the text has one spare byte that stays zero.
union DataValue {
  // 15361 bytes, while the engine is told of 15360 at most. The last byte keeps the zero it was
  // cleared to, so the search for the terminator in WidenText ends inside the array.
  char text[kLongTextSize + 1];
  int8_t byteValue;
  int16_t shortValue;
  int32_t intValue;
  float floatValue;
  double doubleValue;
  JavaDateValue date;
  JavaTimeValue time;
  JavaTimestampValue timestamp;
};

// Ties an attribute code, passed on to the engine unchanged, to the Java field for its result;
// text decides between a String field and an int field.
struct AttributeField {
  SQLUSMALLINT code;
  const char* name;
  bool text;
};

// Searched by code and not indexed, because the codes have gaps: 13 is followed by 15, and 15 by
// 18. A code without a row, such as 14, gives null, which sqlColAttributes rejects as an invalid
// parameter.
const AttributeField* FieldOfAttribute(jint code) {
  static const AttributeField kAttributes[] = {
      {0, "attrColCount", false},        {1, "attrColName", true},
      {2, "attrColType", false},         {4, "attrColPrecision", false},
      {5, "attrColScale", false},        {6, "attrColDisplaySize", false},
      {7, "attrColNullable", false},     {8, "attrColUnsigned", false},
      {9, "attrColCurrency", false},     {10, "attrColUpdatable", false},
      {11, "attrColAutoIncrement", false}, {12, "attrColCaseSensitive", false},
      {13, "attrColSearchable", false},  {15, "attrColTableName", true},
      {18, "attrColLabel", true},
  };
  for (const AttributeField& field : kAttributes)
    if (field.code == code) return &field;
  return nullptr;
}

// sqlGetStmtOption's and sqlSetStmtOption's "which": SQL_MAX_ROWS or SQL_MAX_LENGTH.
constexpr SQLUSMALLINT kStmtOptionMaxRows = 1;
// Java's "which" is not the option number itself: 0 selects option 1 and 1 selects option 3.
constexpr SQLUSMALLINT kStmtOptionMaxLength = 3;

}  // namespace

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlAllocStmt(JNIEnv* env, jobject self,
                                                                      jint hdbc) {
  JavaFields fields(env, self);
  // Looked up first: a statement made for a missing field would have no handle to free it by.
  jfieldID hStmt = fields.Find("hStmt", kIntSignature);
  if (!hStmt) {
    // No statement exists yet, so the message goes on the connection.
    PostNativeError(nullptr, ConnFromJava(hdbc), nullptr, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }
  HSTMT hstmt = nullptr;
  SQLRETURN result = ForwardSQLAllocStmt(ConnFromJava(hdbc), &hstmt);
  // SQL_SUCCESS_WITH_INFO has made a statement too, so its handle must be stored as well. On
  // failure the field keeps its old value.
  if (IsSuccess(result)) env->SetIntField(self, hStmt, HandleToJava(hstmt));
  return result;
}

// The narrowed text lives only until this native returns; the engine call is made while it is
// still held. The statement text goes as SQL_NTS, so it ends at its first zero byte.
jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlPrepare(JNIEnv* env, jobject,
                                                                    jint hstmt, jstring sql) {
  HSTMT stmt = StmtFromJava(hstmt);
  NarrowedString text(env, sql);
  switch (text.status()) {
    case NarrowedString::kOk:
      break;
    // A null statement text is answered with the same message as a failed allocation; a text that
    // cannot be narrowed gets the general error.
    case NarrowedString::kNull:
    case NarrowedString::kAllocationFailed:
      PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
      return SQL_ERROR;
    case NarrowedString::kNarrowingFailed:
      PostOnStatement(stmt, NATIVE_GENERAL_ERROR);
      return SQL_ERROR;
  }
  return ForwardSQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(text.text()), SQL_NTS);
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlExecute(JNIEnv*, jobject,
                                                                    jint hstmt) {
  return ForwardSQLExecute(StmtFromJava(hstmt));
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlFetch(JNIEnv*, jobject, jint hstmt) {
  return ForwardSQLFetch(StmtFromJava(hstmt));
}

// Fetches one column into a local union, then copies it into the Java fields that belong to the
// kind. The order is check, look up, fetch, store: the Java object is not written until the engine
// has succeeded.
jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlGetData(JNIEnv* env, jobject self,
                                                                    jint hstmt, jint column,
                                                                    jint kind,
                                                                    jint bufferLength) {
  HSTMT stmt = StmtFromJava(hstmt);
  // This check must come before FieldsOfKind, which indexes its table with kind - 1: a kind of 0
  // would read in front of the table. Column 0 passes and is left to the engine.
  if (column < 0 || column > kMaxColumn || kind < JV_STRING || kind > JV_TIMESTAMP) {
    PostOnStatement(stmt, NATIVE_INVALID_PARAMETER_NUMBER);
    return SQL_ERROR;
  }
  // A length out of range is replaced, not refused: 0 or 20000 becomes 15360. Below 2 there would
  // be no room for a character beside the terminator. The other kinds ignore bufferLength.
  if (kind == JV_STRING && (bufferLength < 2 || bufferLength > static_cast<jint>(kLongTextSize)))
    bufferLength = static_cast<jint>(kLongTextSize);

  JavaFields fields(env, self);
  const KindFields& wanted = FieldsOfKind(kind);
  jfieldID valueFields[7] = {};
  // Every field is looked up before the fetch. SQLGetData can hand out a long value piece by
  // piece, so a field found missing afterwards would cost the piece already read.
  for (int i = 0; i < wanted.count; ++i) {
    valueFields[i] = fields.Find(wanted.names[i], wanted.signature);
    if (!valueFields[i]) {
      PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
      return SQL_ERROR;
    }
  }
  jfieldID colLength = fields.Find("colLength", kIntSignature);
  if (!colLength) {
    PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }

  DataValue value;
  // Clearing the whole union means that a member the engine leaves unwritten reads as zero, and
  // the text as empty.
  std::memset(&value, 0, sizeof value);
  SQLLEN length = 0;
  // Only the character type needs a buffer length; the fixed-size C types imply their own, so 0 is
  // passed for them.
  SQLRETURN result =
      ForwardSQLGetData(stmt, static_cast<SQLUSMALLINT>(column), CTypeOfKind(kind), &value,
                        kind == JV_STRING ? bufferLength : 0, &length);
  // Anything but the two success codes leaves here, the end of the data included, with the value
  // fields and colLength still as Java last saw them.
  if (!IsSuccess(result)) return result;

  switch (kind) {
    case JV_STRING:
      // The full capacity is given whatever bufferLength was: at most 15360 bytes have to be
      // widened, and there is room for 15361 characters.
      if (!SetTextField(env, self, valueFields[0], value.text, kLongTextCapacity)) {
        PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
        return SQL_ERROR;
      }
      break;
    case JV_BYTE:
      env->SetByteField(self, valueFields[0], value.byteValue);
      break;
    case JV_SHORT:
      env->SetShortField(self, valueFields[0], value.shortValue);
      break;
    // Both kinds are fetched as a 32-bit integer and differ only in the field they fill, DataInt
    // or DataLongInt.
    case JV_INT:
    case JV_LONG:
      env->SetIntField(self, valueFields[0], value.intValue);
      break;
    case JV_FLOAT:
      env->SetFloatField(self, valueFields[0], value.floatValue);
      break;
    case JV_DOUBLE:
      env->SetDoubleField(self, valueFields[0], value.doubleValue);
      break;
    case JV_DATE: {
      // The order of the parts must match the order of the names in FieldsOfKind, since the two
      // are paired by index; the same holds for the time and the timestamp below.
      const jint parts[] = {value.date.year, value.date.month, value.date.day};
      for (int i = 0; i < 3; ++i) env->SetIntField(self, valueFields[i], parts[i]);
      break;
    }
    case JV_TIME: {
      const jint parts[] = {value.time.hour, value.time.minute, value.time.second};
      for (int i = 0; i < 3; ++i) env->SetIntField(self, valueFields[i], parts[i]);
      break;
    }
    case JV_TIMESTAMP: {
      const JavaTimestampValue& ts = value.timestamp;
      // The fraction is unsigned 32-bit, and a braced list refuses to narrow it to jint without
      // the cast. The 16-bit parts widen by themselves.
      const jint parts[] = {ts.year,   ts.month,  ts.day, ts.hour,
                            ts.minute, ts.second, static_cast<jint>(ts.fraction)};
      for (int i = 0; i < 7; ++i) env->SetIntField(self, valueFields[i], parts[i]);
      break;
    }
  }
  // Stored last and only on success. It is the length the engine reported, which need not be the
  // length of the String stored above.
  env->SetIntField(self, colLength, static_cast<jint>(length));
  return result;
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlColAttributes(JNIEnv* env,
                                                                          jobject self,
                                                                          jint hstmt,
                                                                          jint column,
                                                                          jint attribute) {
  HSTMT stmt = StmtFromJava(hstmt);
  const AttributeField* wanted = FieldOfAttribute(attribute);
  // Column 0 is let through, as an attribute such as the column count does not depend on a column.
  // The attribute must be in the table, because its row is used from here on.
  if (column < 0 || column > kMaxColumn || !wanted) {
    PostOnStatement(stmt, NATIVE_INVALID_PARAMETER_NUMBER);
    return SQL_ERROR;
  }
  JavaFields fields(env, self);
  // The signature has to agree with the setter used below: a String goes through SetTextField, a
  // number through SetIntField.
  jfieldID field = fields.Find(wanted->name, wanted->text ? kStringSignature : kIntSignature);
  if (!field) {
    PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }
  // The array is one byte longer than the size the engine is given, and starts zeroed, so the text
  // is terminated even when nothing is written to it.
  char text[kLongTextSize + 1] = "";
  SQLSMALLINT textLength = 0;
  SQLLEN numeric = 0;
  // The engine is offered both a text buffer and a number; which of them is read afterwards
  // depends on wanted->text alone. The size of 15360 fits the signed 16-bit argument.
  SQLRETURN result = ForwardSQLColAttributes(stmt, static_cast<SQLUSMALLINT>(column),
                                             wanted->code, text,
                                             static_cast<SQLSMALLINT>(kLongTextSize),
                                             &textLength, &numeric);
  if (!IsSuccess(result)) return result;
  if (!wanted->text) {
    env->SetIntField(self, field, static_cast<jint>(numeric));
  } else if (!SetTextField(env, self, field, text, kLongTextCapacity)) {
    PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }
  return result;
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlRowCount(JNIEnv* env, jobject self,
                                                                     jint hstmt) {
  HSTMT stmt = StmtFromJava(hstmt);
  JavaFields fields(env, self);
  jfieldID rowCount = fields.Find("rowCount", kIntSignature);
  if (!rowCount) {
    PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }
  SQLLEN count = 0;
  SQLRETURN result = ForwardSQLRowCount(stmt, &count);
  // The field is written only on success, so after a failure it still holds the count of an
  // earlier call; Java has to look at the result first.
  if (IsSuccess(result)) env->SetIntField(self, rowCount, static_cast<jint>(count));
  return result;
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlSetCursorName(JNIEnv* env, jobject,
                                                                          jint hstmt,
                                                                          jstring name) {
  HSTMT stmt = StmtFromJava(hstmt);
  NarrowedString text(env, name);
  switch (text.status()) {
    case NarrowedString::kOk:
      // An empty name narrows successfully, so it has to be caught here by its length before it
      // reaches the engine.
      if (text.length() > 0) break;
      PostOnStatement(stmt, NATIVE_INVALID_CURSOR_NAME);
      return SQL_ERROR;
    case NarrowedString::kNull:
    case NarrowedString::kAllocationFailed:
      PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
      return SQL_ERROR;
    // Unlike in sqlPrepare, a name that cannot be narrowed is reported as an invalid parameter and
    // not as a general error.
    case NarrowedString::kNarrowingFailed:
      PostOnStatement(stmt, NATIVE_INVALID_PARAMETER_NUMBER);
      return SQL_ERROR;
  }
  return ForwardSQLSetCursorName(stmt, reinterpret_cast<SQLCHAR*>(text.text()), SQL_NTS);
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlGetCursorName(JNIEnv* env,
                                                                          jobject self,
                                                                          jint hstmt) {
  HSTMT stmt = StmtFromJava(hstmt);
  JavaFields fields(env, self);
  jfieldID cursorName = fields.Find("cursorName", kStringSignature);
  if (!cursorName) {
    PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }
  // Zeroed and one byte longer than the size passed, as in sqlColAttributes, so SetTextField finds
  // a terminator.
  char name[kLongTextSize + 1] = "";
  SQLSMALLINT length = 0;
  SQLRETURN result = ForwardSQLGetCursorName(stmt, reinterpret_cast<SQLCHAR*>(name),
                                             static_cast<SQLSMALLINT>(kLongTextSize), &length);
  if (!IsSuccess(result)) return result;
  if (!SetTextField(env, self, cursorName, name, kLongTextCapacity)) {
    PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }
  return result;
}

// Takes all three handles and passes them on as they come, so Java chooses whose error is read by
// the ones it leaves 0, which turn into null handles.
jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlStmtError(JNIEnv* env, jobject self,
                                                                      jint henv, jint hdbc,
                                                                      jint hstmt) {
  HENV envHandle = EnvFromJava(henv);
  HDBC dbc = ConnFromJava(hdbc);
  HSTMT stmt = StmtFromJava(hstmt);
  JavaFields fields(env, self);
  jfieldID sqlState = fields.Find("sqlState", kStringSignature);
  jfieldID errorMsg = fields.Find("ErrorMsg", kStringSignature);
  // Checked before ForwardSQLError, since reading an error normally removes it from the handle's
  // list; with nowhere to store the texts, the error would be lost.
  if (!sqlState || !errorMsg) {
    PostNativeError(envHandle, dbc, stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }
  char state[kSqlStateSize] = "";
  char message[kMessageSize] = "";
  SQLINTEGER nativeError = 0;
  SQLSMALLINT length = 0;
  SQLRETURN result = ForwardSQLError(envHandle, dbc, stmt, reinterpret_cast<SQLCHAR*>(state),
                                     &nativeError, reinterpret_cast<SQLCHAR*>(message),
                                     kMessageSize - 1, &length);
  // Only SQL_ERROR leaves early. With any other result, such as no more errors, both fields are
  // still written; buffers the engine left alone are empty and clear the texts of the previous
  // error.
  if (result == SQL_ERROR) return result;
  if (!SetTextField(env, self, sqlState, state, kErrorCapacity) ||
      !SetTextField(env, self, errorMsg, message, kErrorCapacity)) {
    PostNativeError(envHandle, dbc, stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }
  return result;
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlColumns(JNIEnv* env, jobject,
                                                                    jint hstmt, jstring table,
                                                                    jstring column) {
  HSTMT stmt = StmtFromJava(hstmt);
  CatalogText tableText(env, table, CatalogText::kEmptyIsAbsent);
  CatalogText columnText(env, column, CatalogText::kEmptyIsAbsent);
  // The arguments are checked in order and only the first failure is posted: if both table and
  // column fail, the message is the table's.
  for (SQLUSMALLINT failure : {tableText.failure(), columnText.failure()}) {
    if (failure) {
      PostOnStatement(stmt, failure);
      return SQL_ERROR;
    }
  }
  // Catalog and schema are passed as absent. An empty table or column from Java is absent as well,
  // so it does not restrict the listing to an empty name.
  return ForwardSQLColumns(stmt, nullptr, 0, nullptr, 0, tableText.text(), tableText.length(),
                           columnText.text(), columnText.length());
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlPrimaryKeys(JNIEnv* env, jobject,
                                                                        jint hstmt,
                                                                        jstring table) {
  HSTMT stmt = StmtFromJava(hstmt);
  // An empty table name is passed on as an empty text, so the engine can tell it from a null one.
  CatalogText tableText(env, table, CatalogText::kEmptyIsText);
  if (SQLUSMALLINT failure = tableText.failure()) {
    PostOnStatement(stmt, failure);
    return SQL_ERROR;
  }
  return ForwardSQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, tableText.text(),
                               tableText.length());
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlProcedures(JNIEnv*, jobject,
                                                                       jint hstmt) {
  // A SQLCHAR array because a string literal is const char and does not convert to SQLCHAR*. The
  // "%" pattern matches every name.
  static SQLCHAR everyProcedure[] = "%";
  return ForwardSQLProcedures(StmtFromJava(hstmt), nullptr, 0, nullptr, 0, everyProcedure,
                              SQL_NTS);
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlGetTypeInfo(JNIEnv*, jobject,
                                                                        jint hstmt) {
  return ForwardSQLGetTypeInfo(StmtFromJava(hstmt), 0 /* every type */);
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlSpecialColumns(
    JNIEnv* env, jobject, jint hstmt, jint identifierType, jstring table, jint scope,
    jint nullable) {
  HSTMT stmt = StmtFromJava(hstmt);
  CatalogText tableText(env, table, CatalogText::kEmptyIsText);
  if (SQLUSMALLINT failure = tableText.failure()) {
    PostOnStatement(stmt, failure);
    return SQL_ERROR;
  }
  // The identifier type, scope and nullable values are not checked here; they are cut to 16 bits
  // and judging them is left to the engine.
  return ForwardSQLSpecialColumns(stmt, static_cast<SQLUSMALLINT>(identifierType), nullptr, 0,
                                  nullptr, 0, tableText.text(), tableText.length(),
                                  static_cast<SQLUSMALLINT>(scope),
                                  static_cast<SQLUSMALLINT>(nullable));
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlStatistics(JNIEnv* env, jobject,
                                                                       jint hstmt,
                                                                       jstring table,
                                                                       jint unique,
                                                                       jint accuracy) {
  HSTMT stmt = StmtFromJava(hstmt);
  // An empty name reaches the engine as a text of its own, while null means that no table was
  // given.
  CatalogText tableText(env, table, CatalogText::kEmptyIsText);
  if (SQLUSMALLINT failure = tableText.failure()) {
    PostOnStatement(stmt, failure);
    return SQL_ERROR;
  }
  return ForwardSQLStatistics(stmt, nullptr, 0, nullptr, 0, tableText.text(),
                              tableText.length(), static_cast<SQLUSMALLINT>(unique),
                              static_cast<SQLUSMALLINT>(accuracy));
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlTables(JNIEnv* env, jobject,
                                                                   jint hstmt,
                                                                   jstring tableTypes,
                                                                   jstring tableName) {
  HSTMT stmt = StmtFromJava(hstmt);
  CatalogText typesText(env, tableTypes, CatalogText::kEmptyIsText);
  CatalogText nameText(env, tableName, CatalogText::kEmptyIsText);
  for (SQLUSMALLINT failure : {typesText.failure(), nameText.failure()}) {
    if (failure) {
      PostOnStatement(stmt, failure);
      return SQL_ERROR;
    }
  }
  // Java passes the types before the name, the engine takes the name before the types; keep the
  // swap when touching either list.
  return ForwardSQLTables(stmt, nullptr, 0, nullptr, 0, nameText.text(), nameText.length(),
                          typesText.text(), typesText.length());
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlTableTypes(JNIEnv*, jobject,
                                                                       jint hstmt) {
  // Empty catalog, schema and table with "%" as the types: the table-type listing.
  static SQLCHAR empty[] = "";
  static SQLCHAR everyType[] = "%";
  return ForwardSQLTables(StmtFromJava(hstmt), empty, 0, empty, 0, empty, 0, everyType, SQL_NTS);
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlGetStmtOption(JNIEnv* env,
                                                                          jobject self,
                                                                          jint hstmt,
                                                                          jint which) {
  HSTMT stmt = StmtFromJava(hstmt);
  // Checked first, because the selections below treat every value other than 0 as the second
  // option: a 2 would otherwise read MaxFieldSize.
  if (which != 0 && which != 1) {
    PostOnStatement(stmt, NATIVE_INVALID_PARAMETER_NUMBER);
    return SQL_ERROR;
  }
  JavaFields fields(env, self);
  jfieldID field = fields.Find(which == 0 ? "MaxRows" : "MaxFieldSize", kIntSignature);
  if (!field) {
    PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }
  // Pointer-wide and zeroed: an option word written at either width reads back right.
  SQLULEN value = 0;
  SQLRETURN result = ForwardSQLGetStmtOption(
      stmt, which == 0 ? kStmtOptionMaxRows : kStmtOptionMaxLength, &value);
  // The value goes through uint32_t, so only its low 32 bits reach Java: 4294967295 arrives as -1.
  // On failure the field is left alone.
  if (IsSuccess(result))
    env->SetIntField(self, field, static_cast<jint>(static_cast<uint32_t>(value)));
  return result;
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlSetStmtOption(JNIEnv*, jobject,
                                                                          jint hstmt,
                                                                          jint which,
                                                                          jint value) {
  HSTMT stmt = StmtFromJava(hstmt);
  if (which != 0 && which != 1) {
    PostOnStatement(stmt, NATIVE_INVALID_PARAMETER_NUMBER);
    return SQL_ERROR;
  }
  // Through uint32_t the value is widened without its sign: -1 becomes 4294967295 even where
  // SQLULEN has 64 bits. This mirrors the conversion in sqlGetStmtOption, so a value set and read
  // back keeps its bits.
  return ForwardSQLSetStmtOption(stmt, which == 0 ? kStmtOptionMaxRows : kStmtOptionMaxLength,
                                 static_cast<SQLULEN>(static_cast<uint32_t>(value)));
}
