/*
 * Gives native code a working JNIEnv made of plain C++ objects. A native's call lands in a table
 * function, which finds the shared State through the JNIEnv pointer, checks the references and IDs
 * it was given, and either does the work, records a fault or leaves an exception pending. The test
 * reaches the same State through FakeJni's members, which work by field name and ignore a pending
 * exception. State owns every reference until the fake is destroyed, so a pointer handed out stays
 * valid that long, even after DeleteLocalRef. Classes must be defined before objects are made from
 * them, because an object's storage is sized from its class.
 */
#include "tests/bridges/jnihost/fake_jni.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace jnihost {

namespace {

// SetObjectField compares a field's signature with this to decide whether the value must be a
// string.
const char kString[] = "Ljava/lang/String;";

enum class Kind { Class, Object, String, Throwable };

// Every reference the fake hands out points at one of these; the kind tells them apart.
struct Ref {
  explicit Ref(Kind k) : kind(k) {}
  // State deletes every reference through a Ref pointer, so the destructor has to be virtual for
  // the strings and vectors of the derived types to be freed.
  virtual ~Ref() = default;
  Kind kind;
};

struct ClassRef;

struct Field {
  FieldDecl decl;
  ClassRef* owner;
  size_t slot;         // instance fields: index into the object's values
  jvalue staticValue;  // static fields
};

struct ClassRef : Ref {
  ClassRef() : Ref(Kind::Class) {}
  std::string name;
  // Held by pointer because a Field's address is handed out as its jfieldID and must not move when
  // the vector grows.
  std::vector<std::unique_ptr<Field>> fields;
  // Counts the non-static fields only. It gives the next field its slot and a new object the
  // length of its values.
  size_t instanceFields = 0;
};

struct ObjectRef : Ref {
  ObjectRef() : Ref(Kind::Object) {}
  ClassRef* cls = nullptr;
  // One entry for each instance field of the class, indexed by Field::slot. NewObject sizes it
  // once, so pointers to its entries stay good.
  std::vector<jvalue> values;
};

struct StringRef : Ref {
  StringRef() : Ref(Kind::String) {}
  // UTF-16 units as Java counts them: a character outside the basic plane takes two.
  std::u16string text;
};

struct ThrowableRef : Ref {
  ThrowableRef() : Ref(Kind::Throwable) {}
  std::string className;
};

// Every jobject, jclass, jstring and jthrowable given out was converted to Ref* first, so the way
// back must also go through Ref* before any cast to a derived type.
Ref* RefOf(const void* p) { return const_cast<Ref*>(static_cast<const Ref*>(p)); }

// The JNIEnv a native receives, and the way back from it to the fake.
struct EnvBox {
  // Must stay the first member: StateOf turns a JNIEnv pointer straight into an EnvBox pointer,
  // which works only while both have the same address.
  JNIEnv env;
  FakeJni::State* state;
};

}  // namespace

struct FakeJni::State {
  JNINativeInterface_ table;
  EnvBox box;
  std::vector<std::unique_ptr<Ref>> refs;  // everything lives until the fake goes
  // The addresses of everything in refs, so that an unknown pointer can be refused without reading
  // through it.
  std::set<const void*> live;
  // Does not own the exception, which lives in refs. Clearing it just resets this pointer.
  ThrowableRef* pending = nullptr;
  std::vector<std::string> faults;
  // Buffers handed out by GetStringChars / GetStringUTFChars, with their string.
  std::map<const void*, StringRef*> held;
  // Indexed by the value of Injected, so a new enumerator needs another element here, also set to
  // -1.
  int failAfter[3] = {-1, -1, -1};  // the successes before the next failure; -1 for none

  // Creates a reference owned by the fake. The address is recorded as a Ref*, the same form in
  // which references are handed out, so Owns finds it again.
  template <typename T>
  T* Make() {
    auto ref = std::make_unique<T>();
    T* raw = ref.get();
    live.insert(static_cast<const Ref*>(raw));
    refs.push_back(std::move(ref));
    return raw;
  }

