// The bridge's natives called as a Java VM calls them, through the fake JNIEnv, against the
// sqlcore built here and a database qxdb builds: the exports, a query from allocation to
// release, every kind of value read and bound, the diagnostics through the error natives, and
// what the natives do when a field lookup, NewString or a string access fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/bridges/jnihost/jnihost_fixture.h"

namespace jnihost {
namespace {

using Diagnostics = std::vector<Diagnostic>;

TEST(JniExports, EveryNativeUnderItsExportName) {
  ASSERT_EQ(Natives().size(), 39u);
  for (const Native& native : Natives()) {
    std::string error;
    EXPECT_NE(FindNative(native.cls, native.method, &error), nullptr) << error;
  }
}

using Environment = JniHostTest;

TEST_F(Environment, WithoutThePlatformTheReservedHandleAndTheLoaderMessage) {
  PlatformMissing();
  ASSERT_EQ(Env("sqlAllocEnv"), 0);
  jint henv = jni_.StaticInt(envClass_, "hEnv");
  EXPECT_EQ(henv, 2748);
  // The loader's message, once.
  EXPECT_EQ(EnvErrors(henv),
            (Diagnostics{{"S1000", "[Varnholt][Kestrona Driver for JDBC] Cannot locate a "
                                   "supported version of Quillex/Kestrona on this system."}}));
  EXPECT_EQ(Env("sqlFreeEnv", henv), 0);
}

// Without its static field the native allocates nothing: the environment's reference is not
// taken, so one release of a proper allocation frees it all and a second has nothing to free.
TEST_F(Environment, AMissingHandleFieldTakesNoReference) {
  std::vector<FieldDecl> instanceHandle = Without(EnvFields(), "hEnv");
  instanceHandle.push_back({"hEnv", "I", false});
  for (const auto& fields :
       {Without(EnvFields(), "hEnv"), Retyped(EnvFields(), "hEnv", "J"), instanceHandle}) {
    jobject variant = Variant(kEnvClass, fields);
    EXPECT_EQ(Call(kEnvClass, "sqlAllocEnv", variant), -1);
  }
  ASSERT_EQ(Env("sqlAllocEnv"), 0);
  jint henv = jni_.StaticInt(envClass_, "hEnv");
  EXPECT_EQ(Env("sqlFreeEnv", henv), 0);
  EXPECT_EQ(Env("sqlFreeEnv", henv), -2);
}

// sqlEnvError: a missing field gives the engine's result with nothing set; a failed NewString
// gives -1; the record is read either way.
TEST_F(Environment, ErrorFieldsAndFailedStrings) {
  ASSERT_EQ(Env("sqlAllocEnv"), 0);
  henv_ = jni_.StaticInt(envClass_, "hEnv");
  jobject noHandleField = Variant(kConnectClass, Without(ConnectFields(), "hConn"));
  jobject noMessage = Variant(kEnvClass, Without(EnvFields(), "ErrorMsg"));
  struct Case {
    const char* what;
    jobject object;
    bool inject;  // the next NewString but the cases before fails
    jint rc;
  } cases[] = {
      {"a missing field", noMessage, false, 0},
      {"the state's NewString", envObject_, true, -1},
      {"the message's NewString", envObject_, true, -1},
  };
  int skip = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call(kConnectClass, "sqlAllocConnect", noHandleField, henv_), -1);
    jni_.SetString(envObject_, "sqlState", jni_.String("keep"));
    jni_.SetString(envObject_, "ErrorMsg", jni_.String("keep"));
    if (c.inject) jni_.Fail(Injected::NewString, skip++);
    EXPECT_EQ(Call(kEnvClass, "sqlEnvError", c.object, henv_), c.rc);
    EXPECT_FALSE(jni_.Armed(Injected::NewString));
    EXPECT_EQ(jni_.Text(envObject_, "ErrorMsg"), "keep");
    EXPECT_EQ(EnvErrors(henv_), Diagnostics{});
  }
}

using Connection = JniHostTest;

TEST_F(Connection, AllocateConnectBrowseAndRelease) {
  ASSERT_EQ(Env("sqlAllocEnv"), 0);
  henv_ = jni_.StaticInt(envClass_, "hEnv");
  ASSERT_EQ(Conn("sqlAllocConnect", henv_), 0);
  hdbc_ = jni_.Int(connObject_, "hConn");
  // An empty browse string lists the servers; a null one is taken as empty.
  for (jstring browse : {jni_.String(""), jstring{nullptr}}) {
    jni_.SetString(connObject_, "sBrowseList", nullptr);
    EXPECT_EQ(Conn("sqlBrowseConnect", hdbc_, browse), 0);
    EXPECT_EQ(jni_.Text(connObject_, "sBrowseList"), "Alpha/Test,Beta/Test,Gamma/Test");
  }
  EXPECT_EQ(Conn("sqlBrowseConnect", hdbc_, jni_.String("Alpha/Test")), -1);  // empty folder
  EXPECT_EQ(ConnErrors(), Diagnostics{});  // a browse posts nothing
  // A listing longer than the list's 15360 bytes fills it to the last byte, and no further.
  std::string listing;
  for (const std::string& name : GammaFolders()) listing += (listing.empty() ? "" : ",") + name;
  ASSERT_GT(listing.size(), 15360u);
  EXPECT_EQ(Conn("sqlBrowseConnect", hdbc_, jni_.String("Gamma/Test")), 0);
  EXPECT_EQ(jni_.Text(connObject_, "sBrowseList"), listing.substr(0, 15360));

  EXPECT_EQ(Conn("sqlDriverConnect", hdbc_, jni_.String("Database=" + db_)), 0);
  EXPECT_EQ(Conn("sqlDisconnect", hdbc_), 0);
}

