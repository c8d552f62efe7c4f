// The JNI bridge as a Java VM binds it: loaded once from beside the test program, each native
// found under its export name on this host (the JNI short name; on 32-bit Windows the standard
// call's decoration of it, "_Java_..._sqlAllocEnv@8"), and called with a JNIEnv and the object.
#pragma once

#include <jni.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace jnihost {

struct Native {
  const char* cls;  // KestronaEnvCLI, KestronaConnectCLI, KestronaStmtCLI
  const char* method;
  const char* signature;  // its JNI type signature, "(ILjava/lang/String;)I"
};

// Every native of the three classes.
const std::vector<Native>& Natives();
// The export name of a native on this host.
std::string ExportName(const Native& native);
// The native of that class and method, as the bridge exports it; nullptr when the bridge
// is not loadable or lacks the export. *error says why.
void* FindNative(const char* cls, const char* method, std::string* error);
const Native* NativeOf(const char* cls, const char* method);

// The argument letters of a signature ("II" for "(II)I", "IL" for "(ILjava/lang/String;)I").
std::string ArgumentLetters(const char* signature);

// What a native receives for a test's argument: a number as a Java int, nullptr as a null
// String.
template <typename A>
using JavaArgument = typename std::conditional<
    std::is_integral<A>::value || std::is_enum<A>::value, jint,
    typename std::conditional<std::is_same<A, std::nullptr_t>::value, jstring, A>::type>::type;

template <typename A>
constexpr char LetterOf() {
  static_assert(std::is_same<A, jint>::value || std::is_same<A, jstring>::value,
                "the natives take int and String arguments only");
  return std::is_same<A, jint>::value ? 'I' : 'L';
}

// Calls the native with the arguments; a missing native, or arguments that do not match its
// signature, fail the test and give -9999.
template <typename... A>
jint CallNative(JNIEnv* env, const char* cls, const char* method, jobject self, A... args) {
  const Native* native = NativeOf(cls, method);
  if (!native) {
    ADD_FAILURE() << cls << "." << method << " is no native of the class";
    return -9999;
  }
  const char letters[] = {LetterOf<JavaArgument<A>>()..., '\0'};
  if (ArgumentLetters(native->signature) != letters) {
    ADD_FAILURE() << cls << "." << method << " called with arguments " << letters
                  << " against " << native->signature;
    return -9999;
  }
  std::string error;
  void* entry = FindNative(cls, method, &error);
  if (!entry) {
    ADD_FAILURE() << error;
    return -9999;
  }
  using Function = jint(JNICALL*)(JNIEnv*, jobject, JavaArgument<A>...);
  return reinterpret_cast<Function>(entry)(env, self, static_cast<JavaArgument<A>>(args)...);
}

}  // namespace jnihost
