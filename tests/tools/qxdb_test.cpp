// qxdb as a user runs it, as a program of its own: create builds under a temporary name and
// renames the finished file into place (a description that fails half-way leaves nothing, an
// existing target is refused and kept, a relative path lands in the data folder); idfile
// makes an ID file that opens with its password and with no other; digest prints what a
// connection string's EncryptPWD takes, proven by connecting with it.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/test_env.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace {

namespace fs = std::filesystem;

fs::path ProgramFolder() {
#if defined(_WIN32)
  char path[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, path, sizeof path);
  return fs::path(path).parent_path();
#else
  return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

std::string Quoted(const std::string& arg) {
#if defined(_WIN32)
  return "\"" + arg + "\"";
#else
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
#endif
}

struct Outcome {
  int code;
  std::string out, err;
};

// The names in a folder that begin with prefix.
std::vector<std::string> NamesStartingWith(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  return names;
}

QXSTATUS Opens(const std::string& idFile, const char* password) {
  uint8_t digest[QX_KFM_DIGEST_SIZE];
  EXPECT_EQ(SECKFMCreatePassword(password, digest), 0);
  QXKFMCONTEXT context = 0;
  QXSTATUS s = SECKFMFileRead(&context, idFile.c_str(), digest, QX_KFM_READ_DIGEST, 0);
  SECKFMKfcTearDown(&context);
  return s;
}

const char kOrders[] =
    "title Orders\n"
    "form Order\n"
    "  field Item text\n"
    "document Order label=o1\n"
    "  Item = pen\n";

class QxdbTool : public e2e::E2eTest {
 protected:
  static void SetUpTestSuite() {
    E2eTest::SetUpTestSuite();
    // A low work factor keeps the ID-file runs quick; qxdb reads the same settings file.
    ASSERT_EQ(QxSetEnvStringEx("QxIdFileIterations", "1000"), 0);
  }

  static std::string Description(const std::string& name, const std::string& text) {
    fs::path path = dir_ / name;
    testenv::write_file(path, text);
    return path.string();
  }

  // Runs qxdb with the arguments and input on its standard input; QXDB_PASSWORD holds
  // password, or is not set when that is empty.
  static Outcome Run(const std::vector<std::string>& args, const std::string& input = "",
                     const std::string& password = "") {
    fs::path in = dir_ / "stdin.txt", out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    testenv::write_file(in, input);
    std::string command = Quoted((ProgramFolder() / QXDB_PROGRAM_NAME).string());
    for (const std::string& a : args) command += " " + Quoted(a);
    command += " <" + Quoted(in.string()) + " >" + Quoted(out.string()) + " 2>" +
               Quoted(err.string());
#if defined(_WIN32)
    command = "\"" + command + "\"";  // cmd /c takes off the outermost quotes
    _putenv_s("QXDB_PASSWORD", password.c_str());  // "" removes it
    int code = std::system(command.c_str());
#else
    if (password.empty())
      unsetenv("QXDB_PASSWORD");
    else
      setenv("QXDB_PASSWORD", password.c_str(), 1);
    int status = std::system(command.c_str());
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return Outcome{code, testenv::read_file(out), testenv::read_file(err)};
  }
};

// A document's items keep their values whatever their names: Title, Form and Document are items
// there, not the keywords of the same names.
TEST(QxdbDescription, ItemsNamedLikeKeywordsAreItems) {
  qxdb::DatabaseSpec spec;
  std::string error;
  ASSERT_TRUE(qxdb::parse_text("title Shop\n"
                               "form Product\n"
                               "  field Title text\n"
                               "document Product label=p1\n"
                               "  Title = Pen\n"
                               "  Form = Product\n"
                               "  Document = a;b\n"
                               "document Product\n"
                               "  Title = Pad\n",
                               &spec, &error))
      << error;
  EXPECT_EQ(spec.title, "Shop");
  ASSERT_EQ(spec.forms.size(), 1u);
  ASSERT_EQ(spec.documents.size(), 2u);
  const auto& items = spec.documents[0].items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "Title");
  ASSERT_EQ(items[0].values.size(), 1u);
  EXPECT_EQ(items[0].values[0], "Pen");
  EXPECT_EQ(items[1].name, "Form");
  EXPECT_EQ(items[2].values.size(), 2u);
  EXPECT_EQ(spec.documents[0].label, "p1");
  ASSERT_EQ(spec.documents[1].items.size(), 1u);
  EXPECT_EQ(spec.documents[1].items[0].values[0], "Pad");
}

