// qxdb: creates databases from a description and lists what a database holds.
//
//   qxdb create <database> <description>   new database with the description's content
//   qxdb add <database> <description>      writes the description into an existing one
//   qxdb list <database>                   properties, notes and their items
//
// The description is plain text or JSON (see fixture.cpp); "-" reads it from standard input.
#include "tools/qxdb/fixture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

int usage() {
  std::cerr << "usage: qxdb create <database> <description>\n"
               "       qxdb add <database> <description>\n"
               "       qxdb list <database>\n";
  return 2;
}

bool read_description(const std::string& path, std::string* text) {
  if (path == "-") {
    text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

std::string status_text(QXSTATUS s) {
  char text[256];
  QxGetStatusText(s, text, sizeof text);
  return text;
}

int run(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string command = argv[1], path = argv[2];
  if (command == "list") {
    if (argc != 3) return usage();
    QXHANDLE db = 0;
    if (QXSTATUS s = QxDbOpenExtended(path.c_str(), QX_DBOPEN_READ_ONLY, 0, 0, &db, nullptr,
                                      nullptr)) {
      std::cerr << "qxdb: cannot open " << path << ": " << status_text(s) << "\n";
      return 1;
    }
    QXSTATUS s = qxdb::list_database(db, std::cout);
    QxDbClose(db);
    if (s) std::cerr << "qxdb: " << status_text(s) << "\n";
    return s ? 1 : 0;
  }
  if ((command != "create" && command != "add") || argc != 4) return usage();
  std::string text, error;
  if (!read_description(argv[3], &text)) {
    std::cerr << "qxdb: cannot read " << argv[3] << "\n";
    return 1;
  }
  qxdb::DatabaseSpec spec;
  if (!qxdb::parse_description(text, &spec, &error)) {
    std::cerr << "qxdb: " << argv[3] << ": " << error << "\n";
    return 1;
  }
  QXSTATUS s;
  if (command == "create") {
    s = qxdb::build_database(path, spec, &error);
  } else {
    QXHANDLE db = 0;
    s = QxDbOpen(path.c_str(), &db);
    if (s) error = "cannot open " + path + ": " + status_text(s);
    else {
      s = qxdb::write_spec(db, spec, &error);
      QxDbClose(db);
    }
  }
  if (s) {
    std::cerr << "qxdb: " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (QXSTATUS s = QxInitProcess(0, nullptr)) {
    std::cerr << "qxdb: the runtime library did not start: " << status_text(s) << "\n";
    return 1;
  }
  int rc = run(argc, argv);
  QxTermProcess();
  return rc;
}
