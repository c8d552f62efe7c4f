// The parameter natives of KestronaStmtCLI and the statement's release: the value buffers that
// the engine's parameter bindings point at live in the bridge's ParameterStore.
//
// The store's lock is held from the first look at the store to the last engine call that
// hands a buffer over or takes one back, so a bind, a clear and a release of one statement on
// two threads never free a buffer that the engine still points at. A buffer is freed only once
// the engine binds its successor or has dropped its bindings; until then a failure keeps the
// old buffer, which the engine may still read.
#include "varnholt_jdbc_kestrona_KestronaStmtCLI.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "bridges/common/forwarders.h"
#include "bridges/common/runtime.h"
#include "bridges/jni/jnisupport.h"

namespace {

void PostOnStatement(HSTMT hstmt, SQLUSMALLINT messageId) {
  PostNativeError(nullptr, nullptr, hstmt, messageId);
}

uint32_t StatementId(HSTMT hstmt) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hstmt));
}

class StoreLock {
 public:
  StoreLock() { EnterParameterStore(); }
  ~StoreLock() { LeaveParameterStore(); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
};

// ---- value buffers ----
// A buffer carries its capacity in front of it, so a text binding can tell whether the next
// text still fits.
struct alignas(std::max_align_t) BufferHeader {
  size_t capacity;
};

void* NewValueBuffer(size_t capacity) {
  void* block = std::calloc(1, sizeof(BufferHeader) + capacity);
  if (!block) return nullptr;
  static_cast<BufferHeader*>(block)->capacity = capacity;
  return static_cast<char*>(block) + sizeof(BufferHeader);
}

size_t CapacityOf(void* buffer) {
  return reinterpret_cast<BufferHeader*>(static_cast<char*>(buffer) - sizeof(BufferHeader))
      ->capacity;
}

void FreeValueBuffer(void* buffer) {
  if (buffer) std::free(static_cast<char*>(buffer) - sizeof(BufferHeader));
}

// ---- the store's lists (with the lock held) ----
StatementBindings* FindStatement(uint32_t statement) {
  for (StatementBindings* node = ParameterStoreHead(); node; node = node->next)
    if (node->statement == statement) return node;
  return nullptr;
}

StatementBindings* FindOrAppendStatement(uint32_t statement) {
  StatementBindings* last = nullptr;
  for (StatementBindings* node = ParameterStoreHead(); node; node = node->next) {
    if (node->statement == statement) return node;
    last = node;
  }
  auto* node = static_cast<StatementBindings*>(std::calloc(1, sizeof(StatementBindings)));
  if (!node) return nullptr;
  node->statement = statement;
  node->previous = last;
  if (last)
    last->next = node;
  else
    ParameterStoreHead() = node;
  return node;
}

ParameterBinding* FindOrInsertBinding(StatementBindings* statement, uint16_t number) {
  ParameterBinding* before = nullptr;
  for (ParameterBinding* binding = statement->first; binding; binding = binding->next) {
    if (binding->parameterNumber == number) return binding;
    if (binding->parameterNumber > number) break;
    before = binding;
  }
  auto* binding = static_cast<ParameterBinding*>(std::calloc(1, sizeof(ParameterBinding)));
  if (!binding) return nullptr;
  binding->parameterNumber = number;
  binding->previous = before;
  binding->next = before ? before->next : statement->first;
  if (binding->next) binding->next->previous = binding;
  if (before)
    before->next = binding;
  else
    statement->first = binding;
  return binding;
}

// Unlinks the node and frees it with every binding and buffer it holds.
void DiscardStatement(StatementBindings* node) {
  if (node->previous)
    node->previous->next = node->next;
  else
    ParameterStoreHead() = node->next;
  if (node->next) node->next->previous = node->previous;
  for (ParameterBinding* binding = node->first; binding;) {
    ParameterBinding* next = binding->next;
    FreeValueBuffer(binding->valueBuffer);
    std::free(binding);
    binding = next;
  }
  std::free(node);
}

// ---- sqlBindParameter's tables ----
// The java.sql.Types code as the engine's SQL type; false for a code the engine has no type of.
bool SqlTypeOfTypesCode(jint code, SQLSMALLINT* sqlType) {
  switch (code) {
    case 0: *sqlType = 0; return true;                     // NULL
    case 1: case 12: *sqlType = SQL_VARCHAR; return true;  // CHAR, VARCHAR
    case 2: case 3: case 4: case 5: case 6: case 7: case 8:
      *sqlType = static_cast<SQLSMALLINT>(code);
      return true;
    case -1: *sqlType = -1; return true;  // LONGVARCHAR
    case 91: *sqlType = SQL_DATE; return true;
    case 92: *sqlType = SQL_TIME; return true;
    case 93: *sqlType = SQL_TIMESTAMP; return true;
    default: return false;
  }
}

// The buffer size of a kind the bridge binds, 0 for the kinds it refuses (a text's buffer is
// sized by its column and text).
size_t FixedSizeOfKind(jint kind) {
  switch (kind) {
    case JV_SHORT: return 2;
    case JV_INT: return 4;
    case JV_FLOAT: return 4;
    case JV_DOUBLE: return 8;
    case JV_DATE: return sizeof(JavaDateValue);
    case JV_TIME: return sizeof(JavaTimeValue);
    case JV_TIMESTAMP: return sizeof(JavaTimestampValue);
    default: return 0;
  }
}

// The SQL type a NULL of the kind is bound with.
SQLSMALLINT NullSqlTypeOfKind(jint kind, SQLSMALLINT describedType) {
  switch (kind) {
    case JV_STRING: return describedType;
    case JV_SHORT: return SQL_SMALLINT;
    case JV_INT: return SQL_INTEGER;
    case JV_FLOAT: return SQL_FLOAT;
    case JV_DOUBLE: return SQL_DOUBLE;
    case JV_DATE: return SQL_DATE;
    case JV_TIME: return SQL_TIME;
    default: return SQL_TIMESTAMP;
  }
}

union FixedValue {
  int16_t shortValue;
  int32_t intValue;
  float floatValue;
  double doubleValue;
  JavaDateValue date;
  JavaTimeValue time;
  JavaTimestampValue timestamp;
};

// Reads the kind's Bind fields into value: false when one is missing.
bool ReadFixedValue(JNIEnv* env, jobject self, jint kind, FixedValue* value) {
  JavaFields fields(env, self);
  auto shortField = [&](const char* name, uint16_t* out) {
    jfieldID field = fields.Find(name, kShortSignature);
    if (field) *out = static_cast<uint16_t>(env->GetShortField(self, field));
    return field != nullptr;
  };
  switch (kind) {
    case JV_SHORT: {
      jfieldID field = fields.Find("BindShort", kShortSignature);
      if (!field) return false;
      value->shortValue = env->GetShortField(self, field);
      return true;
    }
    case JV_INT: {
      jfieldID field = fields.Find("BindInt", kIntSignature);
      if (!field) return false;
      value->intValue = static_cast<int32_t>(env->GetIntField(self, field));
      return true;
    }
    case JV_FLOAT: {
      jfieldID field = fields.Find("BindFloat", kFloatSignature);
      if (!field) return false;
      value->floatValue = env->GetFloatField(self, field);
      return true;
    }
    case JV_DOUBLE: {
      jfieldID field = fields.Find("BindDouble", kDoubleSignature);
      if (!field) return false;
      value->doubleValue = env->GetDoubleField(self, field);
      return true;
    }
    case JV_DATE: {
      uint16_t year = 0;
      JavaDateValue& date = value->date;
      if (!shortField("BindYear", &year) || !shortField("BindMonth", &date.month) ||
          !shortField("BindDay", &date.day))
        return false;
      date.year = static_cast<int16_t>(year);
      return true;
    }
    case JV_TIME: {
      JavaTimeValue& time = value->time;
      return shortField("BindHour", &time.hour) && shortField("BindMinute", &time.minute) &&
             shortField("BindSecond", &time.second);
    }
    case JV_TIMESTAMP: {
      uint16_t year = 0;
      JavaTimestampValue& ts = value->timestamp;
      if (!shortField("BindYear", &year) || !shortField("BindMonth", &ts.month) ||
          !shortField("BindDay", &ts.day) || !shortField("BindHour", &ts.hour) ||
          !shortField("BindMinute", &ts.minute) || !shortField("BindSecond", &ts.second))
        return false;
      ts.year = static_cast<int16_t>(year);
      jfieldID fraction = fields.Find("BindFraction", kIntSignature);
      if (!fraction) return false;
      ts.fraction = static_cast<uint32_t>(env->GetIntField(self, fraction));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlBindParameter(
    JNIEnv* env, jobject self, jint hstmt, jint parameter, jint kind, jint typesCode,
    jint scale) {
  HSTMT stmt = StmtFromJava(hstmt);
  StoreLock lock;
  if (parameter < 1) {
    PostOnStatement(stmt, NATIVE_INVALID_PARAMETER_NUMBER);
    return SQL_ERROR;
  }
  SQLSMALLINT markers = 0;
  SQLRETURN result = ForwardSQLNumParams(stmt, &markers);
  if (!IsSuccess(result)) return result;
  if (parameter > markers) {
    PostOnStatement(stmt, NATIVE_INVALID_PARAMETER_NUMBER);
    return SQL_ERROR;
  }
  const uint16_t number = static_cast<uint16_t>(parameter);
  SQLSMALLINT sqlType = 0;
  if (!SqlTypeOfTypesCode(typesCode, &sqlType)) {
    PostOnStatement(stmt, NATIVE_INVALID_PARAMETER_NUMBER);
    return SQL_ERROR;
  }
  StatementBindings* statement = FindOrAppendStatement(StatementId(stmt));
  ParameterBinding* binding = statement ? FindOrInsertBinding(statement, number) : nullptr;
  if (!binding) {
    PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }

  SQLULEN columnSize = 0;
  SQLSMALLINT describedType = 0;
  SQLSMALLINT bindScale = static_cast<SQLSMALLINT>(scale);
  const bool isNull = typesCode == 0;
  if (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL || sqlType == SQL_VARCHAR ||
      sqlType == SQL_LONGVARCHAR || (isNull && kind == JV_STRING)) {
    SQLSMALLINT describedScale = 0;
    SQLSMALLINT nullable = 0;
    result = ForwardSQLDescribeParam(stmt, number, &describedType, &columnSize, &describedScale,
                                     &nullable);
    if (!IsSuccess(result)) return result;
    if ((sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL) && bindScale == 0)
      bindScale = describedScale;
  }
  if (kind != JV_STRING && FixedSizeOfKind(kind) == 0) {  // JV_BYTE, JV_LONG, no kind
    PostOnStatement(stmt, NATIVE_INVALID_PARAMETER_NUMBER);
    return SQL_ERROR;
  }

  // The value is made complete before any buffer changes, so a failure leaves the binding as
  // the engine knows it.
  FixedValue fixed;
  std::memset(&fixed, 0, sizeof fixed);
  static const char kBlank[] = " ";
  static const char kEmpty[] = "";
  const void* source = &fixed;
  size_t sourceSize = FixedSizeOfKind(kind);
  size_t capacity = sourceSize;
  SQLLEN lengthWord = 0;
  jstring bindString = nullptr;
  if (!isNull && kind == JV_STRING) {
    JavaFields fields(env, self);
    jfieldID field = fields.Find("BindString", kStringSignature);
    if (!field) {
      PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
      return SQL_ERROR;
    }
    bindString = static_cast<jstring>(env->GetObjectField(self, field));
  }
  // A null BindString binds the empty text, as one of length 0 does.
  if (bindString && env->GetStringLength(bindString) < 1) bindString = nullptr;
  NarrowedString text(env, bindString);
  if (kind == JV_STRING) {
    const char* chars = kEmpty;
    if (isNull) {
      chars = kBlank;
    } else if (text.status() == NarrowedString::kAllocationFailed) {
      PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
      return SQL_ERROR;
    } else if (text.status() == NarrowedString::kNarrowingFailed) {
      PostOnStatement(stmt, NATIVE_GENERAL_ERROR);
      return SQL_ERROR;
    } else if (text.status() == NarrowedString::kOk) {
      chars = text.text();
    }
    source = chars;
    sourceSize = std::strlen(chars) + 1;
    // The column's size and one, or more when the text is longer: the whole text is copied.
    capacity = (columnSize > sourceSize - 1 ? static_cast<size_t>(columnSize) : sourceSize - 1) + 1;
    lengthWord = SQL_NTS;
  } else if (!isNull && !ReadFixedValue(env, self, kind, &fixed)) {
    PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }
  if (isNull) {
    lengthWord = SQL_NULL_DATA;
    sqlType = NullSqlTypeOfKind(kind, describedType);
  }

  if (binding->valueBuffer && binding->valueKind == kind &&
      CapacityOf(binding->valueBuffer) >= sourceSize) {
    // The engine's binding points at this buffer and length word already: it sees the new
    // value at the next execution, with the type, size and scale it was bound with.
    std::memcpy(binding->valueBuffer, source, sourceSize);
    binding->lengthWord = lengthWord;
    return SQL_SUCCESS;
  }

  void* buffer = NewValueBuffer(capacity);
  if (!buffer) {
    PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }
  std::memcpy(buffer, source, sourceSize);
  const intptr_t previousLength = binding->lengthWord;
  binding->lengthWord = lengthWord;
  result = ForwardSQLBindParameter(stmt, number, SQL_PARAM_INPUT, CTypeOfKind(kind), sqlType,
                                   columnSize, bindScale, buffer, 0, &binding->lengthWord);
  if (!IsSuccess(result)) {
    // The engine keeps its earlier binding, if any, to the earlier buffer.
    binding->lengthWord = previousLength;
    FreeValueBuffer(buffer);
    return result;
  }
  FreeValueBuffer(binding->valueBuffer);
  binding->valueBuffer = buffer;
  binding->valueKind = kind;
  return result;
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_clearParameters(JNIEnv*, jobject,
                                                                         jint hstmt) {
  HSTMT stmt = StmtFromJava(hstmt);
  StoreLock lock;
  StatementBindings* statement = FindStatement(StatementId(stmt));
  if (!statement) return SQL_SUCCESS;
  if (statement->first) {
    // The engine lets go of the buffers before they are freed. When it could not (a time-out,
    // a lost worker) they stay, still bound, and a later clear tries again; a statement the
    // engine no longer knows holds no binding.
    SQLRETURN result = ForwardSQLFreeStmt(stmt, SQL_RESET_PARAMS);
    if (!IsSuccess(result) && result != SQL_INVALID_HANDLE) return result;
  }
  DiscardStatement(statement);
  return SQL_SUCCESS;
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlFreeStmt(JNIEnv*, jobject,
                                                                     jint hstmt) {
  HSTMT stmt = StmtFromJava(hstmt);
  StoreLock lock;
  SQLRETURN result = ForwardSQLFreeStmt(stmt, SQL_DROP);
  // The dropped statement's buffers go with it: they would otherwise stay for the life of the
  // process, and a later statement given the same id would find buffers the engine never bound.
  if (IsSuccess(result)) {
    if (StatementBindings* statement = FindStatement(StatementId(stmt)))
      DiscardStatement(statement);
  }
  return result;
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaStmtCLI_sqlDescribeParam(JNIEnv* env,
                                                                          jobject self,
                                                                          jint hstmt,
                                                                          jint parameter) {
  HSTMT stmt = StmtFromJava(hstmt);
  JavaFields fields(env, self);
  jfieldID paramPrecision = fields.Find("paramPrecision", kIntSignature);
  jfieldID paramScale = fields.Find("paramScale", kShortSignature);
  if (!paramPrecision || !paramScale) {
    PostOnStatement(stmt, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }
  SQLSMALLINT sqlType = 0;
  SQLULEN columnSize = 0;
  SQLSMALLINT scale = 0;
  SQLSMALLINT nullable = 0;
  SQLRETURN result = ForwardSQLDescribeParam(stmt, static_cast<SQLUSMALLINT>(parameter), &sqlType,
                                             &columnSize, &scale, &nullable);
  // Only a description the engine gave is written: any other answer leaves the fields.
  if (!IsSuccess(result)) return result;
  env->SetIntField(self, paramPrecision, static_cast<jint>(columnSize));
  env->SetShortField(self, paramScale, scale);
  return SQL_SUCCESS;
}
