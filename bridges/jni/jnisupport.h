// What every native shares: engine handles as Java ints, the text conversions between Java
// strings and the ANSI code page, field lookups by name and signature, and the diagnostics a
// native posts itself. A failed lookup, string access or NewString leaves a Java exception
// pending; every helper here clears it, so the Java caller sees the native's result instead.
#pragma once

#include <jni.h>
#include <stddef.h>
#include <stdint.h>

#include "engine/include/sqlcore.h"

// Messages of sqlcore's string table that the natives post themselves.
enum NativeMessageId : SQLUSMALLINT {
  NATIVE_INVALID_CONNECTION_ATTRIBUTE = 23303,
  NATIVE_INVALID_CURSOR_NAME = 23320,
  NATIVE_GENERAL_ERROR = 23341,
  NATIVE_MEMORY_ALLOCATION_FAILURE = 23342,
  NATIVE_INVALID_PARAMETER_NUMBER = 23354,
  NATIVE_FIELD_NOT_FOUND = 23414,
};

// Buffer sizes of the contract with the Java classes.
constexpr size_t kLongTextSize = 15360;   // data, browse lists, cursor names, attribute texts
constexpr jsize kLongTextCapacity = 15361;
constexpr size_t kOptionTextSize = 256;
constexpr size_t kMessageSize = 512;
constexpr size_t kSqlStateSize = 6;

inline bool IsSuccess(SQLRETURN result) {
  return result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO;
}

// JavaValueKind: what sqlGetData fetches and sqlBindParameter binds.
enum JavaValueKind : jint {
  JV_STRING = 1,
  JV_BYTE = 2,
  JV_SHORT = 3,
  JV_INT = 4,
  JV_LONG = 5,
  JV_FLOAT = 6,
  JV_DOUBLE = 7,
  JV_DATE = 8,
  JV_TIME = 9,
  JV_TIMESTAMP = 10,
};

// The C type each kind is fetched and bound with; 0 for a value outside the kinds.
inline SQLSMALLINT CTypeOfKind(jint kind) {
  switch (kind) {
    case JV_STRING: return SQL_C_CHAR;
    case JV_BYTE: return SQL_C_STINYINT;
    case JV_SHORT: return SQL_C_SSHORT;
    case JV_INT:
    case JV_LONG: return SQL_C_SLONG;
    case JV_FLOAT: return SQL_C_FLOAT;
    case JV_DOUBLE: return SQL_C_DOUBLE;
    case JV_DATE: return SQL_C_DATE;
    case JV_TIME: return SQL_C_TIME;
    case JV_TIMESTAMP: return SQL_C_TIMESTAMP;
    default: return 0;
  }
}

// The engine's date, time and timestamp structures (SQL_C_DATE, SQL_C_TIME, SQL_C_TIMESTAMP).
struct JavaDateValue {
  int16_t year;
  uint16_t month;
  uint16_t day;
};
struct JavaTimeValue {
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
};
struct JavaTimestampValue {
  int16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint32_t fraction;
};
static_assert(sizeof(JavaDateValue) == 6 && sizeof(JavaTimeValue) == 6 &&
                  sizeof(JavaTimestampValue) == 16,
              "the engine's structure sizes");

// Engine handles are 32-bit ids; Java keeps them in int fields and arguments.
inline void* HandleFromJava(jint value) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
}
inline HENV EnvFromJava(jint value) { return static_cast<HENV>(HandleFromJava(value)); }
inline HDBC ConnFromJava(jint value) { return static_cast<HDBC>(HandleFromJava(value)); }
inline HSTMT StmtFromJava(jint value) { return static_cast<HSTMT>(HandleFromJava(value)); }
inline jint HandleToJava(const void* handle) {
  return static_cast<jint>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)));
}

// count Java characters into output (size bytes) in the ANSI code page, terminated: nonzero on
// success. A text that needs more than size - 1 bytes fails; no characters is an empty text.
int NarrowText(const jchar* chars, jsize count, char* output, size_t size);
// The terminated text in the ANSI code page into wide (capacity characters): the character
// count, 0 for an empty text or a failed conversion.
jsize WidenText(const char* text, jchar* wide, jsize capacity);

// A Java string narrowed to the ANSI code page for the length of one native: GetStringLength,
// GetStringChars, a block of length + 1 bytes, NarrowText. The characters are released and the
// block freed when it goes.
class NarrowedString {
 public:
  enum Status { kOk, kNull, kAllocationFailed, kNarrowingFailed };
  NarrowedString(JNIEnv* env, jstring string);
  ~NarrowedString();
  NarrowedString(const NarrowedString&) = delete;
  NarrowedString& operator=(const NarrowedString&) = delete;

  Status status() const { return status_; }
  // The text; only with kOk.
  char* text() const { return text_; }
  // The Java string's character count (0 for null).
  jsize length() const { return length_; }
  // The block is wiped before it is freed: it may hold a password.
  void WipeWhenDone() { wipe_ = true; }

 private:
  JNIEnv* env_;
  jstring string_;
  const jchar* chars_ = nullptr;
  char* text_ = nullptr;
  jsize length_ = 0;
  Status status_ = kNull;
  bool wipe_ = false;
};

// Field lookups on the class of one object; the class is got once per native call.
class JavaFields {
 public:
  JavaFields(JNIEnv* env, jobject object);
  // The field's ID, or null with the pending NoSuchFieldError cleared.
  jfieldID Find(const char* name, const char* signature);
  jfieldID FindStatic(const char* name, const char* signature);
  jclass objectClass() const { return class_; }

 private:
  JNIEnv* env_;
  jclass class_;
};

constexpr const char kIntSignature[] = "I";
constexpr const char kShortSignature[] = "S";
constexpr const char kByteSignature[] = "B";
constexpr const char kFloatSignature[] = "F";
constexpr const char kDoubleSignature[] = "D";
constexpr const char kStringSignature[] = "Ljava/lang/String;";

// The text widened (capacity characters) into a new String stored in the field: false when
// NewString failed (the exception cleared, the field unchanged).
bool SetTextField(JNIEnv* env, jobject object, jfieldID field, const char* text, jsize capacity);

// Zeroes size bytes in a way the compiler keeps even right before a free.
void WipeBuffer(void* buffer, size_t size);

// Posts messageId on the handles given (any of them null); the natives' own failures.
void PostNativeError(HENV henv, HDBC hdbc, HSTMT hstmt, SQLUSMALLINT messageId);
