// Helpers shared by the engine's unit tests.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "engine/cli/handles.h"
#include "engine/include/sqlcore.h"

// One diagnostic record as SQLError hands it out.
struct Diag {
  SQLRETURN rc;
  std::string state;
  SQLINTEGER native;
  std::string text;
  SQLSMALLINT length;
};

inline Diag ReadDiag(HENV env, HDBC dbc, HSTMT stmt, SQLSMALLINT max = SQL_MAX_MESSAGE_LENGTH) {
  SQLCHAR state[6] = {0};
  SQLCHAR text[SQL_MAX_MESSAGE_LENGTH + 1] = {0};
  SQLINTEGER native = -7;
  SQLSMALLINT length = -7;
  SQLRETURN rc = SQLError(env, dbc, stmt, state, &native, text, max, &length);
  return Diag{rc, reinterpret_cast<char*>(state), native, reinterpret_cast<char*>(text), length};
}

constexpr const char* kDriverPrefix = "[Varnholt][Kestrona Driver for JDBC]";
constexpr const char* kServerPrefix = "[Varnholt Quillex Server]";

// An environment, a connection and a statement, freed again after the test.
class HandlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  }
  void TearDown() override {
    if (EnvironmentOf(env)) {
      EnvironmentOf(env)->connectedCount = 0;
      EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
    }
  }
  HENV env = nullptr;
  HDBC dbc = nullptr;
  HSTMT stmt = nullptr;
};
