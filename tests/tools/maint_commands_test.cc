// orbdb compact, repair, rekey and settings on real files.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cli.h"

namespace orb {
namespace {

using test::CliResult;
using test::RunOrbdb;

// Each test starts in a fresh temporary directory holding db.orb, where table P has a unique index
// on NAME and gaps left by deleted rows.
class MaintCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards templ names the directory it
    // created.
    std::string templ = (std::filesystem::temp_directory_path() / "orb_maint_cli_XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    FDir = templ;
    FFile = FDir + "/db.orb";
    ASSERT_EQ(RunOrbdb({"create", FFile}).status, 0);
    std::string script =
        "CREATE TABLE P (ID AUTOINC, NAME VARCHAR(20) NOT NULL, NOTE MEMO, PRIMARY KEY (ID));"
        "CREATE UNIQUE INDEX BY_NAME ON P (NAME);";
    // The 200 inserts take IDs 1 to 200. Deleting IDs 101 to 189 leaves 111 rows and free space
    // for compact to give back.
    for (int i = 0; i < 200; ++i) {
      script += "INSERT INTO P (NAME, NOTE) VALUES ('n" + std::to_string(i) + "', 'note " + std::to_string(i) + "');";
    }
    script += "DELETE FROM P WHERE ID > 100 AND ID < 190;";
    const CliResult r = RunOrbdb({"sql", FFile, "-c", script});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing during teardown.
    std::filesystem::remove_all(FDir, ec);
  }
  std::string Dump(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"dump", FFile, "P"};
    args.insert(args.end(), extra.begin(), extra.end());
    const CliResult r = RunOrbdb(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::string FDir;
  std::string FFile;
};

TEST_F(MaintCommandsTest, CompactSettingsRekeyAndRepairKeepTheDataAndItsRules) {
  const std::string rows = Dump();
  const auto size_before = std::filesystem::file_size(FFile);
  CliResult r = RunOrbdb({"compact", FFile});
  ASSERT_EQ(r.status, 0) << r.err;
  // The file must shrink, because the space of the deleted rows is reclaimed.
  EXPECT_LT(std::filesystem::file_size(FFile), size_before);
  EXPECT_EQ(Dump(), rows);

  r = RunOrbdb({"settings", FFile});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "page_size: 4096\nextent_pages: 8\nmax_connections: 500\n");
  // Both --set options apply in one run. The printed settings show page_size and max_connections
  // changed and extent_pages kept.
  r = RunOrbdb({"settings", FFile, "--set", "page_size=8192", "--set", "max_connections=7"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "page_size: 8192\nextent_pages: 8\nmax_connections: 7\n");
  EXPECT_EQ(Dump(), rows);

  r = RunOrbdb({"rekey", FFile, "--new-password", "pw", "--cipher", "twofish_128"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Dump({"--password", "pw"}), rows);
  EXPECT_NE(RunOrbdb({"dump", FFile, "P", "--password", "wrong"}).status, 0);
  // An empty new password takes the encryption off, so Dump without a password reads the file
  // again.
  r = RunOrbdb({"rekey", FFile, "--password", "pw", "--new-password", ""});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Dump(), rows);

  r = RunOrbdb({"repair", FFile});
  ASSERT_EQ(r.status, 0) << r.err;
  // Repair of a consistent file prints nothing.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(RunOrbdb({"check", FFile}).out, "ok\n");
  EXPECT_EQ(Dump(), rows);

  // The copied table keeps its constraints and indexes.
  EXPECT_NE(RunOrbdb({"sql", FFile, "-c", "INSERT INTO P (NAME) VALUES (NULL)"}).status, 0);
  EXPECT_NE(RunOrbdb({"sql", FFile, "-c", "INSERT INTO P (NAME) VALUES ('n3')"}).status, 0);
  r = RunOrbdb({"sql", FFile, "--tsv", "-c", "INSERT INTO P (NAME) VALUES ('new'); SELECT ID FROM P WHERE NAME = 'new'"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The new row gets 201 even though IDs 190 to 200 are the highest stored. The counter survived
  // compact, settings, rekey and repair, and the deleted numbers are not reused.
  EXPECT_NE(r.out.find("201"), std::string::npos) << r.out;
}

TEST_F(MaintCommandsTest, MisuseIsRefusedWithTheFileUnchanged) {
  const std::string rows = Dump();
  // Each case is a usage error, with status 2 and the file unchanged. An unknown key, a key
  // without a value, a bad page size, a cipher with an empty password and an unknown cipher are
  // all refused.
  const std::vector<std::vector<std::string>> cases = {
      {"settings", FFile, "--set", "colour=red"},
      {"settings", FFile, "--set", "page_size"},
      {"settings", FFile, "--set", "page_size=12"},
      {"rekey", FFile, "--new-password", "", "--cipher", "twofish_128"},
      {"rekey", FFile, "--new-password", "x", "--cipher", "rot13"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[2]);
    EXPECT_EQ(RunOrbdb(args).status, 2);
    EXPECT_EQ(Dump(), rows);
  }
  // Compacting a missing file is a runtime failure, status 1, and must not create the file.
  const CliResult r = RunOrbdb({"compact", FDir + "/missing.orb"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(FDir + "/missing.orb"));
}

}  // namespace
}  // namespace orb
