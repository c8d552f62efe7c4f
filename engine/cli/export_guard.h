// The guard every export runs its body in: nothing thrown inside crosses the C interface.
//
// The export takes the engine lock (EngineLockGuard, process.h) before its handle test, so that
// no other thread frees the handle's block between the test and the body; the guard takes it
// again (it is recursive), so that no body ever runs unserialised.
//
// A recovery jump that reaches the guard has posted its record already, so the export returns
// SQL_ERROR. Exhausted memory posts 23001; a part of the engine that is not there yet posts
// IM001; anything else returns SQL_ERROR.
#pragma once

#include <new>

#include "engine/cli/blocks.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/process.h"
#include "engine/services/recovery.h"

template <class Body>
SQLRETURN ExportGuard(EnvironmentBlock* environment, ConnectionBlock* connection,
                      StatementBlock* statement, Body&& body) noexcept {
  EngineLockGuard engine;
  uint16_t post = 0;
  try {
    return body();
  } catch (const RecoveryJump&) {
    return SQL_ERROR;
  } catch (const NotBuiltError&) {
    post = MSG_DRIVER_NOT_SUPPORTED;
  } catch (const std::bad_alloc&) {
    post = MSG_INSUFFICIENT_MEMORY;
  } catch (...) {
    return SQL_ERROR;
  }
  try {
    PostError(environment, connection, statement, 1, post, "");
  } catch (...) {
  }
  return SQL_ERROR;
}
