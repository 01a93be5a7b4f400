// A stand-in for the program that edits a Resolve project, for the two-program tests of project
// turns: it changes a project database through SQLite as the test tells it to.
//
//   project_editor [--as NAME] DATABASE
//     --as NAME  runs under that process name (the kernel's copy of it), as Resolve's own runs.
//
// Reads one word a line from its standard input and answers one line once it is done:
//   open   opens the database and keeps it open             -> "opened"
//   write  adds a timeline item; a closed database is opened for this write and closed again,
//          as a program that opens its database only while it writes   -> "wrote"
//   close  closes the database                               -> "closed"
// Ends, closing the database, when its input ends. A failure prints "failed: ..." and ends with 1.

#include <sqlite3.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

struct Editor {
  std::string file;
  sqlite3* db = nullptr;
  int writes = 0;

  bool open() {
    if (db != nullptr) return true;
    return sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  }
  void close() {
    sqlite3_close(db);
    db = nullptr;
  }
  bool write() {
    const bool was_open = db != nullptr;
    if (!open()) return false;
    ++writes;
    const std::string id = "edit-" + std::to_string(::getpid()) + "-" + std::to_string(writes);
    const std::string sql = "INSERT INTO Sm2TiItem (Sm2TiItem_id, MediaFilePath) VALUES ('" + id +
                            "', '/edits/" + id + ".mov')";
    const bool done = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!was_open) close();
    return done;
  }
};

int fail(Editor& editor, const std::string& what) {
  std::cout << "failed: " << what << ": "
            << (editor.db != nullptr ? sqlite3_errmsg(editor.db) : "no database") << std::endl;
  editor.close();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Editor editor;
  int at = 1;
  if (argc == 4 && std::string(argv[1]) == "--as") {
    // The kernel keeps the first 15 bytes; the tests' names are shorter.
    if (::prctl(PR_SET_NAME, argv[2], 0, 0, 0) != 0) return 2;
    at = 3;
  }
  if (argc != at + 1) {
    std::fputs("usage: project_editor [--as NAME] DATABASE\n", stderr);
    return 2;
  }
  editor.file = argv[at];
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "open") {
      if (!editor.open() || sqlite3_exec(editor.db, "SELECT count(*) FROM sqlite_master", nullptr,
                                         nullptr, nullptr) != SQLITE_OK)
        return fail(editor, "open");
      std::cout << "opened" << std::endl;
    } else if (line == "write") {
      if (!editor.write()) return fail(editor, "write");
      std::cout << "wrote" << std::endl;
    } else if (line == "close") {
      editor.close();
      std::cout << "closed" << std::endl;
    } else {
      return fail(editor, "unknown word " + line);
    }
  }
  editor.close();
  return 0;
}
