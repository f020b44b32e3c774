/*
 * Checks the registry store: keys and values in separate hives, the error numbers for bad or
 * missing names, the file it lives in, and how a store is picked for this computer or another.
 * Most tests work on a store over a temporary database and reopen the same file when they need to
 * see what was really saved. The file tests look at modes, links and unusable files, and the last
 * two at the process-wide local store and the connector for remote computers, which outlive a
 * single call.
 */
#include "platform/os/registry_store.h"

#include "platform/os/tests/temp_registry.h"
#include "platform/os/win_error.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace qlx::os {
namespace {

using testing::TempLocalRegistry;
using testing::TempRegistry;

// Adds no closing zero byte, so the stored data is exactly the characters of the text.
std::vector<uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Stops at the first answer other than success, so a missing key gives an empty list just as a key
// without subkeys does.
std::vector<std::string> subkeys(RegistryStore& store, Hive hive, std::string_view path) {
  std::vector<std::string> names;
  std::string name;
  for (uint32_t i = 0; store.enum_subkey(hive, path, i, &name) == ERROR_SUCCESS; ++i) {
    names.push_back(name);
  }
  return names;
}

class RegistryStoreTest : public ::testing::Test {
 protected:
  // Must stay ahead of store_: members are initialised in order and destroyed in reverse, so the
  // store is opened from it and gone before it.
  TempRegistry temp_;
  std::unique_ptr<RegistryStore> store_ = temp_.open();
};

// The created flag speaks of the last key of the path. Parents that were missing are made without
// being mentioned.
TEST_F(RegistryStoreTest, CreateKeyMakesMissingParentsAndTellsWhetherItWasNew) {
  bool created = false;
  EXPECT_EQ(store_->create_key(Hive::LocalMachine, "Software\\Kelvrad\\Drivers", &created),
            ERROR_SUCCESS);
  EXPECT_TRUE(created);
  EXPECT_EQ(store_->key_exists(Hive::LocalMachine, "Software\\Kelvrad"), ERROR_SUCCESS);
  EXPECT_EQ(store_->create_key(Hive::LocalMachine, "Software\\Kelvrad\\Drivers", &created),
            ERROR_SUCCESS);
  EXPECT_FALSE(created);
  EXPECT_EQ(store_->key_exists(Hive::LocalMachine, "Software\\Missing"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStoreTest, NamesIgnoreLetterCaseAndKeepTheCaseTheyWereCreatedWith) {
  ASSERT_EQ(store_->create_key(Hive::LocalMachine, "Software\\Kelvrad"), ERROR_SUCCESS);
  EXPECT_EQ(store_->key_exists(Hive::LocalMachine, "SOFTWARE\\kelvrad"), ERROR_SUCCESS);
  // Starts as true, so the check below shows that the call itself wrote false.
  bool created = true;
  EXPECT_EQ(store_->create_key(Hive::LocalMachine, "software\\KELVRAD", &created), ERROR_SUCCESS);
  EXPECT_FALSE(created);
  EXPECT_EQ(subkeys(*store_, Hive::LocalMachine, "software"), std::vector<std::string>{"Kelvrad"});

  const auto data = bytes("x");
  ASSERT_EQ(store_->set_value(Hive::LocalMachine, "Software", "LogErrors", REG_SZ, data),
            ERROR_SUCCESS);
  // A name in other letter case hits the same value: the data is replaced, but the name keeps the
  // spelling of the first call.
  ASSERT_EQ(store_->set_value(Hive::LocalMachine, "Software", "LOGERRORS", REG_SZ, bytes("y")),
            ERROR_SUCCESS);
  RegistryValue value;
  EXPECT_EQ(store_->query_value(Hive::LocalMachine, "Software", "logerrors", &value),
            ERROR_SUCCESS);
  EXPECT_EQ(value.data, bytes("y"));
  std::string name;
  EXPECT_EQ(store_->enum_value(Hive::LocalMachine, "Software", 0, &name, &value), ERROR_SUCCESS);
  EXPECT_EQ(name, "LogErrors");
  // Nothing at index 1 proves that the second call did not add a second value.
  EXPECT_EQ(store_->enum_value(Hive::LocalMachine, "Software", 1, &name, &value),
            ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryStoreTest, HivesAreSeparate) {
  ASSERT_EQ(store_->create_key(Hive::ClassesRoot, "Kelvrad.QLXDrv"), ERROR_SUCCESS);
  EXPECT_EQ(store_->key_exists(Hive::ClassesRoot, "Kelvrad.QLXDrv"), ERROR_SUCCESS);
  EXPECT_EQ(store_->key_exists(Hive::LocalMachine, "Kelvrad.QLXDrv"), ERROR_FILE_NOT_FOUND);
}

// Plain byte order would put Beta and DELTA before alpha, because capitals come first in ASCII.
TEST_F(RegistryStoreTest, SubkeysAreListedSortedWithoutRegardToCaseThenEndWith259) {
  for (const char* name : {"gamma", "Beta", "alpha", "DELTA"}) {
    ASSERT_EQ(store_->create_key(Hive::LocalMachine, std::string("Root\\") + name), ERROR_SUCCESS);
  }
  EXPECT_EQ(subkeys(*store_, Hive::LocalMachine, "Root"),
            (std::vector<std::string>{"alpha", "Beta", "DELTA", "gamma"}));
  std::string name = "unchanged";
  // Four subkeys have the indexes 0 to 3, so 4 is the first past the end. The output name must be
  // left alone then.
  EXPECT_EQ(store_->enum_subkey(Hive::LocalMachine, "Root", 4, &name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(name, "unchanged");
  // A missing key answers differently from the end of a list, so a caller can tell the two apart.
  EXPECT_EQ(store_->enum_subkey(Hive::LocalMachine, "Nowhere", 0, &name), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStoreTest, DeleteKeyRemovesOnlyALeafWithItsValues) {
  ASSERT_EQ(store_->create_key(Hive::LocalMachine, "Root\\Leaf"), ERROR_SUCCESS);
  ASSERT_EQ(store_->set_value(Hive::LocalMachine, "Root\\Leaf", "v", REG_SZ, bytes("1")),
            ERROR_SUCCESS);
  // A key with subkeys is refused, not emptied. The empty path means the hive itself, which cannot
  // be deleted either.
  EXPECT_EQ(store_->delete_key(Hive::LocalMachine, "Root"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(store_->delete_key(Hive::LocalMachine, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(store_->delete_key(Hive::LocalMachine, "Root\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(store_->delete_key(Hive::LocalMachine, "ROOT\\leaf"), ERROR_SUCCESS);
  EXPECT_EQ(store_->key_exists(Hive::LocalMachine, "Root\\Leaf"), ERROR_FILE_NOT_FOUND);

  // A key created again under the same name starts without values.
  ASSERT_EQ(store_->create_key(Hive::LocalMachine, "Root\\Leaf"), ERROR_SUCCESS);
  RegistryValue value;
  EXPECT_EQ(store_->query_value(Hive::LocalMachine, "Root\\Leaf", "v", &value),
            ERROR_FILE_NOT_FOUND);
  // The leaf has to go first. After that its parent is a leaf and can be deleted too.
  EXPECT_EQ(store_->delete_key(Hive::LocalMachine, "Root\\Leaf"), ERROR_SUCCESS);
  EXPECT_EQ(store_->delete_key(Hive::LocalMachine, "Root"), ERROR_SUCCESS);
}

TEST_F(RegistryStoreTest, DeleteTreeRemovesEveryKeyBelow) {
  for (const char* path : {"Svc\\A\\B", "Svc\\A\\C", "Svc\\D", "Other"}) {
    ASSERT_EQ(store_->create_key(Hive::LocalMachine, path), ERROR_SUCCESS);
  }
  // Given in other letter case than it was created with. Other lies beside the tree and must
  // survive.
  EXPECT_EQ(store_->delete_tree(Hive::LocalMachine, "svc"), ERROR_SUCCESS);
  EXPECT_EQ(store_->key_exists(Hive::LocalMachine, "Svc"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(store_->key_exists(Hive::LocalMachine, "Other"), ERROR_SUCCESS);
  EXPECT_EQ(store_->delete_tree(Hive::LocalMachine, "Svc"), ERROR_FILE_NOT_FOUND);
  // The hive itself is refused here as well, so an empty path cannot wipe everything.
  EXPECT_EQ(store_->delete_tree(Hive::LocalMachine, ""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryStoreTest, ValuesKeepTheirTypeAndExactData) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  // Covers the awkward data: zero bytes inside and at the end, no data at all, and the empty name,
  // which is the key's default value.
  const std::vector<Case> cases = {
      {"Text", REG_SZ, bytes("VevErr.dll")},        {"Expand", REG_EXPAND_SZ, bytes("$HOME/x")},
      {"Number", REG_DWORD, {0x1a, 0, 0, 0}},       {"Binary", REG_BINARY, {0, 1, 0, 0xff}},
      {"Multi", REG_MULTI_SZ, {'a', 0, 'b', 0, 0}}, {"Nothing", REG_NONE, {}},
      {"", REG_SZ, bytes("default value")},
  };
  ASSERT_EQ(store_->create_key(Hive::LocalMachine, "Values"), ERROR_SUCCESS);
  for (const auto& c : cases) {
    ASSERT_EQ(store_->set_value(Hive::LocalMachine, "Values", c.name, c.type, c.data),
              ERROR_SUCCESS)
        << c.name;
  }
  // A second store on the same file sees the same values, in the order they were first set.
  auto other = temp_.open();
  for (uint32_t i = 0; i < cases.size(); ++i) {
    RegistryValue value;
    ASSERT_EQ(other->query_value(Hive::LocalMachine, "Values", cases[i].name, &value),
              ERROR_SUCCESS)
        << cases[i].name;
    EXPECT_EQ(value.type, cases[i].type) << cases[i].name;
    EXPECT_EQ(value.data, cases[i].data) << cases[i].name;
    std::string name;
    // Index i must give case i: values are listed in the order they were first set, unlike
    // subkeys, which are sorted.
    ASSERT_EQ(other->enum_value(Hive::LocalMachine, "Values", i, &name, &value), ERROR_SUCCESS);
    EXPECT_EQ(name, cases[i].name);
  }
}

TEST_F(RegistryStoreTest, MissingKeysValuesAndBadNamesAnswerTheirErrors) {
  RegistryValue value;
  const auto data = bytes("1");
  // Setting a value does not create its key, so create_key has to come first.
  EXPECT_EQ(store_->set_value(Hive::LocalMachine, "Missing", "v", REG_SZ, data),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(store_->query_value(Hive::LocalMachine, "Missing", "v", &value), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(store_->create_key(Hive::LocalMachine, "Key"), ERROR_SUCCESS);
  EXPECT_EQ(store_->query_value(Hive::LocalMachine, "Key", "v", &value), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(store_->delete_value(Hive::LocalMachine, "Key", "v"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(store_->set_value(Hive::LocalMachine, "Key", "v", REG_SZ, data), ERROR_SUCCESS);
  EXPECT_EQ(store_->delete_value(Hive::LocalMachine, "Key", "V"), ERROR_SUCCESS);
  EXPECT_EQ(store_->query_value(Hive::LocalMachine, "Key", "v", &value), ERROR_FILE_NOT_FOUND);

  // A key name may have up to 255 characters: 256 are refused and 255 accepted.
  EXPECT_EQ(store_->create_key(Hive::LocalMachine, std::string(256, 'k')), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(store_->create_key(Hive::LocalMachine, std::string(255, 'k')), ERROR_SUCCESS);
  // The length is passed so that the string keeps its zero byte. Built from the literal alone it
  // would be just "a", a valid name.
  EXPECT_EQ(store_->create_key(Hive::LocalMachine, std::string("a\0b", 3)),
            ERROR_INVALID_PARAMETER);
  // Value names have a limit of their own, and 16384 characters are over it.
  EXPECT_EQ(store_->set_value(Hive::LocalMachine, "Key", std::string(16384, 'v'), REG_SZ, data),
            ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryStoreTest, KeysLieAtMost512LevelsDeep) {
  // Deep is the first level and the loop adds 511 more, which gives exactly the 512 allowed.
  std::string deepest = "Deep";
  for (int level = 1; level < 512; ++level) deepest += "\\k";
  ASSERT_EQ(store_->create_key(Hive::LocalMachine, deepest), ERROR_SUCCESS);
  EXPECT_EQ(store_->create_key(Hive::LocalMachine, deepest + "\\k"), ERROR_INVALID_PARAMETER);
  // A path that is too deep is a bad parameter even when just asked about, not a key that was not
  // found.
  EXPECT_EQ(store_->key_exists(Hive::LocalMachine, deepest + "\\k"), ERROR_INVALID_PARAMETER);
  // Removing the tree must cope with the full depth as well.
  EXPECT_EQ(store_->delete_tree(Hive::LocalMachine, "Deep"), ERROR_SUCCESS);
  EXPECT_EQ(store_->key_exists(Hive::LocalMachine, "Deep"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStoreTest, EmptyPathComponentsAreIgnored) {
  // With the escapes resolved the path is \A\\B\, so it has a leading, a doubled and a trailing
  // separator, and all of them are dropped.
  ASSERT_EQ(store_->create_key(Hive::LocalMachine, "\\A\\\\B\\"), ERROR_SUCCESS);
  EXPECT_EQ(store_->key_exists(Hive::LocalMachine, "A\\B"), ERROR_SUCCESS);
}

TEST(RegistryStoreFile, CreatesMissingFolderAndAGroupWritableDatabase) {
  TempRegistry temp;
  const std::string path = (temp.folder() / "var" / "qlx" / "registry.db").string();
  // Null on a machine without the qlx group, where the check of the owning group is left out.
  const group* product = getgrnam("qlx");
  auto store = open_registry_store(path);
  // The write comes before the files are examined, since it brings the database and its side files
  // into being.
  ASSERT_EQ(store->create_key(Hive::LocalMachine, "Software"), ERROR_SUCCESS);
  // The side files too, also once the last connection has closed and another has written.
  for (int round = 0; round < 2; ++round) {
    // The side files are SQLite's write-ahead log and its shared-memory index. They are looked at
    // while the store is still open, because SQLite normally removes them when the last connection
    // closes.
    for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
      struct stat info {};
      ASSERT_EQ(lstat(file.c_str(), &info), 0) << file;
      EXPECT_TRUE(S_ISREG(info.st_mode)) << file;
      EXPECT_EQ(info.st_mode & 0777, 0660u) << file;
      if (product != nullptr) {
        EXPECT_EQ(info.st_gid, product->gr_gid) << file;
      }
    }
    store = open_registry_store(path);
    // Writes through the new store, so that the side files are in use again when the next round
    // looks at them.
    ASSERT_EQ(store->create_key(Hive::LocalMachine, "Software\\Again"), ERROR_SUCCESS);
  }
  struct stat info {};
  ASSERT_EQ(stat((temp.folder() / "var" / "qlx").c_str(), &info), 0);
  // The leading 2 is the set-group-ID bit, through which files made in the folder take over its
  // group on Linux.
  EXPECT_EQ(info.st_mode & 07777, 02770u);
}

// Like the named shared objects: a store that others could have written, or that a symbolic
// link leads to, is refused, and nothing is created through a link.
TEST(RegistryStoreFile, RefusesADatabaseOthersCouldWriteOrALinkLeadsTo) {
  struct Case {
    const char* name;
    // Sets up the situation in a fresh folder before the store is opened, and answers false if
    // that did not work, so a failed setup is not mistaken for a refusal.
    std::function<bool(const std::string& folder, const std::string& path)> prepare;
    const char* never_made = nullptr;  // a file in the folder that a link must not create
  };
  // The store is a temporary that ends with the statement, so the database is closed again before
  // a case changes its mode or links to it.
  auto make_database = [](const std::string& path) {
    return open_registry_store(path)->create_key(Hive::LocalMachine, "Software") == ERROR_SUCCESS;
  };
  const Case cases[] = {
      {"database writable by others",
       [&](const std::string&, const std::string& path) {
         // chmod sets the mode exactly, whatever the umask is.
         return make_database(path) && chmod(path.c_str(), 0666) == 0;
       }},
      {"folder writable by others",
       [](const std::string& folder, const std::string&) {
         // The sticky bit does not help: the folder is refused although others could not remove
         // files they do not own.
         return chmod(folder.c_str(), 01777) == 0;
       }},
      {"link to a missing database",
       [](const std::string& folder, const std::string& path) {
         return symlink((folder + "/target.db").c_str(), path.c_str()) == 0;
       },
       "target.db"},
      {"link to a good database",
       [&](const std::string& folder, const std::string& path) {
         // The target is a database the store itself made, so the link is the one thing left to
         // object to.
         return make_database(folder + "/target.db") &&
                symlink((folder + "/target.db").c_str(), path.c_str()) == 0;
       }},
      {"write-ahead log writable by others",
       [](const std::string&, const std::string& path) {
         // The umask would strip bits from the mode given to open, so fchmod sets it afterwards.
         // There is no database yet, which shows that a side file found beforehand is examined
         // too.
         const int fd = open((path + "-wal").c_str(), O_CREAT | O_WRONLY, 0600);
         return fd >= 0 && fchmod(fd, 0666) == 0 && close(fd) == 0;
       }},
      {"shared-memory index is a link",
       [](const std::string& folder, const std::string& path) {
         // The link leads to a file that does not exist, so a store that followed it would create
         // "elsewhere".
         return symlink((folder + "/elsewhere").c_str(), (path + "-shm").c_str()) == 0;
       },
       "elsewhere"},
      {"database is a pipe",
       [](const std::string&, const std::string& path) { return mkfifo(path.c_str(), 0660) == 0; }},
  };
  for (const Case& c : cases) {
    TempRegistry temp;
    const std::string folder = temp.folder().string();
    ASSERT_TRUE(c.prepare(folder, temp.path())) << c.name;
    auto store = temp.open();
    // Opening still hands back a store, and the refusal comes as the answer to its calls.
    EXPECT_EQ(store->create_key(Hive::LocalMachine, "Software\\Planted"), ERROR_ACCESS_DENIED)
        << c.name;
    // Reading is refused like writing, even for the hive itself, which needs no key to exist.
    EXPECT_EQ(store->key_exists(Hive::LocalMachine, ""), ERROR_ACCESS_DENIED) << c.name;
    if (c.never_made != nullptr) {
      struct stat info {};
      // lstat must fail here: success would mean that something was created through the link.
      EXPECT_NE(lstat((folder + "/" + c.never_made).c_str(), &info), 0) << c.name;
    }
  }
}

// open_registry_store gives back a store even for a file it cannot use, so callers need no null
// check but must look at the answer of each call.
TEST(RegistryStoreFile, UnusableDatabaseAnswersAnErrorOnEveryCall) {
  TempRegistry temp;
  const std::string path = (temp.folder() / "not-a-database").string();
  {
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("this is not a database, just a text file long enough to be looked at.\n", file);
    std::fclose(file);
  }
  auto store = open_registry_store(path);
  EXPECT_EQ(store->create_key(Hive::LocalMachine, "Software"), ERROR_BADDB);
  // Asked a second time to show that the error lasts and that the first call did not replace the
  // file with a new database.
  EXPECT_EQ(store->key_exists(Hive::LocalMachine, "Software"), ERROR_BADDB);

  // /dev/null is not a folder, so nothing can be created below it, not even by root.
  auto unreachable = open_registry_store("/dev/null/registry.db");
  EXPECT_EQ(unreachable->key_exists(Hive::LocalMachine, ""), ERROR_CANTOPEN);
}

TEST(LocalRegistry, OpensTheDatabaseNamedByQlxRegistryAtFirstUse) {
  TempRegistry temp;
  const char* saved = std::getenv("QLX_REGISTRY");
  // Copied into a string because the pointer from getenv may no longer be valid after setenv.
  const std::string saved_value = saved != nullptr ? saved : "";
  setenv("QLX_REGISTRY", temp.path().c_str(), 1);
  // Drops the store in use, so that the next use opens one from the variable. Without this an
  // earlier store would stay and the new path would have no effect.
  set_local_registry(nullptr);
  EXPECT_EQ(local_registry_path(), temp.path());
  EXPECT_EQ(local_registry().create_key(Hive::LocalMachine, "Software\\FromEnvironment"),
            ERROR_SUCCESS);
  // Drops the temporary store before the variable is restored, so later tests do not go on using
  // this database.
  set_local_registry(nullptr);
  if (saved != nullptr) {
    setenv("QLX_REGISTRY", saved_value.c_str(), 1);
  } else {
    unsetenv("QLX_REGISTRY");
  }
  // Looks through a store opened directly on the file, which proves that the key went to the
  // database named by the variable.
  EXPECT_EQ(temp.open()->key_exists(Hive::LocalMachine, "Software\\FromEnvironment"),
            ERROR_SUCCESS);
}

TEST(ConnectRegistry, LocalNamesGiveTheLocalStoreAndOthersGoToTheConnector) {
  TempLocalRegistry local;
  // Kept so that the pointers can be compared: a local name must give this very store, not a
  // second one on the same file.
  const auto local_store = local_registry_shared();
  // The empty name, a dot and localhost in either letter case, with or without the leading
  // backslashes, all mean this computer.
  for (const char* name : {"", ".", "localhost", "LOCALHOST", "\\\\localhost"}) {
    std::shared_ptr<RegistryStore> store;
    EXPECT_EQ(connect_registry(name, &store), ERROR_SUCCESS) << name;
    EXPECT_EQ(store, local_store) << name;
  }
  std::shared_ptr<RegistryStore> store;
  // With no connector set, another computer cannot be reached and the output pointer stays null.
  EXPECT_EQ(connect_registry("plant-pc", &store), ERROR_BAD_NETPATH);
  EXPECT_EQ(store, nullptr);

  TempRegistry remote_db;
  std::shared_ptr<RegistryStore> remote = remote_db.open();
  std::string asked;
  // Stands in for the network: it notes the name it was asked for, knows one computer and refuses
  // the rest.
  set_remote_registry_connector(
      [&](std::string_view computer, std::shared_ptr<RegistryStore>* out) {
        asked = computer;
        if (computer != "plant-pc") return ERROR_ACCESS_DENIED;
        *out = remote;
        return ERROR_SUCCESS;
      });
  EXPECT_EQ(connect_registry("\\\\plant-pc", &store), ERROR_SUCCESS);
  // The leading backslashes are gone by the time the connector is asked, so it has to know just
  // the bare name.
  EXPECT_EQ(asked, "plant-pc");
  EXPECT_EQ(store, remote);
  // The connector's own error reaches the caller unchanged instead of becoming ERROR_BAD_NETPATH.
  EXPECT_EQ(connect_registry("office-pc", &store), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace qlx::os
