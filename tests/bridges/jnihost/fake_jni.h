// A JNIEnv without a Java VM: a JNI function table over a small object model (classes with
// fields by name and type signature, objects, strings, one pending exception), so that the
// bridge's natives can run in a plain test program, under the sanitizers and under wine.
//
// It is stricter than a VM: a call made with an exception pending, a field used with the wrong
// type or on an object of another class, a null string handed to a string function, a string
// buffer released twice or never: each is recorded as a fault, where a VM would crash or go
// astray. String buffers are exact heap copies (GetStringChars' is not terminated, as JNI
// allows), so a native that reads past one shows under the address sanitizer. Every function
// of the table that the natives have no business calling stops the program, naming its slot.
//
// Failures can be injected: a field lookup fails when the class lacks the field or declares it
// with another signature; NewString, GetStringChars and GetStringUTFChars fail on demand. Each
// failure leaves the exception a VM would throw pending.
#pragma once

#include <jni.h>

#include <memory>
#include <string>
#include <vector>

namespace jnihost {

struct FieldDecl {
  std::string name;
  std::string signature;  // "I", "S", "Ljava/lang/String;" ...
  bool isStatic = false;
};

// The fields of the three Java classes whose natives the bridge implements.
std::vector<FieldDecl> EnvFields();
std::vector<FieldDecl> ConnectFields();
std::vector<FieldDecl> StmtFields();
// The same list without the named field, or with it under another signature.
std::vector<FieldDecl> Without(std::vector<FieldDecl> fields, const std::string& name);
std::vector<FieldDecl> Retyped(std::vector<FieldDecl> fields, const std::string& name,
                               const std::string& signature);

enum class Injected { NewString, GetStringChars, GetStringUTFChars };

class FakeJni {
 public:
  FakeJni();
  ~FakeJni();
  FakeJni(const FakeJni&) = delete;
  FakeJni& operator=(const FakeJni&) = delete;

  JNIEnv* env();

  jclass DefineClass(const std::string& name, const std::vector<FieldDecl>& fields);
  jobject NewObject(jclass cls);  // every field zero or null
  jstring String(const std::u16string& text);
  jstring String(const std::string& latin1);  // each byte one character

  // Field values as Java code would read and write them. A name the object's class lacks fails
  // the test and gives zero.
  jint Int(jobject object, const std::string& name);
  jshort Short(jobject object, const std::string& name);
  jbyte Byte(jobject object, const std::string& name);
  jfloat Float(jobject object, const std::string& name);
  jdouble Double(jobject object, const std::string& name);
  bool IsNull(jobject object, const std::string& name);
  // The String field's characters, each below 256 as one byte ("<null>" for null, "<?>" for
  // a wider character); WideText gives the characters themselves.
  std::string Text(jobject object, const std::string& name);
  std::u16string WideText(jobject object, const std::string& name);
  jint StaticInt(jclass cls, const std::string& name);
  void SetInt(jobject object, const std::string& name, jint value);
  void SetShort(jobject object, const std::string& name, jshort value);
  void SetFloat(jobject object, const std::string& name, jfloat value);
  void SetDouble(jobject object, const std::string& name, jdouble value);
  void SetString(jobject object, const std::string& name, jstring value);
  void SetStaticInt(jclass cls, const std::string& name, jint value);

  // The call after `skip` successful ones of that function fails once.
  void Fail(Injected function, int skip = 0);
  // Whether that failure is still to come; Disarm takes back every one still to come.
  bool Armed(Injected function) const;
  void Disarm();

  // The faults recorded since the last call, which clears them.
  std::vector<std::string> TakeFaults();
  bool ExceptionPending() const;
  // String buffers handed out and not yet released.
  size_t HeldBuffers() const;

  struct State;  // the object model, shared with the table's functions

 private:
  std::unique_ptr<State> state_;
};

}  // namespace jnihost
