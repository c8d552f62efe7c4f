// Memory handles: every block the engine keeps beyond one call.
//
// A MemHandle is a 32-bit id, not an address: ids come from a registry of live blocks, so a
// handle that was freed, never existed or names a block of another kind is recognised and
// refused, and a 64-bit host still hands 32-bit values to callers that keep them in an int.
// Ids lie between 0x10000 and 0x7FFFFFFF. They advance through that whole range, wrapping at
// its top and skipping ids still live, so a freed id comes back only after every other id of
// the range has been handed out since: a stale copy of a handle never names another block.
//
// Blocks are zero-filled on allocation; reallocation keeps the contents and zeroes a grown
// tail. Locking yields the block's address and unlocking does nothing, so a locked pointer
// stays valid until the block is reallocated or freed. The registry is safe to use from
// several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

typedef uint32_t MemHandle;

// Allocation flags as callers pass them (movable, zero-filled); blocks are always zero-filled.
constexpr uint32_t kMemFlagsMovableZeroed = 0x42;

// What a registered block is, for the handle tests of the call-level interface.
enum BlockKind : uint8_t {
  BK_PLAIN = 0,
  BK_ENVIRONMENT = 1,
  BK_CONNECTION = 2,
  BK_STATEMENT = 3,
};

MemHandle AllocMemHandle(uint32_t flags, uint32_t size);
// Returns the handle of the resized block (the same id), or 0 with the old block untouched.
MemHandle ReallocMemHandle(MemHandle handle, uint32_t size, uint32_t flags);
uint32_t FreeMemHandle(MemHandle handle);
void* LockMemHandle(MemHandle handle);
uint32_t UnlockMemHandle(MemHandle handle);
uint32_t GetMemHandleSize(MemHandle handle);
MemHandle GetMemHandleOfPointer(const void* pointer);
void FreeMemHandleVar(MemHandle* handle);
void ReleaseMemHandleVar(MemHandle* handle);

// Marks a live block as a handle block of the given kind.
void SetMemHandleKind(MemHandle handle, BlockKind kind);
// The block's address when `handle` names a live block of that kind of at least minSize bytes,
// else null. Callers that use the block after the registry lock is left must make sure that no
// other thread frees it meanwhile (handle blocks are freed under DiagnosticsLock).
void* FindLiveBlock(MemHandle handle, BlockKind kind, uint32_t minSize);
// The handles of every live block of that kind, in no particular order.
std::vector<MemHandle> CollectLiveBlocks(BlockKind kind);
// The number of live blocks, for leak checks in tests.
size_t CountLiveMemHandles();

// Fault injection for tests: the n-th allocation or growing reallocation from now on fails
// (1 = the next one); 0 turns it off.
void SetMemHandleFailure(uint32_t nth);
// For tests of the wrap-around: the id the next allocation tries first (brought into the
// range of ids).
void SetNextMemHandleId(MemHandle id);