// The connection natives' own failures, each a record on the handle the Java side reads.
TEST_F(Connection, OwnFailuresArePostedAndLeaveNoException) {
  ASSERT_EQ(Env("sqlAllocEnv"), 0);
  henv_ = jni_.StaticInt(envClass_, "hEnv");
  ASSERT_EQ(Conn("sqlAllocConnect", henv_), 0);
  hdbc_ = jni_.Int(connObject_, "hConn");

  jobject noList = Variant(kConnectClass, Without(ConnectFields(), "sBrowseList"));
  jobject listAsInt = Variant(kConnectClass, Retyped(ConnectFields(), "sBrowseList", "I"));
  struct Case {
    const char* what;
    jobject object;
    const char* method;
    const char* text;  // nullptr: a null String
    bool injectNewString, injectChars;
    int message;
  } cases[] = {
      {"connect: a null string", connObject_, "sqlDriverConnect", nullptr, false, false, 23303},
      {"connect: an empty string", connObject_, "sqlDriverConnect", "", false, false, 23303},
      {"connect: no characters", connObject_, "sqlDriverConnect", "Database=x", false, true,
       23303},
      {"browse: no characters", connObject_, "sqlBrowseConnect", "Alpha/Test", false, true,
       23303},
      {"browse: no list field", noList, "sqlBrowseConnect", "", false, false, 23414},
      {"browse: the list field an int", listAsInt, "sqlBrowseConnect", "", false, false, 23414},
      {"browse: no list string", connObject_, "sqlBrowseConnect", "", true, false, 23342},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    jstring text = c.text ? jni_.String(std::string(c.text)) : nullptr;
    if (c.injectNewString) jni_.Fail(Injected::NewString);
    if (c.injectChars) jni_.Fail(Injected::GetStringChars);
    EXPECT_EQ(Call(kConnectClass, c.method, c.object, hdbc_, text), -1);
    EXPECT_EQ(ConnErrors(), Diagnostics{Message(c.message)});
  }

  // A connection string with a character the code page has no byte for: the character
  // becomes "?", which is no failure of the native; the engine finds no database to open.
  EXPECT_EQ(Conn("sqlDriverConnect", hdbc_, jni_.String(u"D\u4e00=x")), -1);
  Diagnostics refused = ConnErrors();
  EXPECT_FALSE(refused.empty());
  for (const Diagnostic& d : refused) EXPECT_NE(d, Message(23303));
  // The string option natives: a null or empty text is refused before the engine sees it.
  for (jstring value : {jstring{nullptr}, jni_.String("")}) {
    EXPECT_EQ(Conn("sqlSetStringConnectOption", hdbc_, 109, value), -1);
    EXPECT_EQ(ConnErrors(), Diagnostics{Message(23303)});
  }
}

// Under a double-byte code page a character that takes two bytes does not fit the block of
// one byte per character: the connection string is refused. (Run in a process of its own, with
// QX_WIN32_CODEPAGE=932; elsewhere skipped.)
TEST_F(Connection, TwoByteCharactersAreRefusedUnderADoubleByteCodePage) {
  const char* page = std::getenv("QX_WIN32_CODEPAGE");
  if (!page || std::string(page) != "932") GTEST_SKIP() << "needs QX_WIN32_CODEPAGE=932";
  ASSERT_EQ(Env("sqlAllocEnv"), 0);
  henv_ = jni_.StaticInt(envClass_, "hEnv");
  ASSERT_EQ(Conn("sqlAllocConnect", henv_), 0);
  hdbc_ = jni_.Int(connObject_, "hConn");
  EXPECT_EQ(Conn("sqlDriverConnect", hdbc_, jni_.String(u"Database=\u3042")), -1);
  EXPECT_EQ(ConnErrors(), Diagnostics{Message(23303)});
  // A half-width katakana is one byte there, and narrows.
  EXPECT_EQ(Conn("sqlDriverConnect", hdbc_, jni_.String(u"Database=\uff71")), -1);
  Diagnostics refused = ConnErrors();
  EXPECT_FALSE(refused.empty());
  for (const Diagnostic& d : refused) EXPECT_NE(d, Message(23303));
}

// sqlAllocConnect without its field posts on the environment; sqlConnError reads the record
// even when it cannot set its fields.
TEST_F(Connection, HandleAndErrorFields) {
  ASSERT_EQ(Env("sqlAllocEnv"), 0);
  henv_ = jni_.StaticInt(envClass_, "hEnv");
  for (const auto& fields :
       {Without(ConnectFields(), "hConn"), Retyped(ConnectFields(), "hConn", "S")}) {
    EXPECT_EQ(Call(kConnectClass, "sqlAllocConnect", Variant(kConnectClass, fields), henv_), -1);
    EXPECT_EQ(EnvErrors(henv_), Diagnostics{Message(23414)});
  }

  ASSERT_EQ(Conn("sqlAllocConnect", henv_), 0);
  hdbc_ = jni_.Int(connObject_, "hConn");
  // A refused connect leaves a record to read three ways.
  ASSERT_EQ(Conn("sqlDriverConnect", hdbc_, jni_.String("")), -1);
  jobject noState = Variant(kConnectClass, Without(ConnectFields(), "sqlState"));
  EXPECT_EQ(Call(kConnectClass, "sqlConnError", noState, henv_, hdbc_), 0);
  ASSERT_EQ(Conn("sqlDriverConnect", hdbc_, jni_.String("")), -1);
  jni_.Fail(Injected::NewString);
  EXPECT_EQ(Conn("sqlConnError", henv_, hdbc_), -1);
  // Posted with both handles: the record goes on the connection, the more specific one.
  EXPECT_EQ(ConnErrors(), Diagnostics{Message(23342)});
  EXPECT_EQ(EnvErrors(henv_), Diagnostics{});
}

using Statement = JniHostTest;