  void Fault(const std::string& what) { faults.push_back(what); }

  // Replaces an exception that is already pending; the earlier one stays allocated in refs.
  void Throw(const std::string& className) {
    ThrowableRef* t = Make<ThrowableRef>();
    t->className = className;
    pending = t;
  }

  // JNI forbids nearly every call while an exception is pending.
  bool Clear(const char* function) {
    if (!pending) return true;
    Fault(std::string(function) + " called with " + pending->className + " pending");
    return false;
  }

  bool Owns(const void* p) const { return live.count(p) != 0; }

  // Turns an opaque reference into its real type, or records a fault and returns null, on which
  // the caller gives up. Null is reported separately so that the fault text tells a missing
  // argument from a wrong one.
  template <typename T>
  T* As(const void* p, Kind kind, const char* function, const char* what) {
    if (!p) {
      Fault(std::string(function) + ": null " + what);
      return nullptr;
    }
    // Owns must come first: the kind may be read only once the pointer is known to be one of ours.
    if (!Owns(p) || static_cast<const Ref*>(p)->kind != kind) {
      Fault(std::string(function) + ": " + what + " is not one");
      return nullptr;
    }
    return static_cast<T*>(RefOf(p));
  }

  // Counts down to one injected failure. After Fail(f, 2) the count goes 2, 1, 0 over two
  // successful calls; the third finds 0 and fails.
  bool ShouldFail(Injected function) {
    int which = static_cast<int>(function);
    if (failAfter[which] < 0) return false;
    // The decrement also happens on the failing call and takes 0 to -1, so the failure strikes
    // once and Armed then reports false.
    if (failAfter[which]-- > 0) return false;
    return true;
  }

  // The field an instance accessor may use on this object, with this type letter.
  Field* InstanceField(const std::string& function, jobject obj, jfieldID id, char type) {
    // The checks run from the outside in: pending exception, object, field ID, then type. The
    // first that fails records its fault and ends the call, so one misuse gives one fault.
    if (!Clear(function.c_str())) return nullptr;
    ObjectRef* o = As<ObjectRef>(obj, Kind::Object, function.c_str(), "object");
    if (!o) return nullptr;
    Field* f = reinterpret_cast<Field*>(id);
    bool known = false;
    // The ID is only compared with the addresses of the class's own fields; nothing is read
    // through it until one matches. An ID from another class is refused even if the field has the
    // same name.
    for (const auto& candidate : o->cls->fields) known = known || candidate.get() == f;
    if (!f || !known) {
      Fault(function + ": field ID not of class " + o->cls->name);
      return nullptr;
    }
    // One letter is enough to tell the accessors apart: every object type starts with 'L', so
    // GetObjectField accepts a String field and GetIntField refuses it.
    if (f->decl.isStatic || f->decl.signature[0] != type) {
      Fault(function + " on " + f->decl.name + " " + f->decl.signature);
      return nullptr;
    }
    return f;
  }

  // Checks nothing itself: the object and field must already have passed InstanceField, which also
  // rules out static fields, whose slot means nothing.
  jvalue* ValueOf(jobject obj, Field* f) {
    return &static_cast<ObjectRef*>(RefOf(obj))->values[f->slot];
  }

  // Finds a field by name, exact signature and staticness together. Asking for a static field with
  // GetFieldID therefore misses just as a wrong name does.
  Field* Lookup(const char* function, jclass cls, const char* name, const char* sig,
                bool isStatic) {
    if (!Clear(function)) return nullptr;
    ClassRef* c = As<ClassRef>(cls, Kind::Class, function, "class");
    if (!c) return nullptr;
    if (!name || !sig) {
      Fault(std::string(function) + ": null name or signature");
      return nullptr;
    }
    for (const auto& f : c->fields)
      if (f->decl.name == name && f->decl.signature == sig && f->decl.isStatic == isStatic)
        return f.get();
    // A missing field is an outcome the native has to handle, so it raises an exception; misuse of
    // the call, such as a null name, is recorded as a fault instead.
    Throw("java/lang/NoSuchFieldError");
    return nullptr;
  }
};

