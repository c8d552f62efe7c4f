// The natives of KestronaConnectCLI: connections, their options and the driver information.
#include "varnholt_jdbc_kestrona_KestronaConnectCLI.h"

#include <cstring>

#include "bridges/common/forwarders.h"
#include "bridges/jni/jnisupport.h"

namespace {

// Room for the completed connection string that sqlDriverConnect receives and then wipes.
constexpr size_t kConnectOutputSize = 256;
// The two limits differ although both go to SetTextField for the same sOption field: this one
// bounds option texts, the next one information texts.
constexpr jsize kOptionCapacity = 257;
constexpr jsize kInfoCapacity = 256;

// A text option or information value: the engine's buffer, plus one byte that stays zero so
// that a value filling the whole buffer, or a numeric value written where a text was asked,
// still ends inside it.
struct OptionText {
  // The size told to the engine is kOptionTextSize, without the extra byte, so the terminator
  // survives a full buffer. Keep the zero initialiser: nothing else writes that last byte.
  char text[kOptionTextSize + 1] = {};
};

}  // namespace

// The return value carries only the engine's code; the new handle travels to Java through the
// hConn field, which is left untouched when the allocation fails.
jint JNICALL Java_varnholt_jdbc_kestrona_KestronaConnectCLI_sqlAllocConnect(JNIEnv* env,
                                                                            jobject self,
                                                                            jint henv) {
  JavaFields fields(env, self);
  // Looked up first: a connection made for a missing field would have no handle to free it by.
  jfieldID hConn = fields.Find("hConn", kIntSignature);
  if (!hConn) {
    // Posted on the environment, because no connection exists yet that could hold the error.
    PostNativeError(EnvFromJava(henv), nullptr, nullptr, NATIVE_FIELD_NOT_FOUND);
    return SQL_ERROR;
  }
  HDBC hdbc = nullptr;
  SQLRETURN result = ForwardSQLAllocConnect(EnvFromJava(henv), &hdbc);
  if (IsSuccess(result)) env->SetIntField(self, hConn, HandleToJava(hdbc));
  return result;
}

// Nothing is disconnected here: ODBC expects sqlDisconnect first, and the engine's refusal of a
// handle still in use goes back to Java unchanged.
jint JNICALL Java_varnholt_jdbc_kestrona_KestronaConnectCLI_sqlFreeConnect(JNIEnv*, jobject,
                                                                           jint hdbc) {
  return ForwardSQLFreeConnect(ConnFromJava(hdbc));
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaConnectCLI_sqlDriverConnect(JNIEnv* env,
                                                                             jobject,
                                                                             jint hdbc,
                                                                             jstring connection) {
  HDBC dbc = ConnFromJava(hdbc);
  // A null string is refused as the empty one is: there is nothing to connect with.
  NarrowedString text(env, connection);
  // Requested before the first return, so the narrowed copy is covered on the refusal path as well
  // as after the connect.
  text.WipeWhenDone();
  // Null, unconvertible and empty strings share one answer, and none of them reaches the engine.
  if (text.status() != NarrowedString::kOk || text.length() == 0) {
    PostNativeError(nullptr, dbc, nullptr, NATIVE_INVALID_CONNECTION_ATTRIBUTE);
    return SQL_ERROR;
  }
  char output[kConnectOutputSize] = "";
  SQLSMALLINT outputLength = 0;
  // The result is kept instead of returned at once, so that the wipe below runs after a failed
  // connect too. SQL_NTS lets the engine find the end of the input by its terminator.
  SQLRETURN result = ForwardSQLDriverConnect(
      dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.text()), SQL_NTS,
      reinterpret_cast<SQLCHAR*>(output), kConnectOutputSize, &outputLength, 1 /* complete */);
  // The completed string echoes the password; Java never sees it.
  WipeBuffer(output, sizeof output);
  return result;
}

