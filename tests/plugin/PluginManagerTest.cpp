/*
 * Checks how a node-allocation library is found, vetted, loaded and unloaded through the static
 * calls of PluginManager. The tests install prebuilt libraries as lib<name>.so in the fixture's
 * directory and then ask for them by name. Errors arrive as exceptions whose text Thrown returns,
 * or an empty string if nothing was thrown. The libraries leave notes when they are initialized
 * and finished, so NoteText shows whether those calls ran and in what order. The last test takes
 * the same route from a partition's policy text.
 */
#include "PluginManager.h"

#include <memory>

#include "KMB.h"
#include "KPar.h"
#include "KParPolicy.h"

#include "PluginTestUtil.h"

namespace {

using PluginManagerTest = PluginTest;

TEST_F(PluginManagerTest, ResolvesPlainNamesAndPathsInsideThePluginDirectory)
{
  EXPECT_EQ(Dir + "/libmynalloc.so", PluginManager::ResolveFullLibPath("mynalloc"));
  EXPECT_EQ(Dir + "/libx.so", PluginManager::ResolveFullLibPath((Dir + "/libx.so").c_str()));
  struct Row { const char *Name; std::string Path; };
  // A path is accepted when the file lies directly in the plug-in directory. Starting with that
  // directory is not enough, as the rows with "/sub/" and "/../" show.
  const Row Rows[] = {
      {"absolute path elsewhere", "/opt/x/libfoo.so"},
      {"relative path", "lib/x.so"},
      {"parent directory", ".."},
      {"leading dash", "-x"},
      {"path through a subdirectory", Dir + "/sub/libx.so"},
      {"dot-dot inside the directory", Dir + "/../libx.so"},
      {"empty", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_NE("", Thrown([&] { PluginManager::ResolveFullLibPath(R.Path.c_str()); }));
  }
  KNAllocPluginDirSetLibDir("");
  KUStrCpy(KSched.VarDir, "/opt/kuvo/", sizeof(KSched.VarDir));
  EXPECT_EQ("/opt/kuvo/lib/libmynalloc.so", PluginManager::ResolveFullLibPath("mynalloc"))
      << "the default directory is the home directory's lib/";
}

TEST_F(PluginManagerTest, LoadsAGoodLibraryAndReadsItsDescription)
{
  Install(NALLOC_LIB_good, "good");
  std::unique_ptr<PluginNodeAllocate> P(PluginManager::CreateNodeAllocationPlugin("batch", "good"));
  ASSERT_NE(nullptr, P);
  EXPECT_STREQ("testnalloc", P->Name());
  EXPECT_STREQ("1.0", P->PluginApiVersion());
  EXPECT_STREQ("NodeAllocation", P->PluginType());
  EXPECT_EQ(Dir + "/libgood.so", P->FileName());
  // The finish note is written when the object is destroyed, so the notes can be compared only
  // after this reset.
  P.reset();
  EXPECT_EQ("init batch\nfinish batch\n", NoteText());
}

TEST_F(PluginManagerTest, RefusesLibrariesThatBreakTheContract)
{
  Install(NALLOC_LIB_version, "version");
  Install(NALLOC_LIB_type, "type");
  Install(NALLOC_LIB_nofinish, "nofinish");
  Install(NALLOC_LIB_nullname, "nullname");
  Install(NALLOC_LIB_good, "good");
  // Want is the beginning of the message, since the check asks for it at position 0; text after
  // it, such as a loader's own error, may vary.
  struct Row { const char *Name, *Key, *Lib; std::string Want; };
  const Row Rows[] = {
      {"wrong version", "batch", "version",
       "plugin version \"1.1' does not match Kuvo-supported plugin version '1.0'"},
      {"wrong type", "batch", "type",
       "plugin type 'Scheduling' does not match expected plugin type 'NodeAllocation'"},
      {"missing entry point", "batch", "nofinish", "could not find required symbol 'finish' ("},
      {"null name", "batch", "nullname", "could not find required symbol 'PLUGIN_NAME'"},
      {"missing file", "batch", "absent", "plugin library '" + Dir + "/libabsent.so' does not exist"},
      {"empty key", "", "good", "invalid arguments"},
      {"failing initialize", "badinit", "good", "initialize api failed"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Got =
        Thrown([&] { delete PluginManager::CreateNodeAllocationPlugin(R.Key, R.Lib); });
    EXPECT_EQ(0u, Got.find(R.Want)) << Got;
  }
  EXPECT_EQ("invalid arguments",
            Thrown([] { delete PluginManager::CreateNodeAllocationPlugin("batch", nullptr); }));
  EXPECT_EQ("invalid handle", Thrown([] { PluginManager::UnloadLibrary(nullptr); }));
  EXPECT_EQ("invalid handle", Thrown([] { PluginManager::LoadSymbol(nullptr, "x"); }));
}

TEST_F(PluginManagerTest, ValidationLoadsWithoutInitialising)
{
  Install(NALLOC_LIB_good, "good");
  Install(NALLOC_LIB_version, "version");
  // With the key "badinit" creation fails in initialize, so passing here shows that validation
  // stops before that call. The version check still applies, as the next library proves.
  EXPECT_EQ("", Thrown([] { PluginManager::ValidateNodeAllocationPlugin("badinit", "good"); }));
  EXPECT_EQ("", NoteText()) << "neither initialize nor finish ran";
  EXPECT_EQ(0u, Thrown([] { PluginManager::ValidateNodeAllocationPlugin("Eval Plugin", "version"); })
                    .find("plugin version"));
  // The partitions reach the same code through their directory.
  EXPECT_EQ("", Thrown([] { KNAllocPluginDirValidate("Eval Plugin", "good"); }));
  std::unique_ptr<PluginNodeAllocate> P(KNAllocPluginDirCreate("batch", "good"));
  EXPECT_NE(nullptr, P);
}

TEST_F(PluginManagerTest, LoadsOnlyFilesOwnedAndProtectedAsRequired)
{
  const std::string Good = Install(NALLOC_LIB_good, "good");
  struct Row { const char *Name; std::string Setup, Want; };
  const Row Rows[] = {
      {"library writable by group", "chmod 0775 " + Good, "is writable by group or others"},
      {"library writable by others", "chmod 0757 " + Good, "is writable by group or others"},
      {"directory writable by others", "chmod 0757 " + Dir, "is writable by group or others"},
      {"library of another user", "chown 12345 " + Good, "is not owned by root or the server user"},
      {"directory of another user", "chown 12345 " + Dir, "is not owned by root or the server user"},
      {"library is a link", "mv " + Good + " " + Dir + "/real.so && ln -s real.so " + Good,
       "cannot be opened"},
      {"link leading out of the directory",
       "mv " + Good + " " + Dir + ".real.so && ln -s " + Dir + ".real.so " + Good,
       "cannot be opened"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The chown rows need the right to give files away. Without it the command fails, and the
    // ASSERT ends the whole test, not just the row.
    ASSERT_EQ(0, system(R.Setup.c_str()));
    const std::string Got =
        Thrown([] { delete PluginManager::CreateNodeAllocationPlugin("batch", "good"); });
    EXPECT_NE(std::string::npos, Got.find(R.Want)) << Got;
    // An error text alone would not show when the refusal came; empty notes show that it came
    // before initialize.
    EXPECT_EQ("", NoteText()) << "nothing of the library ran";
    // Put the good library back in place for the next row.
    std::string Reset = "rm -f " + Good + " " + Dir + "/real.so " + Dir + ".real.so; chown 0 " +
                        Dir + "; chmod 0755 " + Dir;
    ASSERT_EQ(0, system(Reset.c_str()));
    Install(NALLOC_LIB_good, "good");
  }
  // A linked plug-in directory is refused too.
  const std::string Linked = Dir + ".link";
  // Dir itself is in its good state again here, so the link is the only reason left for a refusal.
  ASSERT_EQ(0, symlink(Dir.c_str(), Linked.c_str()));
  KNAllocPluginDirSetLibDir(Linked);
  const std::string Got =
      Thrown([] { delete PluginManager::CreateNodeAllocationPlugin("batch", "good"); });
  unlink(Linked.c_str());
  EXPECT_NE(std::string::npos, Got.find("plugin directory")) << Got;
}

} // namespace

namespace {

TEST_F(PluginManagerTest, PartitionsLoadPluginsThroughTheRegisteredConstructors)
{
  Install(NALLOC_LIB_good, "good");
  KParReset();
  kpar_t *P1 = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("ALL", nullptr));
  ASSERT_EQ(SUCCESS, KParAdd("p1", &P1));
  // The setter takes a writable char pointer, so the policy text is a local array and not a string
  // literal.
  char Policy[] = "PLUGIN:good";
  ASSERT_EQ(SUCCESS, __KParSetNodeAllocationPolicy(P1, Policy));
  ASSERT_NE(nullptr, P1->NodeAllocationPlugin);
  // The partition's name serves as the plug-in's key, which is why the notes below read p1.
  EXPECT_EQ("p1", P1->NodeAllocationPlugin->KeyName());
  char Other[] = "LASTAVAILABLE";
  ASSERT_EQ(SUCCESS, __KParSetNodeAllocationPolicy(P1, Other));
  EXPECT_EQ(nullptr, P1->NodeAllocationPlugin);
  EXPECT_EQ("init p1\nfinish p1\n", NoteText()) << "the policy change unloaded it";
  KParReset();
  KMBFree(&KSched.MB, TRUE);
}

} // namespace