TEST_F(Statement, AQueryWithAParameter) {
  Open();
  Run("SELECT N FROM Item");
  jni_.SetInt(stmtObject_, "attrColCount", -5);
  EXPECT_EQ(Stmt("sqlColAttributes", hstmt_, 0, 0), 0);
  EXPECT_EQ(jni_.Int(stmtObject_, "attrColCount"), 1);
  EXPECT_EQ(Stmt("sqlFreeStmt", hstmt_), 0);
  ASSERT_EQ(Stmt("sqlAllocStmt", hdbc_), 0);
  hstmt_ = jni_.Int(stmtObject_, "hStmt");

  ASSERT_EQ(Stmt("sqlPrepare", hstmt_, jni_.String("SELECT Name FROM Item WHERE N = ?")), 0);
  jni_.SetInt(stmtObject_, "BindInt", 2);
  ASSERT_EQ(Stmt("sqlBindParameter", hstmt_, 1, JV_INT, 4, 0), 0)
      << ::testing::PrintToString(StmtErrors());
  ASSERT_EQ(Stmt("sqlExecute", hstmt_), 0) << ::testing::PrintToString(StmtErrors());
  EXPECT_EQ(Rows(1), std::vector<std::string>{"Bob"});
  // After the last record: 100, with an empty state and message.
  EXPECT_EQ(Stmt("sqlStmtError", henv_, hdbc_, hstmt_), 100);
  EXPECT_EQ(jni_.Text(stmtObject_, "sqlState"), "00000");
  EXPECT_EQ(jni_.Text(stmtObject_, "ErrorMsg"), "");

  // A refused statement's record.
  EXPECT_EQ(Stmt("sqlPrepare", hstmt_, jni_.String("SELECT FROM Item")), -1);
  Diagnostics errors = StmtErrors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].state, "37000");
  EXPECT_EQ(errors[0].text.rfind("[Varnholt][Kestrona Driver for JDBC]", 0), 0u);
}

// sqlGetData for every kind, on the first row, in this order (the pieces of a text continue
// from one call to the next).
TEST_F(Statement, GetDataOfEveryKind) {
  Open();
  Run("SELECT N, Name, Price, Day, At, Stamp FROM Item WHERE N = 1");
  ASSERT_EQ(Stmt("sqlFetch", hstmt_), 0);
  struct Case {
    jint column, kind, bufferLength, rc, colLength;
    std::vector<std::pair<const char*, double>> numbers;
    const char* text;  // DataString, when not nullptr
  } cases[] = {
      {1, JV_INT, 0, 0, 4, {{"DataInt", 1}}, nullptr},
      {1, JV_SHORT, 0, 0, 2, {{"DataShort", 1}}, nullptr},
      {1, JV_LONG, 0, 0, 4, {{"DataLongInt", 1}}, nullptr},
      {3, JV_DOUBLE, 0, 0, 8, {{"DataDouble", 12.5}}, nullptr},
      {3, JV_FLOAT, 0, 0, 4, {{"DataFloat", 12.5}}, nullptr},
      {4, JV_DATE, 0, 0, 6, {{"DataYear", 2001}, {"DataMonth", 2}, {"DataDay", 3}}, nullptr},
      {5, JV_TIME, 0, 0, 6, {{"DataHour", 13}, {"DataMinute", 14}, {"DataSecond", 15}}, nullptr},
      {6, JV_TIMESTAMP, 0, 0, 16,
       {{"DataTsYear", 2001}, {"DataTsMonth", 2}, {"DataTsDay", 3}, {"DataTsHour", 4},
        {"DataTsMinute", 5}, {"DataTsSecond", 6}, {"DataTsFraction", 0}},
       nullptr},
      {2, JV_STRING, 100, 0, 3, {}, "Ann"},
      {2, JV_STRING, 1, 0, 3, {}, "Ann"},  // a length below 2 reads with the whole buffer
      {2, JV_STRING, 3, 1, 3, {}, "An"},
      {2, JV_STRING, 3, 0, 1, {}, "n"},
      {2, JV_STRING, 99999, 0, 3, {}, "Ann"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + " as kind " + std::to_string(c.kind) + ", " +
                 std::to_string(c.bufferLength));
    jni_.SetInt(stmtObject_, "colLength", -77);
    EXPECT_EQ(Stmt("sqlGetData", hstmt_, c.column, c.kind, c.bufferLength), c.rc);
    EXPECT_EQ(jni_.Int(stmtObject_, "colLength"), c.colLength);
    for (const auto& n : c.numbers) {
      std::string field = n.first;
      double value = field == "DataShort"    ? jni_.Short(stmtObject_, field)
                     : field == "DataFloat"  ? jni_.Float(stmtObject_, field)
                     : field == "DataDouble" ? jni_.Double(stmtObject_, field)
                                             : jni_.Int(stmtObject_, field);
      EXPECT_EQ(value, n.second) << field;
    }
    if (c.text) {
      EXPECT_EQ(jni_.Text(stmtObject_, "DataString"), c.text);
    }
    StmtErrors();  // the truncation warnings
  }

  // A byte asks the engine for a signed tiny integer, which it does not deliver: its refusal,
  // with nothing set.
  jni_.SetInt(stmtObject_, "colLength", -77);
  EXPECT_EQ(Stmt("sqlGetData", hstmt_, 1, JV_BYTE, 0), -1);
  EXPECT_EQ(jni_.Int(stmtObject_, "colLength"), -77);
  EXPECT_EQ(jni_.Byte(stmtObject_, "DataByte"), 0);
  EXPECT_EQ(StmtErrors().size(), 1u);

  // Column or kind out of range: refused before the engine is asked.
  for (auto args : {std::pair<jint, jint>{32001, JV_INT}, {-1, JV_INT}, {1, 0}, {1, 11}}) {
    SCOPED_TRACE(std::to_string(args.first) + "/" + std::to_string(args.second));
    EXPECT_EQ(Stmt("sqlGetData", hstmt_, args.first, args.second, 0), -1);
    EXPECT_EQ(StmtErrors(), Diagnostics{Message(23354)});
  }
}

