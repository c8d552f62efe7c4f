// Recovery points: arming, landing, passing through, the export guard and callbacks.
#include "engine/services/recovery.h"

#include "engine/cli/export_guard.h"
#include "tests/engine_fixture.h"

namespace {

// Checks how a jump travels from JumpToRecoveryPoint to the RunArmed call that armed its point,
// and what stops it otherwise. RunArmed answers true when its body finishes and false when a jump
// landed there, with the point and value in the landing. ExportGuard is the outermost stop and
// turns whatever escapes into a return code. Where C frames lie between, a CallbackJumpKeeper
// holds the jump until they have returned.
TEST(Recovery, AJumpLandsAtTheNearestArmingOfItsPoint) {
  int outerLandings = 0;
  RecoveryJump landing{};
  bool outer = RunArmed(RP_COMMON, [&] {
    bool inner = RunArmed(RP_COMMON, [&] { JumpToRecoveryPoint(RP_COMMON, -1); }, &landing);
    EXPECT_FALSE(inner);
    EXPECT_EQ(RecoveryPointArmedDepth(RP_COMMON), 1);  // the outer arming is in force again
    ++outerLandings;
  });
  EXPECT_TRUE(outer);
  EXPECT_EQ(outerLandings, 1);
  EXPECT_EQ(landing.value, -1);
  EXPECT_EQ(RecoveryPointArmedDepth(RP_COMMON), 0);
}

TEST(Recovery, JumpsToOtherPointsPassThrough) {
  bool reachedAfterInner = false;
  RecoveryJump landing{};
  // Points combine as bits, so one arming can serve several; landing.point then tells which was
  // hit.
  bool completed = RunArmed(RP_EXECUTOR | RP_COMMON, [&] {
    // This arming covers only RP_PARSER, so the jump leaves it without landing and the next line
    // never runs. Its depth must still drop back to 0.
    RunArmed(RP_PARSER, [&] { JumpToRecoveryPoint(RP_EXECUTOR, 7); });
    reachedAfterInner = true;
  }, &landing);
  EXPECT_FALSE(completed);
  EXPECT_FALSE(reachedAfterInner);
  EXPECT_EQ(landing.point, RP_EXECUTOR);
  EXPECT_EQ(landing.value, 7);
  EXPECT_EQ(RecoveryPointArmedDepth(RP_PARSER), 0);
}

TEST_F(HandlesTest, TheExportGuardCatchesEverything) {
  StatementBlock* s = StatementOf(stmt);
  // A jump with nothing armed for it still ends at the export.
  EXPECT_EQ(ExportGuard(nullptr, nullptr, s, [&]() -> SQLRETURN {
              // Posted before the jump, which carries only a point and a value and no message.
              PostError(nullptr, nullptr, s, 1, 23317, "");
              JumpToRecoveryPoint(RP_CHECKER, -1);
            }),
            SQL_ERROR);
  EXPECT_EQ(ReadDiag(nullptr, nullptr, stmt).native, 23317);
  EXPECT_EQ(ExportGuard(nullptr, nullptr, s, []() -> SQLRETURN { throw std::bad_alloc(); }),
            SQL_ERROR);
  EXPECT_EQ(ReadDiag(nullptr, nullptr, stmt).native, 23001);
  EXPECT_EQ(ExportGuard(nullptr, nullptr, s, []() -> SQLRETURN { FailNotBuilt("x"); }),
            SQL_ERROR);
  Diag d = ReadDiag(nullptr, nullptr, stmt);
  EXPECT_EQ(d.native, 23326);
  EXPECT_EQ(d.state, "IM001");
  // An exception of unknown type still becomes SQL_ERROR.
  EXPECT_EQ(ExportGuard(nullptr, nullptr, s, []() -> SQLRETURN { throw 42; }), SQL_ERROR);
  EXPECT_EQ(ExportGuard(nullptr, nullptr, s, []() -> SQLRETURN { return SQL_NO_DATA_FOUND; }),
            SQL_NO_DATA_FOUND);
}

// A walker in the platform's style: C frames that call back and stop on a nonzero answer.
extern "C" int WalkThree(int (*callback)(void*, int), void* context) {
  for (int i = 0; i < 3; ++i)
    if (int status = callback(context, i)) return status;
  return 0;
}

struct WalkContext {
  CallbackJumpKeeper keeper;
  int seen = 0;
};

extern "C" int CountUntilOne(void* raw, int item) {
  auto* context = static_cast<WalkContext*>(raw);
  // Run gives the body's own answer, or 263 when the body jumped. The nonzero answer makes the
  // walker stop and return normally, so the jump never crosses its C frame.
  return context->keeper.Run([&] {
    ++context->seen;
    if (item == 1) JumpToRecoveryPoint(RP_EXECUTOR, -1);
    return 0;
  }, 263);
}

TEST(Recovery, AJumpInsideACallbackWaitsUntilThePlatformCallReturns) {
  WalkContext context;
  RecoveryJump landing{};
  bool completed = RunArmed(RP_EXECUTOR, [&] {
    int status = WalkThree(CountUntilOne, &context);
    EXPECT_EQ(status, 263);  // the callback stopped the walk
    // Item 0 answers 0, item 1 jumps, and item 2 is never visited.
    EXPECT_EQ(context.seen, 2);
    // Resumes the kept jump now that the walk has returned, and leaves the keeper empty.
    context.keeper.RethrowIfKept();
  }, &landing);
  EXPECT_FALSE(completed);
  EXPECT_EQ(landing.point, RP_EXECUTOR);
  EXPECT_FALSE(context.keeper.HasKept());
}

}  // namespace
