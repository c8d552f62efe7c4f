// Small wrappers over the system's locks, mutexes and waits, shared in shape with the bridges.
#pragma once

#include <cstddef>
#include <cstdint>

#include "winapi.h"

void* AllocZeroed(size_t size);
void FreeZeroed(void* block);

// Critical sections; each returns 1.
int InitLock(CRITICAL_SECTION* lock);
int EnterLock(CRITICAL_SECTION* lock);
int LeaveLock(CRITICAL_SECTION* lock);
int DeleteLock(CRITICAL_SECTION* lock);

// Mutexes and handles: 0, or the system's last error.
uint32_t CreateMutexObject(HANDLE* mutex);
uint32_t CloseObject(HANDLE object);
uint32_t ReleaseMutexObject(HANDLE mutex);
// 0 when the object is signalled within the time-out (milliseconds, INFINITE for none),
// otherwise 23409 ("Thread timed out").
uint32_t WaitForObject(HANDLE object, uint32_t timeoutMs);
