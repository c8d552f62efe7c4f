// Text conversions, field lookups and the natives' own diagnostics (see jnisupport.h).
#include "bridges/jni/jnisupport.h"

#include <cstdlib>
#include <cstring>

#include "bridges/common/forwarders.h"
#include "winapi.h"

int NarrowText(const jchar* chars, jsize count, char* output, size_t size) {
  if (!output || size < 1) return 0;
  if (count <= 0) {
    // WideCharToMultiByte refuses an empty input; the empty text is still a text.
    output[0] = '\0';
    return count == 0;
  }
  // The call takes an int, so a larger size is clamped until size - 1 is exactly INT32_MAX; cast
  // unclamped, it could turn negative.
  if (size - 1 > static_cast<size_t>(INT32_MAX)) size = static_cast<size_t>(INT32_MAX) + 1;
  int written = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(chars), count, output,
                                    static_cast<int>(size - 1), nullptr, nullptr);
  if (written <= 0) return 0;
  // With an explicit count the call writes no terminator, so one byte was held back for it: "abc"
  // with size 4 gets 3 bytes, then the zero at index 3.
  output[written] = '\0';
  return 1;
}

jsize WidenText(const char* text, jchar* wide, jsize capacity) {
  if (!text || !wide || capacity < 1) return 0;
  size_t length = std::strlen(text);
  if (length == 0 || length > static_cast<size_t>(INT32_MAX)) return 0;
  // The terminator is left out of the length, so the count returned covers the text only and wide
  // is not terminated; callers must go by the count.
  int count = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, static_cast<int>(length),
                                  reinterpret_cast<LPWSTR>(wide), capacity);
  return count > 0 ? count : 0;
}

// A null string leaves status_ at kNull. The reference is borrowed and needed again by the
// destructor, so the object must not outlive the native call that received it.
NarrowedString::NarrowedString(JNIEnv* env, jstring string) : env_(env), string_(string) {
  if (!string) return;
  length_ = env->GetStringLength(string);
  chars_ = env->GetStringChars(string, nullptr);
  if (!chars_) {
    env->ExceptionClear();
    status_ = kAllocationFailed;
    return;
  }
  // One byte per character plus the terminator. Where the code page needs two bytes for a
  // character the text may not fit, and NarrowText then reports failure instead of cutting it.
  text_ = static_cast<char*>(std::malloc(static_cast<size_t>(length_) + 1));
  if (!text_) {
    status_ = kAllocationFailed;
    return;
  }
  status_ = NarrowText(chars_, length_, text_, static_cast<size_t>(length_) + 1) ? kOk
                                                                                 : kNarrowingFailed;
}

NarrowedString::~NarrowedString() {
  if (chars_) env_->ReleaseStringChars(string_, chars_);
  if (text_ && wipe_) WipeBuffer(text_, static_cast<size_t>(length_) + 1);
  std::free(text_);
}

JavaFields::JavaFields(JNIEnv* env, jobject object)
    : env_(env), class_(object ? env->GetObjectClass(object) : nullptr) {}

jfieldID JavaFields::Find(const char* name, const char* signature) {
  if (!class_) return nullptr;
  jfieldID field = env_->GetFieldID(class_, name, signature);
  if (!field) env_->ExceptionClear();
  return field;
}

jfieldID JavaFields::FindStatic(const char* name, const char* signature) {
  if (!class_) return nullptr;
  jfieldID field = env_->GetStaticFieldID(class_, name, signature);
  if (!field) env_->ExceptionClear();
  return field;
}

bool SetTextField(JNIEnv* env, jobject object, jfieldID field, const char* text, jsize capacity) {
  // The largest capacity of the contract; a stack local, as every result buffer is.
  jchar wide[kLongTextCapacity];
  if (capacity > kLongTextCapacity) capacity = kLongTextCapacity;
  // An empty text or a failed conversion gives 0, and NewString then makes an empty String, so the
  // field's old value is still replaced.
  jsize count = WidenText(text, wide, capacity);
  jstring string = env->NewString(wide, count);
  if (!string) {
    env->ExceptionClear();
    return false;
  }
  env->SetObjectField(object, field, string);
  env->DeleteLocalRef(string);
  return true;
}

void WipeBuffer(void* buffer, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
  while (size--) *p++ = 0;
}

void PostNativeError(HENV henv, HDBC hdbc, HSTMT hstmt, SQLUSMALLINT messageId) {
  ForwardSetSQLError(henv, hdbc, hstmt, messageId);
}
