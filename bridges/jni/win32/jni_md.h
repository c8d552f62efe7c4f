/* The machine-dependent JNI types for the 32-bit Windows build, which is cross-built on a host
 * whose JDK carries only its own platform's jni_md.h. jni.h includes this file; the types
 * and the calling convention are those a 32-bit Windows Java VM uses. JNIEXPORT stays empty:
 * jvmbridge.def exports every native under its decorated name, so nothing is exported that the
 * export list does not name. */
#ifndef _JAVASOFT_JNI_MD_H_
#define _JAVASOFT_JNI_MD_H_

#define JNIEXPORT
#define JNIIMPORT
#define JNICALL __stdcall

typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