// One step of ODBC's browse dialogue. The engine's list of attributes goes into sBrowseList; while
// the answer is SQL_NEED_DATA, the caller is expected to call again on the same connection with
// the values filled in.
jint JNICALL Java_varnholt_jdbc_kestrona_KestronaConnectCLI_sqlBrowseConnect(JNIEnv* env,
                                                                             jobject self,
                                                                             jint hdbc,
                                                                             jstring browse) {
  HDBC dbc = ConnFromJava(hdbc);
  // A null string browses as the empty one does: the first step of the dialogue.
  NarrowedString text(env, browse);
  text.WipeWhenDone();
  // An array rather than a literal, since the engine's input parameter is a pointer to non-const
  // characters.
  static char empty[] = "";
  char* input = empty;
  if (browse && text.length() > 0) {
    if (text.status() != NarrowedString::kOk) {
      PostNativeError(nullptr, dbc, nullptr, NATIVE_INVALID_CONNECTION_ATTRIBUTE);
      return SQL_ERROR;
    }
    input = text.text();
  }
  JavaFields fields(env, self);
  jfieldID sBrowseList = fields.Find("sBrowseList", kStringSignature);
  // Checked before the engine call, so a missing field does not move the dialogue on with a list
  // that could not be delivered.
  if (!sBrowseList) {
    PostNativeError(nullptr, dbc, nullptr, NATIVE_FIELD_NOT_FOUND);
    return SQL_ERROR;
  }
  // One byte beyond what the engine may fill: a full list has no terminator of its own.
  char output[kLongTextSize + 1] = "";
  SQLSMALLINT outputLength = 0;
  SQLRETURN result = ForwardSQLBrowseConnect(
      dbc, reinterpret_cast<SQLCHAR*>(input), static_cast<SQLSMALLINT>(std::strlen(input)),
      reinterpret_cast<SQLCHAR*>(output), static_cast<SQLSMALLINT>(kLongTextSize), &outputLength);
  // SQL_NEED_DATA is the normal answer in mid-dialogue and comes with a list, so it must go on to
  // the field. Any other code outside these three leaves sBrowseList as it was.
  if (result != SQL_SUCCESS && result != SQL_SUCCESS_WITH_INFO && result != SQL_NEED_DATA)
    return result;
  // The length is the whole list's, which may exceed what the buffer took.
  size_t cut = outputLength < 0 ? 0 : static_cast<size_t>(outputLength);
  // A negative length gives index 0 and an empty list; a length of kLongTextSize + 5 is held to
  // index kLongTextSize, the spare last byte.
  output[cut < kLongTextSize ? cut : kLongTextSize] = '\0';
  // The engine has already taken its step by now, so this SQL_ERROR reports a list that could not
  // be stored, not a refused connect.
  if (!SetTextField(env, self, sBrowseList, output, kLongTextCapacity)) {
    PostNativeError(nullptr, dbc, nullptr, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }
  return result;
}

// In ODBC this ends the connection but keeps its handle, which can connect again or go to
// sqlFreeConnect.
jint JNICALL Java_varnholt_jdbc_kestrona_KestronaConnectCLI_sqlDisconnect(JNIEnv*, jobject,
                                                                          jint hdbc) {
  return ForwardSQLDisconnect(ConnFromJava(hdbc));
}

// Fetches one error record. SQLError removes what it returns, so repeated calls walk through the
// queue until the engine has no more. The native error code is received but not passed to Java.
jint JNICALL Java_varnholt_jdbc_kestrona_KestronaConnectCLI_sqlConnError(JNIEnv* env,
                                                                         jobject self,
                                                                         jint henv, jint hdbc) {
  JavaFields fields(env, self);
  jfieldID sqlState = fields.Find("sqlState", kStringSignature);
  jfieldID errorMsg = fields.Find("ErrorMsg", kStringSignature);
  char state[kSqlStateSize] = "";
  // The initialiser zeroes the whole array and the engine is told one byte less, so even a message
  // that fills its space stays terminated.
  char message[kMessageSize] = "";
  SQLINTEGER nativeError = 0;
  SQLSMALLINT length = 0;
  SQLRETURN result = ForwardSQLError(EnvFromJava(henv), ConnFromJava(hdbc), nullptr,
                                     reinterpret_cast<SQLCHAR*>(state), &nativeError,
                                     reinterpret_cast<SQLCHAR*>(message), kMessageSize - 1,
                                     &length);
  // Here a missing field posts no error, unlike in the other natives of this class: both fields
  // stay as they were and the engine's code is returned.
  if (!IsSuccess(result) || !sqlState || !errorMsg) return result;
  if (!SetTextField(env, self, sqlState, state, kSqlStateSize) ||
      !SetTextField(env, self, errorMsg, message, kMessageSize)) {
    PostNativeError(EnvFromJava(henv), ConnFromJava(hdbc), nullptr,
                    NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }
  return result;
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaConnectCLI_sqlSetStringConnectOption(
    JNIEnv* env, jobject, jint hdbc, jint option, jstring value) {
  HDBC dbc = ConnFromJava(hdbc);
  NarrowedString text(env, value);
  // Only a non-empty text with status kOk leaves the switch by break; text.text() is used on that
  // path alone. An empty one falls through and is refused as null is.
  switch (text.status()) {
    case NarrowedString::kOk:
      if (text.length() > 0) break;
      [[fallthrough]];
    case NarrowedString::kNull:
    case NarrowedString::kNarrowingFailed:
      PostNativeError(nullptr, dbc, nullptr, NATIVE_INVALID_CONNECTION_ATTRIBUTE);
      return SQL_ERROR;
    case NarrowedString::kAllocationFailed:
      PostNativeError(nullptr, dbc, nullptr, NATIVE_MEMORY_ALLOCATION_FAILURE);
      return SQL_ERROR;
  }
  // For text options the value word is the pointer itself, so text has to outlive this call.
  return ForwardSQLSetConnectOption(dbc, static_cast<SQLUSMALLINT>(option),
                                    reinterpret_cast<SQLULEN>(text.text()));
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaConnectCLI_sqlSetIntConnectOption(
    JNIEnv*, jobject, jint hdbc, jint option, jint value) {
  // Going through uint32_t stops sign extension: -1 is passed as 0xFFFFFFFF even where SQLULEN has
  // 64 bits.
  return ForwardSQLSetConnectOption(ConnFromJava(hdbc), static_cast<SQLUSMALLINT>(option),
                                    static_cast<SQLULEN>(static_cast<uint32_t>(value)));
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaConnectCLI_sqlGetStringConnectOption(
    JNIEnv* env, jobject self, jint hdbc, jint option) {
  HDBC dbc = ConnFromJava(hdbc);
  JavaFields fields(env, self);
  jfieldID sOption = fields.Find("sOption", kStringSignature);
  if (!sOption) {
    PostNativeError(nullptr, dbc, nullptr, NATIVE_FIELD_NOT_FOUND);
    return SQL_ERROR;
  }
  OptionText value;
  // SQLGetConnectOption takes no buffer size, so kOptionTextSize must stay at least as large as
  // the longest text option the engine returns.
  SQLRETURN result =
      ForwardSQLGetConnectOption(dbc, static_cast<SQLUSMALLINT>(option), value.text);
  if (!IsSuccess(result)) return result;
  if (!SetTextField(env, self, sOption, value.text, kOptionCapacity)) {
    PostNativeError(nullptr, dbc, nullptr, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }
  return result;
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaConnectCLI_sqlGetIntConnectOption(
    JNIEnv* env, jobject self, jint hdbc, jint option) {
  HDBC dbc = ConnFromJava(hdbc);
  JavaFields fields(env, self);
  jfieldID iOption = fields.Find("iOption", kIntSignature);
  if (!iOption) {
    PostNativeError(nullptr, dbc, nullptr, NATIVE_FIELD_NOT_FOUND);
    return SQL_ERROR;
  }
  // Pointer-wide and zeroed: an option word written at either width reads back right.
  SQLULEN value = 0;
  SQLRETURN result = ForwardSQLGetConnectOption(dbc, static_cast<SQLUSMALLINT>(option), &value);
  // Keeps the low 32 bits, the reverse of sqlSetIntConnectOption: 0xFFFFFFFF comes back as -1.
  if (IsSuccess(result))
    env->SetIntField(self, iOption, static_cast<jint>(static_cast<uint32_t>(value)));
  return result;
}

// Shares the sOption field with sqlGetStringConnectOption, so Java has to read one answer before
// asking for the next.
jint JNICALL Java_varnholt_jdbc_kestrona_KestronaConnectCLI_sqlGetStringInfo(JNIEnv* env,
                                                                             jobject self,
                                                                             jint hdbc,
                                                                             jint infoType) {
  HDBC dbc = ConnFromJava(hdbc);
  JavaFields fields(env, self);
  jfieldID sOption = fields.Find("sOption", kStringSignature);
  if (!sOption) {
    PostNativeError(nullptr, dbc, nullptr, NATIVE_FIELD_NOT_FOUND);
    return SQL_ERROR;
  }
  OptionText value;
  SQLSMALLINT length = 0;
  SQLRETURN result = ForwardSQLGetInfo(dbc, static_cast<SQLUSMALLINT>(infoType), value.text,
                                       static_cast<SQLSMALLINT>(kOptionTextSize), &length);
  if (!IsSuccess(result)) return result;
  if (!SetTextField(env, self, sOption, value.text, kInfoCapacity)) {
    PostNativeError(nullptr, dbc, nullptr, NATIVE_MEMORY_ALLOCATION_FAILURE);
    return SQL_ERROR;
  }
  return result;
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaConnectCLI_sqlGetIntInfo(JNIEnv* env,
                                                                          jobject self,
                                                                          jint hdbc,
                                                                          jint infoType) {
  HDBC dbc = ConnFromJava(hdbc);
  JavaFields fields(env, self);
  jfieldID iOption = fields.Find("iOption", kIntSignature);
  if (!iOption) {
    PostNativeError(nullptr, dbc, nullptr, NATIVE_FIELD_NOT_FOUND);
    return SQL_ERROR;
  }
  // Zeroed and wide enough for every numeric information value (16 or 32 bits).
  SQLULEN value = 0;
  // Numeric information has a fixed size, so no buffer size or length pointer is given. A 16-bit 8
  // fills only the two low bytes; the zeroed rest makes the whole word read 8.
  SQLRETURN result =
      ForwardSQLGetInfo(dbc, static_cast<SQLUSMALLINT>(infoType), &value, 0, nullptr);
  // A 16-bit 0xFFFF arrives as 65535, since nothing sign-extends it, while a 32-bit 0xFFFFFFFF
  // arrives as -1.
  if (IsSuccess(result))
    env->SetIntField(self, iOption, static_cast<jint>(static_cast<uint32_t>(value)));
  return result;
}
