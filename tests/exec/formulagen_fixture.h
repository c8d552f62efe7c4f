// Shared set-up of the formula generator's tests: a database whose form T has a column of each
// kind the generator treats apart, a connected statement, and the translation of the WHERE
// condition (or the first select item) of a checked statement.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/exec/formulagen.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "qxlib.h"
#include "tests/e2e/check_fixture.h"

namespace e2e {

// T: numbers a b c n, texts name s, dates d d1 d2, a time t, a timestamp ts, a text list m
// (separator ';'), a field whose name is longer than a column name, and a field whose name a
// formula cannot hold.
constexpr const char kFormulaDb[] =
    "title Formulas\n"
    "form T\n"
    "  field a number\n"
    "  field b number\n"
    "  field c number\n"
    "  field n number\n"
    "  field name text\n"
    "  field s text\n"
    "  field d date\n"
    "  field d1 date\n"
    "  field d2 date\n"
    "  field t time\n"
    "  field ts timestamp\n"
    "  field m text list\n"
    "  field Delivery_address_of_the_customer_in_full text\n"
    "  field Odd-Name text\n";

struct Translation {
  bool checked = false;
  int16_t result = 1;
  std::string text;
  std::vector<Record> records;
  std::string problem;  // why nothing was translated
};

class FormulaTest : public E2eTest {
 protected:
  static void SetUpTestSuite() {
    E2eTest::SetUpTestSuite();
    db_ = Build("formulas.qxd", kFormulaDb);
  }
  void SetUp() override {
    E2eTest::SetUp();
    ASSERT_EQ(Connect("Database=" + db_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  }
  void TearDown() override {
    if (StatementBlock* s = StatementOf(stmt)) {
      s->firstParameter = nullptr;
      s->boundParameterCount = 0;
      EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
    }
    E2eTest::TearDown();
  }

  StatementBlock* statement() { return StatementOf(stmt); }

 public:
  static TreeNode* FindKind(TreeNode* node, uint16_t kind) {
    if (!node) return nullptr;
    if (node->kind == kind) return node;
    Children children(node);
    while (TreeNode* child = children.Next())
      if (TreeNode* found = FindKind(child, kind)) return found;
    return nullptr;
  }

  // Checks sql and translates its WHERE condition (condition true) or its first select item's
  // value into a buffer of `size` bytes that starts with `start`. Parameter descriptors set by
  // the test stay in place across the check.
  Translation Translate(const std::string& sql, bool condition, bool fullText,
                        uint16_t size = kFormulaBufferSize, const std::string& start = "") {
    Translation out;
    StatementBlock* s = statement();
    void* parameters = s->firstParameter;
    uint16_t bound = s->boundParameterCount;
    Outcome checked = ParseAndCheck(stmt, sql, &text_);
    s->firstParameter = parameters;
    s->boundParameterCount = bound;
    out.checked = checked.checked;
    if (!checked.checked) {
      out.problem = checked.notBuilt;
      for (const Record& r : checked.records) out.problem += r.state + " " + r.text + "; ";
      return out;
    }
    TreeNode* node = nullptr;
    if (condition) {
      node = GetChildNode(FindKind(checked.root, NK_WHERE), 1);
    } else {
      TreeNode* item = FindKind(checked.root, NK_SELECT_ITEM);
      node = GetChildNode(GetChildNode(item, 1), 1);
    }
    if (!node) {
      out.problem = "no condition or value in the checked tree";
      return out;
    }
    std::vector<char> buffer(size, '\0');
    std::strncpy(buffer.data(), start.c_str(), size - 1);
    RecoveryJump landing{};
    bool completed = RunArmed(
        RP_EXECUTOR,
        [&] {
          out.result = condition
                           ? TranslateCondition(s, node, buffer.data(), size, fullText)
                           : TranslateExpression(s, node, buffer.data(), size, fullText);
        },
        &landing);
    if (!completed) out.result = -2;  // raised to the executor's recovery point
    out.text = buffer.data();
    out.records = Records(nullptr, nullptr, stmt);
    return out;
  }

  // The stand-in's compiler reads the text as a formula.
  static std::string CompileProblem(const std::string& text) {
    QXHANDLE formula = 0;
    uint16_t length = 0, line = 0, column = 0, offset = 0, errorLength = 0;
    QXSTATUS code = 0;
    QXSTATUS status =
        QxFormulaCompile(nullptr, 0, text.c_str(), static_cast<uint16_t>(text.size()), &formula,
                         &length, &code, &line, &column, &offset, &errorLength);
    if (formula) QxMemFree(formula);
    if (status == 0) return "";
    return "status " + std::to_string(status) + " at offset " + std::to_string(offset);
  }

  static std::string Describe(const std::vector<Record>& records) {
    std::string text;
    for (const Record& r : records) text += std::to_string(r.native) + " " + r.state + " " + r.text + "; ";
    return text;
  }

 protected:
  static std::string db_;
  std::string text_;
  HSTMT stmt = nullptr;
};

inline std::string FormulaTest::db_;

// Ends with: a diagnostic's text after the driver's and the server's prefixes.
inline bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace e2e