TEST_F(QxdbTool, CreateLeavesNothingBehindWhenTheDescriptionFailsHalfWay) {
  // The form and the first document are written before the unknown parent stops the build.
  std::string bad = Description(
      "bad.txt", std::string(kOrders) + "document Order parent=nowhere\n  Item = ink\n");
  std::string good = Description("good.txt", kOrders);
  std::string db = Data("orders.qxd");

  Outcome o = Run({"create", db, bad});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("unknown parent label nowhere"), std::string::npos) << o.err;
  EXPECT_TRUE(NamesStartingWith(dir_ / "data", "orders").empty());

  o = Run({"create", db, good});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(NamesStartingWith(dir_ / "data", "orders"), std::vector<std::string>{"orders.qxd"});
  QXHANDLE h = 0;
  ASSERT_EQ(QxDbOpen(db.c_str(), &h), 0);
  char title[64] = "", path[QX_MAXPATH] = "";
  EXPECT_EQ(QxDbGetTitle(h, title, sizeof title), 0);
  EXPECT_EQ(QxDbGetPath(h, path), 0);
  EXPECT_EQ(std::string(title), "Orders");
  EXPECT_EQ(std::string(path), "orders.qxd");
  QxDbClose(h);
  // The file keeps no name of its own: nothing of the temporary one is in it.
  std::string bytes = testenv::read_file(db);
  EXPECT_NE(bytes.find("pen"), std::string::npos);
  EXPECT_EQ(bytes.find(".tmp"), std::string::npos);
}

TEST_F(QxdbTool, CreateRefusesATakenNameAndKeepsWhatIsThere) {
  std::string good = Description("good.txt", kOrders);
  ASSERT_EQ(Run({"create", Data("taken.qxd"), good}).code, 0);
  testenv::write_file(dir_ / "data" / "empty.qxd", "");
  fs::create_directories(dir_ / "data" / "folder.qxd");
  for (const char* name : {"taken.qxd", "empty.qxd", "folder.qxd"}) {
    fs::path target = dir_ / "data" / name;
    std::string before = fs::is_directory(target) ? "" : testenv::read_file(target);
    Outcome o = Run({"create", target.string(), good});
    EXPECT_EQ(o.code, 1) << name;
    EXPECT_NE(o.err.find("exists"), std::string::npos) << o.err;
    EXPECT_EQ(NamesStartingWith(dir_ / "data", name), std::vector<std::string>{name});
    if (!fs::is_directory(target)) {
      EXPECT_TRUE(testenv::read_file(target) == before) << name << " was changed";
    }
  }

  // A relative path is taken in the data folder, as the library takes it when it opens one.
  Outcome o = Run({"create", "relative.qxd", good});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "data" / "relative.qxd"));
  EXPECT_TRUE(NamesStartingWith(fs::current_path(), "relative.qxd").empty());

  // A database on a server is made through the server's folder, not its name.
  o = Run({"create", "Alpha/Test!!served.qxd", good});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("server's folder"), std::string::npos) << o.err;
  EXPECT_TRUE(NamesStartingWith(dir_ / "alpha", "served").empty());
  EXPECT_EQ(Run({"create", (dir_ / "alpha" / "served.qxd").string(), good}).code, 0);
}

