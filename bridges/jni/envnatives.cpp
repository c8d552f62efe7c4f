// The natives of KestronaEnvCLI: the environment and its diagnostics.
#include "varnholt_jdbc_kestrona_KestronaEnvCLI.h"

#include "bridges/common/forwarders.h"
#include "bridges/jni/jnisupport.h"

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaEnvCLI_sqlAllocEnv(JNIEnv* env, jobject self) {
  JavaFields fields(env, self);
  // Looked up before the allocation: a field found missing afterwards would leave the
  // environment's reference behind with no handle for Java to free it by.
  jfieldID hEnv = fields.FindStatic("hEnv", kIntSignature);
  if (!hEnv) return SQL_ERROR;
  HENV henv = nullptr;
  SQLRETURN result = ForwardSQLAllocEnv(&henv);
  if (result == SQL_SUCCESS)
    env->SetStaticIntField(fields.objectClass(), hEnv, HandleToJava(henv));
  return result;
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaEnvCLI_sqlFreeEnv(JNIEnv*, jobject, jint henv) {
  return ForwardSQLFreeEnv(EnvFromJava(henv));
}

jint JNICALL Java_varnholt_jdbc_kestrona_KestronaEnvCLI_sqlEnvError(JNIEnv* env, jobject self,
                                                                    jint henv) {
  JavaFields fields(env, self);
  jfieldID sqlState = fields.Find("sqlState", kStringSignature);
  jfieldID errorMsg = fields.Find("ErrorMsg", kStringSignature);
  char state[kSqlStateSize] = "";
  char message[kMessageSize] = "";
  SQLINTEGER nativeError = 0;
  SQLSMALLINT length = 0;
  SQLRETURN result = ForwardSQLError(EnvFromJava(henv), nullptr, nullptr,
                                     reinterpret_cast<SQLCHAR*>(state), &nativeError,
                                     reinterpret_cast<SQLCHAR*>(message), kMessageSize - 1,
                                     &length);
  if (!IsSuccess(result) || !sqlState || !errorMsg)
    return result;
  if (!SetTextField(env, self, sqlState, state, kSqlStateSize) ||
      !SetTextField(env, self, errorMsg, message, kMessageSize))
    return SQL_ERROR;
  return result;
}
