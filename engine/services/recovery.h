// Recovery points: how deep code abandons a call.
//
// The engine has five process-wide recovery points. Deep code that meets an error posts its
// diagnostic record first and then jumps to one of them; the component that armed the point
// lands there and returns its failure. A jump is a C++ exception (RecoveryJump), and arming a
// point is a try/catch for that point at the arming site, so the arming that was in force
// before is back automatically when the armed region ends, on every path.
//
// No exception may cross a C interface: every export runs its body inside ExportGuard
// (export_guard.h), and a platform callback keeps a jump in a CallbackJumpKeeper and answers a
// nonzero status, so that the caller can rethrow it once the platform call has returned.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>

enum RecoveryPoint : uint32_t {
  RP_PARSER = 1u << 0,
  RP_CHECKER = 1u << 1,
  RP_OPTIMIZER = 1u << 2,
  RP_EXECUTOR = 1u << 3,
  RP_COMMON = 1u << 4,
};

struct RecoveryJump {
  RecoveryPoint point;
  int32_t value;
};

// Raised by code that a later stage of the engine still has to provide; the export guard turns
// it into a "driver not capable" diagnostic so that the caller sees a clear failure.
class NotBuiltError : public std::logic_error {
 public:
  explicit NotBuiltError(const char* what) : std::logic_error(what) {}
};

[[noreturn]] void JumpToRecoveryPoint(RecoveryPoint point, int32_t value);
[[noreturn]] void FailNotBuilt(const char* what);

// How many armings of the point are live (on the engine's thread); a jump with none armed still
// unwinds to the export guard, and tests use this to find such jumps.
int RecoveryPointArmedDepth(RecoveryPoint point);

namespace recovery_detail {
class ArmedScope {
 public:
  explicit ArmedScope(uint32_t points);
  ~ArmedScope();
  ArmedScope(const ArmedScope&) = delete;
  ArmedScope& operator=(const ArmedScope&) = delete;

 private:
  uint32_t points_;
};
}  // namespace recovery_detail

// Runs body with the points of `points` (a mask of RecoveryPoint) armed. Returns true when the
// body completed, false when a jump to one of those points landed; *landing receives the jump.
// Jumps to other points pass through.
template <class Body>
bool RunArmed(uint32_t points, Body&& body, RecoveryJump* landing = nullptr) {
  recovery_detail::ArmedScope scope(points);
  try {
    body();
    return true;
  } catch (const RecoveryJump& jump) {
    if ((jump.point & points) == 0) throw;
    if (landing) *landing = jump;
    return false;
  }
}

// Keeps a jump (or any exception) raised inside a callback that the platform calls, so that it
// does not cross the platform's C frames. Use:
//   CallbackJumpKeeper keeper;              // in the caller, passed through the context
//   int cb(...) { return keeper.Run([&]{ ... return 0; }, kStopStatus); }
//   status = QxSomething(..., cb, ...);
//   keeper.RethrowIfKept();                  // after the platform call has returned
class CallbackJumpKeeper {
 public:
  template <class Body>
  int Run(Body&& body, int stopStatus) noexcept {
    if (kept_) return stopStatus;
    try {
      return body();
    } catch (...) {
      kept_ = std::current_exception();
      return stopStatus;
    }
  }
  bool HasKept() const { return static_cast<bool>(kept_); }
  void RethrowIfKept() {
    if (kept_) {
      std::exception_ptr e = kept_;
      kept_ = nullptr;
      std::rethrow_exception(e);
    }
  }

 private:
  std::exception_ptr kept_;
};
