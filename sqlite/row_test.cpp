/*
 * Checks the declared-row reader against a database file in a temporary directory. One record,
 * Sample, has columns of the supported types, some optional and one converted, and a list of
 * literals that all read is the starting point. The type and width tests change that list and
 * select it without a table; the last test stores it in a table to read several rows, none, and a
 * failing one.
 */
#include "sqlite/row.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/test_support.hpp"

namespace montaro::sqlite {
namespace {

using test::TempDir;

struct SampleTag {};
using SampleId = base::StrongId<SampleTag>;

// Cuts at each single space, so "a b" gives a and b, and two spaces in a row give an empty word
// between them. No text gives no words, but an empty text gives one empty word, since the last
// word is pushed whatever it holds.
std::vector<std::string> split_words(std::optional<std::string> text) {
  std::vector<std::string> words;
  if (!text) return words;
  std::string word;
  for (char c : *text) {
    if (c == ' ') {
      words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  words.push_back(std::move(word));
  return words;
}

struct Sample {
  std::int64_t i = 0;
  int n = 0;
  bool flag = false;
  double r = 0;
  std::string s;
  base::Bytes b;
  SampleId id;
  std::optional<std::int64_t> oi;
  std::optional<std::string> os;
  std::optional<double> od;
  std::optional<base::Bytes> ob;
  std::optional<bool> obool;
  std::vector<std::string> words;
  std::uint32_t u = 0;
};

// The pointer only picks this overload by its type and is null when row_decl calls it. The words
// column names an optional text as its stored type, which lets NULL reach split_words as none
// instead of failing the read.
constexpr auto sqlite_row(const Sample*) {
  return row<Sample>(
      "Sample", column("i", &Sample::i), column("n", &Sample::n), column("flag", &Sample::flag),
      column("r", &Sample::r), column("s", &Sample::s), column("b", &Sample::b),
      column("id", &Sample::id), column("oi", &Sample::oi), column("os", &Sample::os),
      column("od", &Sample::od), column("ob", &Sample::ob), column("obool", &Sample::obool),
      column<std::optional<std::string>>("words", &Sample::words, &split_words),
      column("u", &Sample::u));
}

// The select list of a row every column of which reads; each case replaces one of them.
const std::vector<std::string> k_good = {"-7",      "42",   "2",     "2.5",       "'h'",
                                         "x'00ff'", "9",    "NULL",  "NULL",      "NULL",
                                         "NULL",    "NULL", "'a b'", "3000000000"};

// column counts from 0 through both k_good and the declared columns, and value is an SQL literal
// that replaces the one there. Cases with a code leave check empty.
struct RowCase {
  const char* what;
  std::size_t column;
  const char* value;
  std::error_code code;                        // none: the row reads
  std::function<void(const Sample&)> check{};  // what the read row holds
};

class RowReader : public ::testing::Test {
 protected:
  RowReader() {
    auto opened = Db::open(dir_ / "row.db");
    EXPECT_TRUE(opened) << opened.error().full_text();
    db_ = std::move(opened).value();
  }

  // A SELECT with no FROM yields one row, so the literals themselves set each column's storage
  // class.
  base::Result<std::optional<Sample>> select(const std::vector<std::string>& values) {
    std::string sql = "SELECT ";
    for (std::size_t k = 0; k < values.size(); ++k) sql += (k ? ", " : "") + values[k];
    return query_row<Sample>(db_, sql);
  }

  // Members are destroyed in reverse order, so the database goes before the directory its file is
  // in.
  TempDir dir_;
  Db db_;
};

TEST_F(RowReader, ReadsEachDeclaredTypeAndRefusesAnotherStorageClass) {
  const std::error_code ok;
  const std::error_code wrong_type = DbError::column_type;
  // Numbers just past a limit show why the range is checked before the cast: 4294967296 is 2^32
  // and would turn into 0 in 32 bits, and -1 would turn into 4294967295. A real such as 7.0 is
  // refused for an integer although it is whole, and so is 2 for a real.
  const std::vector<RowCase> cases = {
      {"every column as declared", 0, "-7", ok,
       [](const Sample& s) {
         EXPECT_EQ(s.i, -7);
         EXPECT_EQ(s.n, 42);
         EXPECT_TRUE(s.flag);
         EXPECT_EQ(s.r, 2.5);
         EXPECT_EQ(s.s, "h");
         EXPECT_EQ(s.b, (base::Bytes{0, 255}));
         EXPECT_EQ(s.id, SampleId(9));
         EXPECT_EQ(s.oi, std::nullopt);
         EXPECT_EQ(s.os, std::nullopt);
         EXPECT_EQ(s.od, std::nullopt);
         EXPECT_EQ(s.ob, std::nullopt);
         EXPECT_EQ(s.obool, std::nullopt);
         EXPECT_EQ(s.words, (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(s.u, 3000000000u);
       }},
      {"the largest unsigned 32-bit", 13, "4294967295", ok,
       [](const Sample& s) { EXPECT_EQ(s.u, 4294967295u); }},
      {"zero is false", 2, "0", ok, [](const Sample& s) { EXPECT_FALSE(s.flag); }},
      {"an optional integer", 7, "5", ok, [](const Sample& s) { EXPECT_EQ(s.oi, 5); }},
      {"an optional text", 8, "''", ok, [](const Sample& s) { EXPECT_EQ(s.os, ""); }},
      {"an optional real", 9, "0.5", ok, [](const Sample& s) { EXPECT_EQ(s.od, 0.5); }},
      {"an optional blob", 10, "x'01'", ok,
       [](const Sample& s) { EXPECT_EQ(s.ob, (base::Bytes{1})); }},
      {"an optional bool", 11, "0", ok, [](const Sample& s) { EXPECT_EQ(s.obool, false); }},
      {"a converted column from NULL", 12, "NULL", ok,
       [](const Sample& s) { EXPECT_TRUE(s.words.empty()); }},
      {"text for an integer", 0, "'7'", wrong_type},
      {"a real for an integer", 0, "7.0", wrong_type},
      {"NULL for an integer", 0, "NULL", wrong_type},
      {"an int out of range", 1, "4294967296", wrong_type},
      {"text for a bool", 2, "'true'", wrong_type},
      {"an integer for a real", 3, "2", wrong_type},
      {"a blob for text", 4, "x'68'", wrong_type},
      {"NULL for text", 4, "NULL", wrong_type},
      {"text for a blob", 5, "'h'", wrong_type},
      {"text for an id", 6, "'9'", wrong_type},
      {"text for an optional integer", 7, "'5'", wrong_type},
      {"a blob for an optional text", 8, "x'00'", wrong_type},
      {"an integer for an optional real", 9, "1", wrong_type},
      {"a blob for a converted text", 12, "x'00'", wrong_type},
      {"a negative unsigned 32-bit", 13, "-1", wrong_type},
      {"an unsigned 32-bit out of range", 13, "4294967296", wrong_type},
  };
  for (const RowCase& c : cases) {
    auto values = k_good;
    values[c.column] = c.value;
    auto read = select(values);
    if (c.code) {
      ASSERT_FALSE(read) << c.what;
      EXPECT_EQ(read.error().code(), c.code) << c.what << ": " << read.error().full_text();
      // check is empty in these cases, and calling an empty std::function throws.
      continue;
    }
    ASSERT_TRUE(read) << c.what << ": " << read.error().full_text();
    // The Result tells whether the read worked, the optional inside it whether there was a row.
    ASSERT_TRUE(read->has_value()) << c.what;
    c.check(**read);
  }
}

TEST_F(RowReader, AStatementOfAnotherWidthIsRefusedWithItsCode) {
  for (std::size_t width : {std::size_t{1}, k_good.size() - 1, k_good.size() + 1}) {
    auto values = k_good;
    // Widths 1 and 13 drop columns from the end, and 15 adds a literal 1. read_row compares the
    // count before it reads any value, so the width is what gets reported.
    values.resize(width, "1");
    auto read = select(values);
    ASSERT_FALSE(read) << width;
    EXPECT_EQ(read.error().code(), DbError::column_count) << width;
    EXPECT_EQ(read.error().message(),
              "Sample reads 14 columns, the statement selects " + std::to_string(width));
  }
}

TEST_F(RowReader, SelectListNamesTheDeclaredColumnsInOrder) {
  EXPECT_EQ(select_list<Sample>(), "i, n, flag, r, s, b, id, oi, os, od, ob, obool, words, u");
}

TEST_F(RowReader, ReadsEveryRowAndNoneFromAnEmptyResult) {
  // The columns have no declared type, so SQLite converts nothing on insert and each literal keeps
  // its storage class.
  ASSERT_TRUE(db_.exec("CREATE TABLE t (" + select_list<Sample>() + ")"));
  std::string values;
  for (std::size_t k = 0; k < k_good.size(); ++k) values += (k ? ", " : "") + k_good[k];
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(db_.exec("INSERT INTO t VALUES (" + values + ")"));
  }
  // Only the second row gets i = 2; the other two keep -7, so ORDER BY i puts it last, at index 2.
  ASSERT_TRUE(db_.run("UPDATE t SET i = rowid, oi = ?1 WHERE rowid = 2", std::int64_t{12}));

  auto rows = query_rows<Sample>(db_, "SELECT " + select_list<Sample>() + " FROM t ORDER BY i");
  ASSERT_TRUE(rows) << rows.error().full_text();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[2].i, 2);
  EXPECT_EQ((*rows)[2].oi, 12);

  auto none = query_row<Sample>(db_, "SELECT " + select_list<Sample>() + " FROM t WHERE i = ?1",
                                std::int64_t{100});
  ASSERT_TRUE(none) << none.error().full_text();
  EXPECT_FALSE(none->has_value());

  // The first row that fails ends the read.
  ASSERT_TRUE(db_.exec("UPDATE t SET s = 1 WHERE rowid = 3"));
  // Rows 1 and 2 read well, but the Result then holds only the error, so the caller gets neither
  // of them.
  auto failed = query_rows<Sample>(db_, "SELECT " + select_list<Sample>() + " FROM t");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), DbError::column_type);
  EXPECT_EQ(failed.error().message(), "column s holds integer, expected text");
}

}  // namespace
}  // namespace montaro::sqlite