namespace {

// Works only for the JNIEnv inside an EnvBox, which is the one env() returns.
FakeJni::State* StateOf(JNIEnv* env) { return reinterpret_cast<EnvBox*>(env)->state; }

// Every slot of the table the natives should never reach stops the program, naming the slot
// (its index in jni.h's JNINativeInterface_, the four reserved words counted).
[[noreturn]] void Unexpected(size_t slot) {
  std::fprintf(stderr, "fake JNIEnv: unexpected call of function table slot %u\n",
               static_cast<unsigned>(slot));
  // abort need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// Each slot number gives a separate function, which is how a trap knows the slot it was called
// through.
template <size_t N>
void JNICALL TrapSlot() {
  Unexpected(N);
}

using Trap = void(JNICALL*)();
constexpr size_t kSlots = sizeof(JNINativeInterface_) / sizeof(Trap);
// FillTraps overwrites the table as an array of pointers, which is right only if the pointers
// cover it exactly.
static_assert(sizeof(JNINativeInterface_) == kSlots * sizeof(Trap), "a table of pointers");

template <size_t... N>
void FillTraps(JNINativeInterface_* table, std::index_sequence<N...>) {
  // Expands to one trap for each index from 0 to kSlots - 1. The array is copied in as bytes
  // because the table's members have many different function pointer types.
  const Trap traps[] = {&TrapSlot<N>...};
  std::memcpy(static_cast<void*>(table), traps, sizeof traps);
}

// ---- the functions the natives use -------------------------------------------------------

jthrowable JNICALL ExceptionOccurred(JNIEnv* env) {
  // Null when nothing is pending. Like the check, the clear, DeleteLocalRef and the two release
  // functions, this skips Clear, since JNI allows these calls while an exception is pending.
  return reinterpret_cast<jthrowable>(static_cast<Ref*>(StateOf(env)->pending));
}

jboolean JNICALL ExceptionCheck(JNIEnv* env) {
  return StateOf(env)->pending ? JNI_TRUE : JNI_FALSE;
}

void JNICALL ExceptionClear(JNIEnv* env) { StateOf(env)->pending = nullptr; }

// Frees nothing and leaves the reference usable. Null is accepted, and only a pointer the fake did
// not make is a fault.
void JNICALL DeleteLocalRef(JNIEnv* env, jobject obj) {
  FakeJni::State* s = StateOf(env);
  if (obj && !s->Owns(obj)) s->Fault("DeleteLocalRef of a foreign reference");
}

// Accepts only references made by NewObject; a string or a class passed here is recorded as a
// fault.
jclass JNICALL GetObjectClass(JNIEnv* env, jobject obj) {
  FakeJni::State* s = StateOf(env);
  if (!s->Clear("GetObjectClass")) return nullptr;
  ObjectRef* o = s->As<ObjectRef>(obj, Kind::Object, "GetObjectClass", "object");
  return o ? reinterpret_cast<jclass>(static_cast<Ref*>(o->cls)) : nullptr;
}

jfieldID JNICALL GetFieldID(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  return reinterpret_cast<jfieldID>(StateOf(env)->Lookup("GetFieldID", cls, name, sig, false));
}

jfieldID JNICALL GetStaticFieldID(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  return reinterpret_cast<jfieldID>(
      StateOf(env)->Lookup("GetStaticFieldID", cls, name, sig, true));
}

void JNICALL SetStaticIntField(JNIEnv* env, jclass cls, jfieldID id, jint value) {
  FakeJni::State* s = StateOf(env);
  if (!s->Clear("SetStaticIntField")) return;
  ClassRef* c = s->As<ClassRef>(cls, Kind::Class, "SetStaticIntField", "class");
  Field* f = reinterpret_cast<Field*>(id);
  if (!c) return;
  // The owner ties the ID to the class that declared it, so the ID of a static int field in
  // another class is refused too.
  if (!f || f->owner != c || !f->decl.isStatic || f->decl.signature != "I") {
    s->Fault("SetStaticIntField: not a static int field of " + c->name);
    return;
  }
  f->staticValue.i = value;
}

template <char Type>
const char* TypeName() {
  switch (Type) {
    case 'B': return "Byte";
    case 'S': return "Short";
    case 'I': return "Int";
    case 'F': return "Float";
    // Only 'D' arrives here, because the accessors are instantiated for B, S, I, F and D alone.
    default: return "Double";
  }
}

// One body serves the primitive getters: Type is the letter the field's signature must start with,
// and Member picks the matching part of the jvalue. With 'I' and &jvalue::i it reports its faults
// as GetIntField. After a fault the native receives zero.
template <typename T, char Type, T jvalue::*Member>
T JNICALL GetField(JNIEnv* env, jobject obj, jfieldID id) {
  FakeJni::State* s = StateOf(env);
  Field* f = s->InstanceField(std::string("Get") + TypeName<Type>() + "Field", obj, id, Type);
  return f ? s->ValueOf(obj, f)->*Member : T{};
}

// The counterpart of GetField; after a fault the field keeps its old value.
template <typename T, char Type, T jvalue::*Member>
void JNICALL SetField(JNIEnv* env, jobject obj, jfieldID id, T value) {
  FakeJni::State* s = StateOf(env);
  Field* f = s->InstanceField(std::string("Set") + TypeName<Type>() + "Field", obj, id, Type);
  if (f) s->ValueOf(obj, f)->*Member = value;
}

jobject JNICALL GetObjectField(JNIEnv* env, jobject obj, jfieldID id) {
  FakeJni::State* s = StateOf(env);
  Field* f = s->InstanceField("GetObjectField", obj, id, 'L');
  // Hands back the stored pointer itself and makes no new reference.
  return f ? s->ValueOf(obj, f)->l : nullptr;
}

void JNICALL SetObjectField(JNIEnv* env, jobject obj, jfieldID id, jobject value) {
  FakeJni::State* s = StateOf(env);
  Field* f = s->InstanceField("SetObjectField", obj, id, 'L');
  if (!f) return;
  // Null is a valid value for a String field, so only a non-null one has to prove it is a string.
  if (value && f->decl.signature == kString &&
      !s->As<StringRef>(value, Kind::String, "SetObjectField", "String value"))
    return;
  s->ValueOf(obj, f)->l = value;
}

jstring JNICALL NewString(JNIEnv* env, const jchar* chars, jsize length) {
  FakeJni::State* s = StateOf(env);
  if (!s->Clear("NewString")) return nullptr;
  // A null pointer with length 0 is allowed and gives an empty string.
  if (length < 0 || (length > 0 && !chars)) {
    s->Fault("NewString: bad characters or length " + std::to_string(length));
    return nullptr;
  }
  // Comes after the argument checks, so a faulty call does not use up the countdown to an injected
  // failure.
  if (s->ShouldFail(Injected::NewString)) {
    s->Throw("java/lang/OutOfMemoryError");
    return nullptr;
  }
  StringRef* str = s->Make<StringRef>();
  // Copied one by one, so that a short buffer is read exactly as far as the length says.
  for (jsize i = 0; i < length; ++i) str->text.push_back(static_cast<char16_t>(chars[i]));
  return reinterpret_cast<jstring>(static_cast<Ref*>(str));
}

jsize JNICALL GetStringLength(JNIEnv* env, jstring str) {
  FakeJni::State* s = StateOf(env);
  if (!s->Clear("GetStringLength")) return 0;
  StringRef* r = s->As<StringRef>(str, Kind::String, "GetStringLength", "string");
  // Counts UTF-16 units, so a surrogate pair adds two.
  return r ? static_cast<jsize>(r->text.size()) : 0;
}

const jchar* JNICALL GetStringChars(JNIEnv* env, jstring str, jboolean* isCopy) {
  FakeJni::State* s = StateOf(env);
  if (!s->Clear("GetStringChars")) return nullptr;
  StringRef* r = s->As<StringRef>(str, Kind::String, "GetStringChars", "string");
  if (!r) return nullptr;
  if (s->ShouldFail(Injected::GetStringChars)) {
    s->Throw("java/lang/OutOfMemoryError");
    return nullptr;
  }
  // Exactly the characters, with no terminator after them.
  size_t n = r->text.size();
  // An empty string still gets one byte, because malloc(0) may return null, which the native would
  // take for failure. The address is also the buffer's key in held.
  jchar* copy = static_cast<jchar*>(std::malloc(n ? n * sizeof(jchar) : 1));
  for (size_t i = 0; i < n; ++i) copy[i] = static_cast<jchar>(r->text[i]);
  // Two calls for the same string give two buffers with an entry each, and each must be released.
  s->held[copy] = r;
  if (isCopy) *isCopy = JNI_TRUE;
  return copy;
}

// Shared by both release functions. The string reference is only compared, never read through, so
// a bad one leads to a fault and not a crash. A null buffer is not in held and is reported like
// any other unknown one.
void Release(FakeJni::State* s, const char* function, jstring str, const void* chars) {
  auto it = s->held.find(chars);
  if (it == s->held.end()) {
    s->Fault(std::string(function) + ": a buffer not handed out, or released twice");
    return;
  }
  if (RefOf(str) != it->second)
    s->Fault(std::string(function) + ": the buffer of another string");
  // Done even when the string was the wrong one: the buffer has been given back, and HeldBuffers
  // should not count it as a second mistake.
  std::free(const_cast<void*>(chars));
  s->held.erase(it);
}

void JNICALL ReleaseStringChars(JNIEnv* env, jstring str, const jchar* chars) {
  Release(StateOf(env), "ReleaseStringChars", str, chars);
}

// JNI's modified UTF-8: each UTF-16 unit by itself, U+0000 as two bytes.
std::string ModifiedUtf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    // Zero is left out here on purpose: it falls to the next branch and becomes C0 80, so the
    // result never holds a zero byte.
    if (c >= 0x01 && c <= 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (c <= 0x7FF) {
      // Five bits, then six: U+00E9 gives C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // Four bits, then six and six: U+20AC gives E2 82 AC. Each half of a surrogate pair also
      // comes here, so such a character takes six bytes and not the four of standard UTF-8.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring str, jboolean* isCopy) {
  FakeJni::State* s = StateOf(env);
  if (!s->Clear("GetStringUTFChars")) return nullptr;
  StringRef* r = s->As<StringRef>(str, Kind::String, "GetStringUTFChars", "string");
  if (!r) return nullptr;
  if (s->ShouldFail(Injected::GetStringUTFChars)) {
    s->Throw("java/lang/OutOfMemoryError");
    return nullptr;
  }
  std::string bytes = ModifiedUtf8(r->text);
  // Unlike GetStringChars, this buffer is terminated; the extra byte holds the zero that c_str()
  // supplies.
  char* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
  std::memcpy(copy, bytes.c_str(), bytes.size() + 1);
  s->held[copy] = r;
  if (isCopy) *isCopy = JNI_TRUE;
  return copy;
}

void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring str, const char* chars) {
  Release(StateOf(env), "ReleaseStringUTFChars", str, chars);
}

}  // namespace

// ---- the three classes' fields -----------------------------------------------------------

std::vector<FieldDecl> EnvFields() {
  // The environment handle is the only static field in the three lists, so tests read it with
  // StaticInt on the class and not with Int on an object.
  return {{"hEnv", "I", true}, {"sqlState", kString}, {"ErrorMsg", kString}};
}

std::vector<FieldDecl> ConnectFields() {
  return {{"hConn", "I"},         {"sqlState", kString}, {"ErrorMsg", kString},
          {"sBrowseList", kString}, {"sOption", kString},  {"iOption", "I"}};
}

std::vector<FieldDecl> StmtFields() {
  // The fields of mixed types are spelled out here; the loops below add the long runs that share
  // one signature.
  std::vector<FieldDecl> f = {{"hStmt", "I"},        {"sqlState", kString},
                              {"ErrorMsg", kString}, {"colLength", "I"},
                              {"DataString", kString}, {"DataByte", "B"},
                              {"DataShort", "S"},    {"DataFloat", "F"},
                              {"DataDouble", "D"},   {"rowCount", "I"},
                              {"cursorName", kString}, {"paramPrecision", "I"},
                              {"paramScale", "S"},   {"BindString", kString},
                              {"BindShort", "S"},    {"BindFloat", "F"},
                              {"BindDouble", "D"}};
  for (const char* name :
       {"DataInt", "DataLongInt", "DataYear", "DataMonth", "DataDay", "DataHour", "DataMinute",
        "DataSecond", "DataTsYear", "DataTsMonth", "DataTsDay", "DataTsHour", "DataTsMinute",
        "DataTsSecond", "DataTsFraction", "attrColCount", "attrColType", "attrColPrecision",
        "attrColScale", "attrColDisplaySize", "attrColNullable", "attrColUnsigned",
        "attrColCurrency", "attrColUpdatable", "attrColAutoIncrement", "attrColCaseSensitive",
        "attrColSearchable", "MaxRows", "MaxFieldSize", "BindInt", "BindFraction"})
    f.push_back({name, "I"});
  for (const char* name : {"attrColName", "attrColTableName", "attrColLabel"})
    f.push_back({name, kString});
  // These parts are short although their Data counterparts and BindFraction are int, so an int
  // accessor used on them records a fault.
  for (const char* name :
       {"BindYear", "BindMonth", "BindDay", "BindHour", "BindMinute", "BindSecond"})
    f.push_back({name, "S"});
  return f;
}

// Works on its own copy, so the caller's list is unchanged. It returns straight after erasing,
// since the erase invalidates the loop's iterator.
std::vector<FieldDecl> Without(std::vector<FieldDecl> fields, const std::string& name) {
  for (auto it = fields.begin(); it != fields.end(); ++it)
    if (it->name == name) {
      fields.erase(it);
      return fields;
    }
  // Without this a misspelt name would return the full list, and the test would run without the
  // gap it meant to make.
  ADD_FAILURE() << "no field " << name << " to leave out";
  return fields;
}

// A lookup with the old signature then misses and raises NoSuchFieldError, as if the field were
// absent.
std::vector<FieldDecl> Retyped(std::vector<FieldDecl> fields, const std::string& name,
                               const std::string& signature) {
  for (FieldDecl& f : fields)
    if (f.name == name) {
      f.signature = signature;
      return fields;
    }
  ADD_FAILURE() << "no field " << name << " to retype";
  return fields;
}

// ---- the host's side ---------------------------------------------------------------------

FakeJni::FakeJni() : state_(std::make_unique<State>()) {
  State& s = *state_;
  // Has to come before the assignments below, since it overwrites the whole table. Any entry not
  // assigned afterwards keeps its trap.
  FillTraps(&s.table, std::make_index_sequence<kSlots>());
  JNINativeInterface_& t = s.table;
  t.ExceptionOccurred = &ExceptionOccurred;
  t.ExceptionCheck = &ExceptionCheck;
  t.ExceptionClear = &ExceptionClear;
  t.DeleteLocalRef = &DeleteLocalRef;
  t.GetObjectClass = &GetObjectClass;
  t.GetFieldID = &GetFieldID;
  t.GetStaticFieldID = &GetStaticFieldID;
  t.SetStaticIntField = &SetStaticIntField;
  t.GetObjectField = &GetObjectField;
  t.GetShortField = &GetField<jshort, 'S', &jvalue::s>;
  t.GetIntField = &GetField<jint, 'I', &jvalue::i>;
  t.GetFloatField = &GetField<jfloat, 'F', &jvalue::f>;
  t.GetDoubleField = &GetField<jdouble, 'D', &jvalue::d>;
  t.SetObjectField = &SetObjectField;
  // Bytes can only be written: GetByteField has no entry here and so stops the program.
  t.SetByteField = &SetField<jbyte, 'B', &jvalue::b>;
  t.SetShortField = &SetField<jshort, 'S', &jvalue::s>;
  t.SetIntField = &SetField<jint, 'I', &jvalue::i>;
  t.SetFloatField = &SetField<jfloat, 'F', &jvalue::f>;
  t.SetDoubleField = &SetField<jdouble, 'D', &jvalue::d>;
  t.NewString = &NewString;
  t.GetStringLength = &GetStringLength;
  t.GetStringChars = &GetStringChars;
  t.ReleaseStringChars = &ReleaseStringChars;
  t.GetStringUTFChars = &GetStringUTFChars;
  t.ReleaseStringUTFChars = &ReleaseStringUTFChars;
  // Both pointers lead into the State on the heap, which keeps its address for the life of the
  // fake.
  s.box.env.functions = &s.table;
  s.box.state = &s;
}

// Buffers that were never released come from malloc and belong to no Ref, so they are freed here;
// the references go with State.
FakeJni::~FakeJni() {
  for (auto& held : state_->held) std::free(const_cast<void*>(held.first));
}

JNIEnv* FakeJni::env() { return &state_->box.env; }

// Each call makes a separate class, even under a name used before, and field IDs of one are
// refused on objects of the other.
jclass FakeJni::DefineClass(const std::string& name, const std::vector<FieldDecl>& fields) {
  ClassRef* c = state_->Make<ClassRef>();
  c->name = name;
  for (const FieldDecl& decl : fields) {
    auto f = std::make_unique<Field>();
    f->decl = decl;
    f->owner = c;
    // Static fields take no slot. For EnvFields, hEnv keeps an unused 0, sqlState gets 0, ErrorMsg
    // gets 1, and objects hold two values.
    f->slot = decl.isStatic ? 0 : c->instanceFields++;
    std::memset(&f->staticValue, 0, sizeof f->staticValue);
    c->fields.push_back(std::move(f));
  }
  return reinterpret_cast<jclass>(static_cast<Ref*>(c));
}

jobject FakeJni::NewObject(jclass cls) {
  ClassRef* c = state_->As<ClassRef>(cls, Kind::Class, "NewObject", "class");
  if (!c) return nullptr;
  ObjectRef* o = state_->Make<ObjectRef>();
  o->cls = c;
  jvalue zero;
  // Clears the whole union and not just one member, so every type of field reads as zero or null.
  std::memset(&zero, 0, sizeof zero);
  o->values.assign(c->instanceFields, zero);
  return reinterpret_cast<jobject>(static_cast<Ref*>(o));
}

jstring FakeJni::String(const std::u16string& text) {
  // Skips the pending check and the injected failures, so a test can build its arguments without
  // using up a failure meant for the native.
  StringRef* str = state_->Make<StringRef>();
  str->text = text;
  return reinterpret_cast<jstring>(static_cast<Ref*>(str));
}

jstring FakeJni::String(const std::string& latin1) {
  std::u16string text;
  // Going through unsigned char keeps byte E9 as U+00E9; a signed char would be extended to
  // U+FFE9.
  for (unsigned char c : latin1) text.push_back(c);
  return String(text);
}

namespace {

// The host's own access by name; a name the class lacks fails the test.
Field* Named(FakeJni::State* s, const void* ref, const std::string& name, bool isStatic) {
  // Takes an object or a class; for an object, the fields searched are those of its class.
  const Ref* r = static_cast<const Ref*>(ref);
  const ClassRef* c = nullptr;
  if (r && r->kind == Kind::Object) c = static_cast<const ObjectRef*>(r)->cls;
  if (r && r->kind == Kind::Class) c = static_cast<const ClassRef*>(r);
  if (!c || !s->Owns(ref)) {
    ADD_FAILURE() << "not an object or class of the fake: field " << name;
    return nullptr;
  }
  for (const auto& f : c->fields)
    if (f->decl.name == name && f->decl.isStatic == isStatic) return f.get();
  ADD_FAILURE() << c->name << " has no field " << name;
  return nullptr;
}

// Never returns null, so the accessors can use the result directly. For an unknown name it gives a
// shared scratch value, cleared each time so that an earlier stray write is not read back.
jvalue* Slot(FakeJni::State* s, jobject obj, const std::string& name) {
  static jvalue scratch;
  Field* f = Named(s, obj, name, false);
  if (!f) {
    std::memset(&scratch, 0, sizeof scratch);
    return &scratch;
  }
  return &static_cast<ObjectRef*>(RefOf(obj))->values[f->slot];
}

}  // namespace

// These accessors and the setters below match by name alone and do not look at the signature, so
// the caller must pick the one for the field's type.
jint FakeJni::Int(jobject o, const std::string& n) { return Slot(state_.get(), o, n)->i; }
jshort FakeJni::Short(jobject o, const std::string& n) { return Slot(state_.get(), o, n)->s; }
jbyte FakeJni::Byte(jobject o, const std::string& n) { return Slot(state_.get(), o, n)->b; }
jfloat FakeJni::Float(jobject o, const std::string& n) { return Slot(state_.get(), o, n)->f; }
jdouble FakeJni::Double(jobject o, const std::string& n) { return Slot(state_.get(), o, n)->d; }
bool FakeJni::IsNull(jobject o, const std::string& n) { return !Slot(state_.get(), o, n)->l; }

// Null and an empty string both come out empty here; IsNull tells them apart. The field must hold
// a string, as the cast is not checked.
std::u16string FakeJni::WideText(jobject o, const std::string& n) {
  jobject value = Slot(state_.get(), o, n)->l;
  if (!value) return u"";
  return static_cast<StringRef*>(RefOf(value))->text;
}

std::string FakeJni::Text(jobject o, const std::string& n) {
  // Asked first because WideText would show null as empty text.
  if (IsNull(o, n)) return "<null>";
  std::string out;
  for (char16_t c : WideText(o, n)) {
    if (c > 0xFF) return "<?>";
    out.push_back(static_cast<char>(c));
  }
  return out;
}

jint FakeJni::StaticInt(jclass cls, const std::string& name) {
  Field* f = Named(state_.get(), cls, name, true);
  return f ? f->staticValue.i : 0;
}

// With an unknown name the setters write to Slot's scratch value, so the test fails but no object
// changes.
void FakeJni::SetInt(jobject o, const std::string& n, jint v) { Slot(state_.get(), o, n)->i = v; }
void FakeJni::SetShort(jobject o, const std::string& n, jshort v) {
  Slot(state_.get(), o, n)->s = v;
}
void FakeJni::SetFloat(jobject o, const std::string& n, jfloat v) {
  Slot(state_.get(), o, n)->f = v;
}
void FakeJni::SetDouble(jobject o, const std::string& n, jdouble v) {
  Slot(state_.get(), o, n)->d = v;
}
void FakeJni::SetString(jobject o, const std::string& n, jstring v) {
  Slot(state_.get(), o, n)->l = v;
}
void FakeJni::SetStaticInt(jclass cls, const std::string& name, jint value) {
  Field* f = Named(state_.get(), cls, name, true);
  if (f) f->staticValue.i = value;
}

// Replaces any count already set for that function. With skip at 0 the very next call that reaches
// the check fails.
void FakeJni::Fail(Injected function, int skip) {
  state_->failAfter[static_cast<int>(function)] = skip;
}

bool FakeJni::Armed(Injected function) const {
  // The count falls to -1 when the failure strikes, so false after Fail means the native did reach
  // it.
  return state_->failAfter[static_cast<int>(function)] >= 0;
}

void FakeJni::Disarm() {
  for (int& after : state_->failAfter) after = -1;
}

std::vector<std::string> FakeJni::TakeFaults() {
  std::vector<std::string> out;
  out.swap(state_->faults);
  return out;
}

bool FakeJni::ExceptionPending() const { return state_->pending != nullptr; }

size_t FakeJni::HeldBuffers() const { return state_->held.size(); }

}  // namespace jnihost