TEST_F(QxdbTool, IdFileOpensWithItsPasswordAndNoOther) {
  std::string ann = (dir_ / "ann.id").string();
  Outcome o = Run({"idfile", ann, "CN=Ann Lee/O=Acme"}, "Harbour-7\r\n");
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ((o.out + o.err).find("Harbour-7"), std::string::npos) << "the password was shown";
  EXPECT_EQ(Opens(ann, "Harbour-7"), 0);
  for (const char* other : {"harbour-7", "Harbour-7\r", "Harbour-", ""})
    EXPECT_EQ(Opens(ann, other), QXERR_ID_WRONG_PASSWORD) << other;

  // An existing ID file is never replaced.
  o = Run({"idfile", ann, "CN=Eve/O=Acme"}, "Other-1\n");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(Opens(ann, "Harbour-7"), 0);
  EXPECT_EQ(Opens(ann, "Other-1"), QXERR_ID_WRONG_PASSWORD);

  // From the environment, standard input is not read; the longest password PWD carries.
  std::string longest(127, 'p');
  std::string joe = (dir_ / "joe.id").string(), max = (dir_ / "max.id").string();
  ASSERT_EQ(Run({"idfile", joe, "CN=Joe/O=Acme"}, "not-this\n", "Env-Pw-3").code, 0);
  EXPECT_EQ(Opens(joe, "Env-Pw-3"), 0);
  ASSERT_EQ(Run({"idfile", max, "CN=Max/O=Acme"}, longest + "\n").code, 0);
  EXPECT_EQ(Opens(max, longest.c_str()), 0);

  // Passwords that cannot be used make no file.
  struct Row {
    std::string input;
    const char* message;
  } rows[] = {
      {"", "no password"},
      {"\n", "no password"},
      {std::string(128, 'p') + "\n", "at most 127 characters"},
      {std::string("ab\0cd\n", 6), "zero byte"},
  };
  for (const Row& r : rows) {
    std::string id = (dir_ / "refused.id").string();
    o = Run({"idfile", id, "CN=Ref/O=Acme"}, r.input);
    EXPECT_EQ(o.code, 1) << r.message;
    EXPECT_NE(o.err.find(r.message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(id)) << r.message;
  }
  EXPECT_EQ(Run({"idfile", ann}).code, 2);  // no user name: the usage
}

TEST_F(QxdbTool, DigestIsWhatEncryptPwdTakes) {
  std::string id = (dir_ / "kim.id").string();
  ASSERT_EQ(Run({"idfile", id, "CN=Kim Roe/O=Acme"}, "", "Lantern-9").code, 0);
  std::string db = Data("kim.qxd");
  ASSERT_EQ(Run({"create", db, Description("good.txt", kOrders)}).code, 0);
  testenv::write_file(dir_ / "map.ini", "[Users]\nkim=" + id + "\n");

  Outcome o = Run({"digest", id}, "Lantern-9\n");
  ASSERT_EQ(o.code, 0) << o.err;
  std::string digest = o.out.substr(0, o.out.find_first_of("\r\n"));
  EXPECT_EQ(digest.size(), 32u) << o.out;  // a line of 32 hexadecimal digits
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;

  // The engine switches to the ID file with it, as with the password itself.
  ASSERT_EQ(Connect("UserName=kim;EncryptPWD=" + digest + ";Database=" + db), SQL_SUCCESS);
  char user[QX_NAME_MAX + 1] = "";
  ASSERT_EQ(QxGetUserName(user), 0);
  EXPECT_NE(std::string(user).find("Kim Roe"), std::string::npos) << user;
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  ASSERT_EQ(Connect("UID=kim;PWD=Lantern-9;Database=" + db), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);

  // One digit other and the switch fails: the digest is no accident.
  std::string other = digest;
  other[5] = other[5] == '0' ? '1' : '0';
  EXPECT_EQ(Connect("UserName=kim;EncryptPWD=" + other + ";Database=" + db), SQL_ERROR);

  // A password that does not open the file gets no digest.
  o = Run({"digest", id}, "Lantern-8\n");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.find("Lantern-8"), std::string::npos) << o.err;
  o = Run({"digest", (dir_ / "none.id").string()}, "", "Lantern-9");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
}

}  // namespace