TEST_F(Statement, NullValues) {
  Open();
  Run("SELECT N, Name FROM Item WHERE Name = 'Dee'");
  ASSERT_EQ(Stmt("sqlFetch", hstmt_), 0);
  jni_.SetString(stmtObject_, "DataString", jni_.String("old"));
  jni_.SetInt(stmtObject_, "DataInt", 5);
  EXPECT_EQ(Stmt("sqlGetData", hstmt_, 1, JV_STRING, 0), 0);
  EXPECT_EQ(jni_.Text(stmtObject_, "DataString"), "");
  EXPECT_EQ(jni_.Int(stmtObject_, "colLength"), -1);
  EXPECT_EQ(Stmt("sqlGetData", hstmt_, 1, JV_INT, 0), 0);
  EXPECT_EQ(jni_.Int(stmtObject_, "DataInt"), 0);
  EXPECT_EQ(jni_.Int(stmtObject_, "colLength"), -1);
}

TEST_F(Statement, ColumnAttributes) {
  Open();
  ASSERT_EQ(Stmt("sqlPrepare", hstmt_, jni_.String("SELECT N, Name, Price FROM Item")), 0);
  struct Case {
    jint column, code;
    const char* field;
    jint number;
    const char* text;
  } cases[] = {
      {1, 0, "attrColCount", 3, nullptr},       {2, 2, "attrColType", 12, nullptr},
      {3, 5, "attrColScale", 2, nullptr},       {2, 1, "attrColName", 0, "Name"},
      {2, 15, "attrColTableName", 0, "Item"}, {2, 18, "attrColLabel", 0, "Full name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(Stmt("sqlColAttributes", hstmt_, c.column, c.code), 0);
    if (c.text) {
      EXPECT_EQ(jni_.Text(stmtObject_, c.field), c.text);
    } else {
      EXPECT_EQ(jni_.Int(stmtObject_, c.field), c.number);
    }
  }
  for (auto args : {std::pair<jint, jint>{1, 3}, {1, 14}, {1, 16}, {1, 17}, {1, 19},
                    {32001, 0}, {-1, 0}}) {
    SCOPED_TRACE(std::to_string(args.first) + "/" + std::to_string(args.second));
    EXPECT_EQ(Stmt("sqlColAttributes", hstmt_, args.first, args.second), -1);
    EXPECT_EQ(StmtErrors(), Diagnostics{Message(23354)});
  }
}

// sqlBindParameter for every kind it binds, each value finding its row.
TEST_F(Statement, BindEveryKind) {
  Open();
  struct Case {
    const char* condition;
    jint kind, types;
    void (*set)(FakeJni&, jobject);
  } cases[] = {
      {"Name = ?", JV_STRING, 12,
       [](FakeJni& j, jobject o) { j.SetString(o, "BindString", j.String("Bob")); }},
      {"Name = ?", JV_STRING, 1,
       [](FakeJni& j, jobject o) { j.SetString(o, "BindString", j.String("Bob")); }},
      // No description for an INTEGER: the buffer must still hold the whole text.
      {"N = ?", JV_STRING, 4,
       [](FakeJni& j, jobject o) { j.SetString(o, "BindString", j.String("2")); }},
      {"N = ?", JV_SHORT, 5, [](FakeJni& j, jobject o) { j.SetShort(o, "BindShort", 2); }},
      {"N = ?", JV_INT, 4, [](FakeJni& j, jobject o) { j.SetInt(o, "BindInt", 2); }},
      {"Price = ?", JV_FLOAT, 7, [](FakeJni& j, jobject o) { j.SetFloat(o, "BindFloat", 3); }},
      {"Price = ?", JV_DOUBLE, 8,
       [](FakeJni& j, jobject o) { j.SetDouble(o, "BindDouble", 3); }},
      {"Price = ?", JV_STRING, 3,
       [](FakeJni& j, jobject o) { j.SetString(o, "BindString", j.String("3")); }},
      {"Day = ?", JV_DATE, 91,
       [](FakeJni& j, jobject o) {
         j.SetShort(o, "BindYear", 1999);
         j.SetShort(o, "BindMonth", 12);
         j.SetShort(o, "BindDay", 31);
       }},
      {"At = ?", JV_TIME, 92,
       [](FakeJni& j, jobject o) {
         j.SetShort(o, "BindHour", 1);
         j.SetShort(o, "BindMinute", 2);
         j.SetShort(o, "BindSecond", 3);
       }},
      {"Stamp = ?", JV_TIMESTAMP, 93,
       [](FakeJni& j, jobject o) {
         j.SetShort(o, "BindYear", 1999);
         j.SetShort(o, "BindMonth", 12);
         j.SetShort(o, "BindDay", 31);
         j.SetShort(o, "BindHour", 23);
         j.SetShort(o, "BindMinute", 59);
         j.SetShort(o, "BindSecond", 58);
         j.SetInt(o, "BindFraction", 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.condition) + " kind " + std::to_string(c.kind) + " types " +
                 std::to_string(c.types));
    std::string sql = std::string("SELECT Name FROM Item WHERE ") + c.condition;
    ASSERT_EQ(Stmt("sqlPrepare", hstmt_, jni_.String(sql)), 0);
    c.set(jni_, stmtObject_);
    ASSERT_EQ(Stmt("sqlBindParameter", hstmt_, 1, c.kind, c.types, 0), 0)
        << ::testing::PrintToString(StmtErrors());
    ASSERT_EQ(Stmt("sqlExecute", hstmt_), 0) << ::testing::PrintToString(StmtErrors());
    EXPECT_EQ(Rows(1), std::vector<std::string>{"Bob"});
    EXPECT_EQ(Stmt("clearParameters", hstmt_), 0);
  }
}

TEST_F(Statement, BindingsAreKeptReusedAndCleared) {
  Open();
  ASSERT_EQ(Stmt("sqlPrepare", hstmt_,
                 jni_.String("SELECT Name FROM Item WHERE N = ? OR Name = ?")),
            0);
  // Refused: numbers outside the markers, the kinds it does not bind, an unknown Types code.
  struct Refused {
    jint number, kind, types;
  } refused[] = {{0, JV_INT, 4},     {3, JV_INT, 4},    {1, JV_BYTE, -6},
                 {1, JV_LONG, -5},   {1, JV_INT, 1111}, {1, 0, 4},
                 {1, 11, 4}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(std::to_string(r.number) + " " + std::to_string(r.kind) + " " +
                 std::to_string(r.types));
    EXPECT_EQ(Stmt("sqlBindParameter", hstmt_, r.number, r.kind, r.types, 0), -1);
    EXPECT_EQ(StmtErrors(), Diagnostics{Message(23354)});
  }

  // The second marker first, then the first; the first rebound with a new value uses the
  // same binding.
  jni_.SetString(stmtObject_, "BindString", jni_.String("Dee"));
  ASSERT_EQ(Stmt("sqlBindParameter", hstmt_, 2, JV_STRING, 12, 0), 0);
  jni_.SetInt(stmtObject_, "BindInt", 1);
  ASSERT_EQ(Stmt("sqlBindParameter", hstmt_, 1, JV_INT, 4, 0), 0);
  jni_.SetInt(stmtObject_, "BindInt", 2);
  ASSERT_EQ(Stmt("sqlBindParameter", hstmt_, 1, JV_INT, 4, 0), 0);
  ASSERT_EQ(Stmt("sqlExecute", hstmt_), 0) << ::testing::PrintToString(StmtErrors());
  EXPECT_EQ(Rows(1), (std::vector<std::string>{"Bob", "Dee"}));

  // A NULL: compared with it, no value is equal.
  ASSERT_EQ(Stmt("sqlBindParameter", hstmt_, 1, JV_INT, 0, 0), 0);
  ASSERT_EQ(Stmt("sqlExecute", hstmt_), 0) << ::testing::PrintToString(StmtErrors());
  EXPECT_EQ(Rows(1), std::vector<std::string>{"Dee"});
  // A text longer than the binding's buffer, into the reused binding: no value is that long.
  jni_.SetString(stmtObject_, "BindString", jni_.String(std::string(300, 'x')));
  EXPECT_EQ(Stmt("sqlBindParameter", hstmt_, 2, JV_STRING, 12, 0), 0);
  if (Stmt("sqlExecute", hstmt_) == 0) {
    EXPECT_EQ(Rows(1), std::vector<std::string>{});
  } else {
    StmtErrors();
  }
  // And the binding works on with a short one.
  jni_.SetString(stmtObject_, "BindString", jni_.String("Ann"));
  EXPECT_EQ(Stmt("sqlBindParameter", hstmt_, 2, JV_STRING, 12, 0), 0);
  jni_.SetInt(stmtObject_, "BindInt", 1);
  ASSERT_EQ(Stmt("sqlBindParameter", hstmt_, 1, JV_INT, 4, 0), 0);
  ASSERT_EQ(Stmt("sqlExecute", hstmt_), 0) << ::testing::PrintToString(StmtErrors());
  EXPECT_EQ(Rows(1), std::vector<std::string>{"Ann"});

  // Cleared, the statement has nothing bound; clearing again has nothing to clear.
  EXPECT_EQ(Stmt("clearParameters", hstmt_), 0);
  EXPECT_EQ(Stmt("sqlExecute", hstmt_), -1);
  EXPECT_EQ(StmtErrors().size(), 1u);
  EXPECT_EQ(Stmt("clearParameters", hstmt_), 0);

  // Dropping a statement with bindings leaves nothing the next statement could pick up.
  jni_.SetInt(stmtObject_, "BindInt", 1);
  ASSERT_EQ(Stmt("sqlBindParameter", hstmt_, 1, JV_INT, 4, 0), 0);
  EXPECT_EQ(Stmt("sqlFreeStmt", hstmt_), 0);
  ASSERT_EQ(Stmt("sqlAllocStmt", hdbc_), 0);
  hstmt_ = jni_.Int(stmtObject_, "hStmt");
  ASSERT_EQ(Stmt("sqlPrepare", hstmt_, jni_.String("SELECT Name FROM Item WHERE N = ?")), 0);
  jni_.SetInt(stmtObject_, "BindInt", 2);
  ASSERT_EQ(Stmt("sqlBindParameter", hstmt_, 1, JV_INT, 4, 0), 0);
  ASSERT_EQ(Stmt("sqlExecute", hstmt_), 0) << ::testing::PrintToString(StmtErrors());
  EXPECT_EQ(Rows(1), std::vector<std::string>{"Bob"});
}

TEST_F(Statement, CursorNamesOptionsAndDescriptions) {
  Open();
  struct Case {
    const char* name;  // nullptr: a null String
    jint rc;
    int message;
  } names[] = {{"", -1, 23320}, {nullptr, -1, 23342}, {"Mine", 0, 0}};
  for (const Case& c : names) {
    SCOPED_TRACE(c.name ? c.name : "null");
    jstring name = c.name ? jni_.String(std::string(c.name)) : nullptr;
    EXPECT_EQ(Stmt("sqlSetCursorName", hstmt_, name), c.rc);
    EXPECT_EQ(StmtErrors(), c.message ? Diagnostics{Message(c.message)} : Diagnostics{});
  }
  EXPECT_EQ(Stmt("sqlGetCursorName", hstmt_), 0);
  EXPECT_EQ(jni_.Text(stmtObject_, "cursorName"), "Mine");

  for (jint which : {2, -1}) {
    EXPECT_EQ(Stmt("sqlGetStmtOption", hstmt_, which), -1);
    EXPECT_EQ(StmtErrors(), Diagnostics{Message(23354)});
    EXPECT_EQ(Stmt("sqlSetStmtOption", hstmt_, which, 5), -1);
    EXPECT_EQ(StmtErrors(), Diagnostics{Message(23354)});
  }

  ASSERT_EQ(Stmt("sqlPrepare", hstmt_, jni_.String("SELECT Name FROM Item WHERE Price = ?")),
            0);
  jni_.SetInt(stmtObject_, "paramPrecision", -5);
  EXPECT_EQ(Stmt("sqlDescribeParam", hstmt_, 1), 0);
  EXPECT_EQ(jni_.Short(stmtObject_, "paramScale"), 2);
  EXPECT_NE(jni_.Int(stmtObject_, "paramPrecision"), -5);
  // A marker the statement does not have: the engine's refusal, nothing set.
  jni_.SetShort(stmtObject_, "paramScale", 9);
  EXPECT_EQ(Stmt("sqlDescribeParam", hstmt_, 2), -1);
  EXPECT_EQ(jni_.Short(stmtObject_, "paramScale"), 9);
  StmtErrors();

  Run("SELECT Name FROM Item");
  jni_.SetInt(stmtObject_, "rowCount", -5);
  EXPECT_EQ(Stmt("sqlRowCount", hstmt_), 0);
  EXPECT_NE(jni_.Int(stmtObject_, "rowCount"), -5);
}

// The statement natives' failures of field lookups, NewString and string access: each posts
// its message on the statement and gives -1, with no exception left pending; a failed
// sqlGetData fetched nothing, so the column still reads whole afterwards.
TEST_F(Statement, FieldAndStringFailures) {
  Open();
  const int kNone = -1;
  const int kNewString = static_cast<int>(Injected::NewString);
  const int kChars = static_cast<int>(Injected::GetStringChars);
  auto S = [&](const char* text) { return jni_.String(std::string(text)); };
  const auto all = StmtFields();
  // The native called on the case's object and statement, with these further arguments.
  auto native = [this](const char* method, auto... args) {
    return std::function<jint(jobject)>([this, method, args...](jobject o) {
      return Call(kStmtClass, method, o, hstmt_, args...);
    });
  };
  jni_.SetString(stmtObject_, "BindString", S("2"));
  struct Case {
    const char* what;
    std::vector<FieldDecl> fields;  // empty: the standard class
    bool fetched;                   // the statement executed and on its first row
    int inject;
    std::function<jint(jobject)> call;
    int message;
  } cases[] = {
      {"prepare: no characters", {}, false, kChars, native("sqlPrepare", S("SELECT N FROM Item")),
       23342},
      {"prepare: null", {}, false, kNone, native("sqlPrepare", nullptr), 23342},
      {"cursor name: no characters", {}, false, kChars, native("sqlSetCursorName", S("C")), 23342},
      {"bind: no BindInt", Without(all, "BindInt"), false, kNone,
       native("sqlBindParameter", 1, JV_INT, 4, 0), 23342},
      {"bind: BindInt a long", Retyped(all, "BindInt", "J"), false, kNone,
       native("sqlBindParameter", 1, JV_INT, 4, 0), 23342},
      {"bind: no BindMonth", Without(all, "BindMonth"), false, kNone,
       native("sqlBindParameter", 1, JV_DATE, 91, 0), 23342},
      {"bind: no characters", {}, false, kChars, native("sqlBindParameter", 1, JV_STRING, 12, 0),
       23342},
      {"describe: no paramScale", Without(all, "paramScale"), false, kNone,
       native("sqlDescribeParam", 1), 23342},
      {"attributes: no attrColName", Without(all, "attrColName"), false, kNone,
       native("sqlColAttributes", 1, 1), 23342},
      {"attributes: no attrColCount", Without(all, "attrColCount"), false, kNone,
       native("sqlColAttributes", 1, 0), 23342},
      {"attributes: no name string", {}, false, kNewString, native("sqlColAttributes", 1, 1),
       23342},
      {"cursor name: no field", Without(all, "cursorName"), false, kNone,
       native("sqlGetCursorName"), 23342},
      {"cursor name: no string", {}, false, kNewString, native("sqlGetCursorName"), 23342},
      {"get data: no DataString", Without(all, "DataString"), true, kNone,
       native("sqlGetData", 1, JV_STRING, 0), 23342},
      {"get data: no colLength", Without(all, "colLength"), true, kNone,
       native("sqlGetData", 1, JV_STRING, 0), 23342},
      {"get data: DataInt a short", Retyped(all, "DataInt", "S"), true, kNone,
       native("sqlGetData", 2, JV_INT, 0), 23342},
      {"get data: no DataTsFraction", Without(all, "DataTsFraction"), true, kNone,
       native("sqlGetData", 2, JV_TIMESTAMP, 0), 23342},
      {"get data: no string", {}, true, kNewString, native("sqlGetData", 1, JV_STRING, 0), 23342},
      {"row count: no field", Without(all, "rowCount"), true, kNone, native("sqlRowCount"),
       23342},
      {"options: no MaxRows", Without(all, "MaxRows"), false, kNone,
       native("sqlGetStmtOption", 0), 23342},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A statement of its own for each case.
    ASSERT_EQ(Stmt("sqlFreeStmt", hstmt_), 0);
    ASSERT_EQ(Stmt("sqlAllocStmt", hdbc_), 0);
    hstmt_ = jni_.Int(stmtObject_, "hStmt");
    ASSERT_EQ(Stmt("sqlPrepare", hstmt_, S("SELECT Name, N FROM Item WHERE N = ?")), 0);
    if (c.fetched) {
      jni_.SetInt(stmtObject_, "BindInt", 1);
      ASSERT_EQ(Stmt("sqlBindParameter", hstmt_, 1, JV_INT, 4, 0), 0);
      ASSERT_EQ(Stmt("sqlExecute", hstmt_), 0);
      ASSERT_EQ(Stmt("sqlFetch", hstmt_), 0);
    }
    jobject object = c.fields.empty() ? stmtObject_ : Variant(kStmtClass, c.fields);
    if (c.inject != kNone) jni_.Fail(static_cast<Injected>(c.inject));
    EXPECT_EQ(c.call(object), -1);
    if (c.inject != kNone) {
      EXPECT_FALSE(jni_.Armed(static_cast<Injected>(c.inject)));
    }
    jni_.Disarm();
    EXPECT_EQ(StmtErrors(), Diagnostics{Message(c.message)});
    if (c.fetched) {
      EXPECT_EQ(Stmt("sqlGetData", hstmt_, 1, JV_STRING, 0), 0);
      EXPECT_EQ(jni_.Text(stmtObject_, "DataString"), "Ann");
    }
  }
}

// sqlStmtError's own failures; sqlAllocStmt's, on the connection.
TEST_F(Statement, ErrorAndHandleFields) {
  Open();
  jobject noState = Variant(kStmtClass, Without(StmtFields(), "sqlState"));
  // Posted with all three handles: the record goes on the statement, the most specific one.
  EXPECT_EQ(Call(kStmtClass, "sqlStmtError", noState, henv_, hdbc_, hstmt_), -1);
  EXPECT_EQ(StmtErrors(), Diagnostics{Message(23342)});
  EXPECT_EQ(ConnErrors(), Diagnostics{});
  EXPECT_EQ(EnvErrors(henv_), Diagnostics{});

  // With nothing to read the fields still get "00000" and "": a NewString to fail.
  jni_.Fail(Injected::NewString);
  EXPECT_EQ(Stmt("sqlStmtError", henv_, hdbc_, hstmt_), -1);
  EXPECT_FALSE(jni_.Armed(Injected::NewString));
  EXPECT_EQ(StmtErrors(), Diagnostics{Message(23342)});
  EXPECT_EQ(ConnErrors(), Diagnostics{});

  for (const auto& fields :
       {Without(StmtFields(), "hStmt"), Retyped(StmtFields(), "hStmt", "Ljava/lang/String;")}) {
    EXPECT_EQ(Call(kStmtClass, "sqlAllocStmt", Variant(kStmtClass, fields), hdbc_), -1);
    EXPECT_EQ(ConnErrors(), Diagnostics{Message(23342)});
  }
}

// The catalog, information and option natives with null and empty strings and failed string
// access: whatever the engine answers, no null reaches a string function and no exception is
// left pending (each call is checked for both).
TEST_F(Statement, CatalogAndInformationNativesTakeNullStrings) {
  Open();
  auto S = [&](const char* text) { return jni_.String(std::string(text)); };
  for (bool failAccess : {false, true}) {
    SCOPED_TRACE(failAccess ? "string access failing" : "strings readable");
    for (jstring table : {jstring{nullptr}, S(""), S("Item")}) {
      for (jstring other : {jstring{nullptr}, S(""), S("N")}) {
        if (failAccess) {
          jni_.Fail(Injected::GetStringChars);
          jni_.Fail(Injected::GetStringUTFChars);
        }
        Stmt("sqlColumns", hstmt_, table, other);
        jni_.Disarm();
        if (failAccess) {
          jni_.Fail(Injected::GetStringChars);
          jni_.Fail(Injected::GetStringUTFChars);
        }
        Stmt("sqlTables", hstmt_, other, table);
        jni_.Disarm();
        StmtErrors();
      }
      if (failAccess) jni_.Fail(Injected::GetStringChars);
      Stmt("sqlPrimaryKeys", hstmt_, table);
      jni_.Disarm();
      if (failAccess) jni_.Fail(Injected::GetStringChars);
      Stmt("sqlSpecialColumns", hstmt_, 1, table, 0, 1);
      jni_.Disarm();
      if (failAccess) jni_.Fail(Injected::GetStringChars);
      Stmt("sqlStatistics", hstmt_, table, 0, 0);
      jni_.Disarm();
      StmtErrors();
    }
  }
  Stmt("sqlProcedures", hstmt_);
  Stmt("sqlGetTypeInfo", hstmt_);
  Stmt("sqlTableTypes", hstmt_);
  StmtErrors();
  for (jint code : {6, 17, 25}) {
    Conn("sqlGetStringInfo", hdbc_, code);
    Conn("sqlGetIntInfo", hdbc_, code);
    Conn("sqlGetStringConnectOption", hdbc_, code);
    Conn("sqlGetIntConnectOption", hdbc_, code);
  }
  Conn("sqlSetIntConnectOption", hdbc_, 101, 0);
  ConnErrors();
}

// A handle the engine does not know: its answer, -2, passed through with no field written, and
// a native's own failure posted on it lost without harm.
TEST_F(Statement, AnUnknownHandleWritesNoField) {
  Open();
  const jint bad = 0x7FFFFFF0;
  const std::vector<std::pair<const char*, jint>> ints = {
      {"hStmt", 11},  {"rowCount", 12},  {"paramPrecision", 13}, {"DataInt", 14},
      {"colLength", 15}, {"attrColCount", 16}, {"MaxRows", 17}};
  for (const auto& f : ints) jni_.SetInt(stmtObject_, f.first, f.second);
  jni_.SetShort(stmtObject_, "paramScale", 18);
  jni_.SetString(stmtObject_, "cursorName", jni_.String("keep"));
  jni_.SetInt(stmtObject_, "BindInt", 1);
  jni_.SetInt(connObject_, "hConn", 19);
  struct Case {
    const char* what;
    std::function<jint()> call;
    jint rc;
  } cases[] = {
      {"sqlAllocConnect", [&] { return Conn("sqlAllocConnect", bad); }, -2},
      {"sqlAllocStmt", [&] { return Stmt("sqlAllocStmt", bad); }, -2},
      {"sqlRowCount", [&] { return Stmt("sqlRowCount", bad); }, -2},
      {"sqlDescribeParam", [&] { return Stmt("sqlDescribeParam", bad, 1); }, -2},
      {"sqlGetData", [&] { return Stmt("sqlGetData", bad, 1, JV_INT, 0); }, -2},
      {"sqlColAttributes", [&] { return Stmt("sqlColAttributes", bad, 1, 0); }, -2},
      {"sqlGetCursorName", [&] { return Stmt("sqlGetCursorName", bad); }, -2},
      {"sqlBindParameter", [&] { return Stmt("sqlBindParameter", bad, 1, JV_INT, 4, 0); }, -2},
      {"sqlExecute", [&] { return Stmt("sqlExecute", bad); }, -2},
      {"sqlFetch", [&] { return Stmt("sqlFetch", bad); }, -2},
      {"sqlFreeStmt", [&] { return Stmt("sqlFreeStmt", bad); }, -2},
      {"sqlGetData, column refused", [&] { return Stmt("sqlGetData", bad, 40000, 1, 0); }, -1},
      {"sqlPrepare, null", [&] { return Stmt("sqlPrepare", bad, nullptr); }, -1},
      {"sqlDriverConnect, empty", [&] { return Conn("sqlDriverConnect", bad, jni_.String("")); },
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.rc);
  }
  for (const auto& f : ints) EXPECT_EQ(jni_.Int(stmtObject_, f.first), f.second) << f.first;
  EXPECT_EQ(jni_.Short(stmtObject_, "paramScale"), 18);
  EXPECT_EQ(jni_.Text(stmtObject_, "cursorName"), "keep");
  EXPECT_EQ(jni_.Int(connObject_, "hConn"), 19);
  // The statement of this test was not touched.
  EXPECT_EQ(StmtErrors(), Diagnostics{});
}

// Java threads, each with its own JNIEnv, binding, clearing, describing and executing one
// statement at once: whatever order the calls land in, no buffer is used after it is freed
// (the sanitizer build watches) and every call ends with a result.
TEST_F(Statement, ThreadsBindAndClearOneStatement) {
  Open();
  ASSERT_EQ(Stmt("sqlPrepare", hstmt_, jni_.String("SELECT Name FROM Item WHERE N = ?")), 0);
  const jint hstmt = hstmt_;
  auto work = [hstmt](int seed) {
    FakeJni jni;
    jobject self = jni.NewObject(jni.DefineClass("varnholt/jdbc/kestrona/KestronaStmtCLI",
                                                 StmtFields()));
    for (int i = 0; i < 150; ++i) {
      jint rc = 0;
      switch ((i + seed) % 5) {
        case 0:
          jni.SetInt(self, "BindInt", 1 + i % 2);
          rc = CallNative(jni.env(), kStmtClass, "sqlBindParameter", self, hstmt, 1, JV_INT, 4, 0);
          break;
        case 1:
          jni.SetString(self, "BindString", jni.String(std::string(1 + i % 40, '2')));
          rc = CallNative(jni.env(), kStmtClass, "sqlBindParameter", self, hstmt, 1, JV_STRING,
                          4, 0);
          break;
        case 2:
          rc = CallNative(jni.env(), kStmtClass, "clearParameters", self, hstmt);
          break;
        case 3:
          rc = CallNative(jni.env(), kStmtClass, "sqlDescribeParam", self, hstmt, 1);
          break;
        default:
          if (CallNative(jni.env(), kStmtClass, "sqlExecute", self, hstmt) == 0)
            while (CallNative(jni.env(), kStmtClass, "sqlFetch", self, hstmt) == 0) {
            }
          rc = CallNative(jni.env(), kStmtClass, "sqlStmtError", self, 0, 0, hstmt);
          break;
      }
      EXPECT_TRUE(rc == 0 || rc == 1 || rc == -1 || rc == 100) << rc;
      EXPECT_FALSE(jni.ExceptionPending());
      EXPECT_EQ(jni.TakeFaults(), std::vector<std::string>{});
      EXPECT_EQ(jni.HeldBuffers(), 0u);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work, t);
  for (std::thread& thread : threads) thread.join();
  StmtErrors();
  EXPECT_EQ(Stmt("clearParameters", hstmt_), 0);
}

// The fake itself: what a VM would not survive is recorded as a fault, so the checks after
// every native above stand for something.
TEST(FakeJniEnv, RecordsWhatAVmWouldNotSurvive) {
  FakeJni jni;
  JNIEnv* env = jni.env();
  jclass cls = jni.DefineClass("C", {{"i", "I"}, {"s", "Ljava/lang/String;"}});
  jobject object = jni.NewObject(cls);
  jfieldID i = env->GetFieldID(cls, "i", "I");
  ASSERT_NE(i, nullptr);
  struct Case {
    const char* what;
    std::function<void()> misuse;
  } cases[] = {
      {"a call with an exception pending",
       [&] {
         EXPECT_EQ(env->GetFieldID(cls, "missing", "I"), nullptr);
         env->GetIntField(object, i);
         env->ExceptionClear();
       }},
      {"a field of the wrong type", [&] { env->GetShortField(object, i); }},
      {"a null string", [&] { env->GetStringLength(nullptr); }},
      {"a string buffer released twice",
       [&] {
         jstring text = jni.String(std::string("ab"));
         const jchar* chars = env->GetStringChars(text, nullptr);
         env->ReleaseStringChars(text, chars);
         env->ReleaseStringChars(text, chars);
       }},
      {"a negative NewString length", [&] { env->NewString(nullptr, -1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.misuse();
    EXPECT_EQ(jni.TakeFaults().size(), 1u);
  }
  // The failures it injects leave the exception a VM would throw.
  jni.Fail(Injected::NewString, 1);
  const jchar x = 'x';
  EXPECT_NE(env->NewString(&x, 1), nullptr);
  EXPECT_EQ(env->NewString(&x, 1), nullptr);
  EXPECT_TRUE(env->ExceptionCheck());
  env->ExceptionClear();
  EXPECT_NE(env->NewString(&x, 1), nullptr);
  EXPECT_EQ(jni.TakeFaults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace jnihost
