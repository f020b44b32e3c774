// The registry store on SQLite. One database in write-ahead-log mode serves every process:
// readers never wait for a writer, writers take the write lock at the start of their
// transaction (so two writers queue instead of failing), and a busy database is waited for.
//
// Tables: `keys` (id, parent id, name) with the hive roots as ids 1 and 2, and `key_values`
// (key id, name, type, data). Names use SQLite's NOCASE collation: unique and compared without
// regard to ASCII letter case, stored as given.
#include "platform/os/registry_file.h"
#include "platform/os/registry_path.h"
#include "platform/os/registry_store.h"
#include "platform/os/win_error.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

namespace qlx::os {
namespace {

constexpr int kBusyTimeoutMs = 30000;
constexpr int kSchemaVersion = 1;

int64_t hive_root_id(Hive hive) {
  return hive == Hive::LocalMachine ? 1 : 2;
}

uint32_t win_error_from_sqlite(int rc, bool writing) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    default:
      return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }
}

// The result of a step that should give a row: 0 for a row, `when_done` when there was none.
uint32_t row_result(int step, uint32_t when_done) {
  if (step == SQLITE_ROW) return ERROR_SUCCESS;
  return step == SQLITE_DONE ? when_done : win_error_from_sqlite(step, false);
}

// The result of a step that changes rows.
uint32_t change_result(int step) {
  return step == SQLITE_DONE ? ERROR_SUCCESS : win_error_from_sqlite(step, true);
}

// A prepared statement of the connection's cache, reset and unbound when done.
class Statement {
 public:
  // `prepare_error`: why there is no statement when `stmt` is null.
  Statement(sqlite3_stmt* stmt, int prepare_error) : stmt_(stmt), prepare_error_(prepare_error) {}
  ~Statement() {
    if (stmt_ != nullptr) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // A statement that failed to prepare binds nothing and steps to the preparation's error.
  void bind(int index, int64_t value) {
    if (stmt_ != nullptr) sqlite3_bind_int64(stmt_, index, value);
  }
  void bind(int index, std::string_view text) {
    if (stmt_ == nullptr) return;
    sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  void bind_blob(int index, std::span<const uint8_t> data) {
    static constexpr uint8_t kEmpty = 0;
    if (stmt_ == nullptr) return;
    sqlite3_bind_blob(stmt_, index, data.empty() ? &kEmpty : data.data(),
                      static_cast<int>(data.size()), SQLITE_TRANSIENT);
  }
  int step() { return stmt_ != nullptr ? sqlite3_step(stmt_) : prepare_error_; }
  int64_t column_int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string column_text(int column) {
    const auto* text = sqlite3_column_text(stmt_, column);
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(text),
                                         static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::vector<uint8_t> column_blob(int column) {
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
    return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size);
  }

 private:
  sqlite3_stmt* stmt_;
  int prepare_error_;
};

class SqliteRegistryStore final : public RegistryStore {
 public:
  explicit SqliteRegistryStore(std::string path) : path_(std::move(path)) {}
  ~SqliteRegistryStore() override { close_connection(); }
  SqliteRegistryStore(const SqliteRegistryStore&) = delete;
  SqliteRegistryStore& operator=(const SqliteRegistryStore&) = delete;

  uint32_t create_key(Hive hive, std::string_view path, bool* created) override {
    std::vector<std::string_view> names;
    if (const uint32_t rc = split_registry_path(path, &names)) return rc;
    bool is_new = false;
    const uint32_t rc = transact(true, [&]() -> uint32_t {
      int64_t id = hive_root_id(hive);
      for (const auto& name : names) {
        int64_t child = 0;
        const uint32_t found = find_child(id, name, &child);
        is_new = found == ERROR_FILE_NOT_FOUND;
        if (is_new) {
          Statement insert(statement("INSERT INTO keys(parent, name) VALUES(?1, ?2)"));
          insert.bind(1, id);
          insert.bind(2, name);
          if (const uint32_t inserted = change_result(insert.step())) return inserted;
          child = sqlite3_last_insert_rowid(db_);
        } else if (found != ERROR_SUCCESS) {
          return found;
        }
        id = child;
      }
      return ERROR_SUCCESS;
    });
    if (rc == ERROR_SUCCESS && created != nullptr) *created = is_new;
    return rc;
  }

  uint32_t key_exists(Hive hive, std::string_view path) override {
    return on_key(false, hive, path, [](int64_t) { return ERROR_SUCCESS; });
  }

  uint32_t delete_key(Hive hive, std::string_view path) override {
    return on_key(true, hive, path, [&](int64_t id) -> uint32_t {
      if (id == hive_root_id(hive)) return ERROR_ACCESS_DENIED;
      Statement children(statement("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"));
      children.bind(1, id);
      const uint32_t has_child = row_result(children.step(), ERROR_NO_MORE_ITEMS);
      if (has_child == ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
      if (has_child != ERROR_NO_MORE_ITEMS) return has_child;
      for (const char* sql :
           {"DELETE FROM key_values WHERE key_id = ?1", "DELETE FROM keys WHERE id = ?1"}) {
        Statement remove(statement(sql));
        remove.bind(1, id);
        if (const uint32_t removed = change_result(remove.step())) return removed;
      }
      return ERROR_SUCCESS;
    });
  }

  uint32_t enum_subkey(Hive hive, std::string_view path, uint32_t index,
                       std::string* name) override {
    return on_key(false, hive, path, [&](int64_t id) -> uint32_t {
      Statement select(
          statement("SELECT name FROM keys WHERE parent = ?1 ORDER BY name LIMIT 1 OFFSET ?2"));
      select.bind(1, id);
      select.bind(2, static_cast<int64_t>(index));
      if (const uint32_t rc = row_result(select.step(), ERROR_NO_MORE_ITEMS)) return rc;
      *name = select.column_text(0);
      return ERROR_SUCCESS;
    });
  }

  uint32_t query_value(Hive hive, std::string_view path, std::string_view name,
                       RegistryValue* value) override {
    if (const uint32_t rc = check_value_name(name)) return rc;
    return on_key(false, hive, path, [&](int64_t id) -> uint32_t {
      Statement select(
          statement("SELECT type, data FROM key_values WHERE key_id = ?1 AND name = ?2"));
      select.bind(1, id);
      select.bind(2, name);
      if (const uint32_t rc = row_result(select.step(), ERROR_FILE_NOT_FOUND)) return rc;
      value->type = static_cast<uint32_t>(select.column_int(0));
      value->data = select.column_blob(1);
      return ERROR_SUCCESS;
    });
  }

  uint32_t set_value(Hive hive, std::string_view path, std::string_view name, uint32_t type,
                     std::span<const uint8_t> data) override {
    if (const uint32_t rc = check_value_name(name)) return rc;
    if (data.size() > static_cast<size_t>(INT32_MAX)) return ERROR_INVALID_PARAMETER;
    return on_key(true, hive, path, [&](int64_t id) {
      Statement upsert(statement(
          "INSERT INTO key_values(key_id, name, type, data) VALUES(?1, ?2, ?3, ?4) "
          "ON CONFLICT(key_id, name) DO UPDATE SET type = excluded.type, data = excluded.data"));
      upsert.bind(1, id);
      upsert.bind(2, name);
      upsert.bind(3, static_cast<int64_t>(type));
      upsert.bind_blob(4, data);
      return change_result(upsert.step());
    });
  }

  uint32_t delete_value(Hive hive, std::string_view path, std::string_view name) override {
    if (const uint32_t rc = check_value_name(name)) return rc;
    return on_key(true, hive, path, [&](int64_t id) -> uint32_t {
      Statement remove(statement("DELETE FROM key_values WHERE key_id = ?1 AND name = ?2"));
      remove.bind(1, id);
      remove.bind(2, name);
      if (const uint32_t rc = change_result(remove.step())) return rc;
      return sqlite3_changes(db_) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    });
  }

  uint32_t enum_value(Hive hive, std::string_view path, uint32_t index, std::string* name,
                      RegistryValue* value) override {
    return on_key(false, hive, path, [&](int64_t id) -> uint32_t {
      Statement select(
          statement("SELECT name, type, data FROM key_values WHERE key_id = ?1 ORDER BY rowid "
                    "LIMIT 1 OFFSET ?2"));
      select.bind(1, id);
      select.bind(2, static_cast<int64_t>(index));
      if (const uint32_t rc = row_result(select.step(), ERROR_NO_MORE_ITEMS)) return rc;
      if (name != nullptr) *name = select.column_text(0);
      if (value != nullptr) {
        value->type = static_cast<uint32_t>(select.column_int(1));
        value->data = select.column_blob(2);
      }
      return ERROR_SUCCESS;
    });
  }

 private:
  // Runs `body` with the id of the key at `path` in a transaction (see transact); 2 when the key
  // does not exist. Out-parameters are only written once the answer is success.
  template <typename Body>
  uint32_t on_key(bool write, Hive hive, std::string_view path, Body&& body) {
    return transact(write, [&]() -> uint32_t {
      int64_t id = 0;
      if (const uint32_t rc = resolve(hive, path, &id)) return rc;
      return body(id);
    });
  }
  // Runs `body` in a transaction on an open connection: a write transaction takes the write
  // lock at its start. The transaction commits only when `body` succeeds.
  template <typename Body>
  uint32_t transact(bool write, Body&& body) {
    std::lock_guard lock(mutex_);
    if (const uint32_t rc = ensure_open()) return rc;
    if (const int rc = exec(write ? "BEGIN IMMEDIATE" : "BEGIN"); rc != SQLITE_OK) {
      return win_error_from_sqlite(rc, write);
    }
    return finish(body(), write);
  }

  // Commits the open transaction when `result` is success, else (or when that fails) rolls back.
  uint32_t finish(uint32_t result, bool write) {
    if (result == ERROR_SUCCESS) {
      if (const int rc = exec("COMMIT"); rc != SQLITE_OK) result = win_error_from_sqlite(rc, write);
    }
    if (sqlite3_get_autocommit(db_) == 0) exec("ROLLBACK");
    return result;
  }

  uint32_t resolve(Hive hive, std::string_view path, int64_t* id) {
    std::vector<std::string_view> names;
    if (const uint32_t rc = split_registry_path(path, &names)) return rc;
    int64_t current = hive_root_id(hive);
    for (const auto& name : names) {
      if (const uint32_t rc = find_child(current, name, &current)) return rc;
    }
    *id = current;
    return ERROR_SUCCESS;
  }

  uint32_t find_child(int64_t parent, std::string_view name, int64_t* id) {
    Statement select(statement("SELECT id FROM keys WHERE parent = ?1 AND name = ?2"));
    select.bind(1, parent);
    select.bind(2, name);
    if (const uint32_t rc = row_result(select.step(), ERROR_FILE_NOT_FOUND)) return rc;
    *id = select.column_int(0);
    return ERROR_SUCCESS;
  }

  Statement statement(const char* sql) {
    auto& cached = statements_[sql];
    if (cached == nullptr) {
      const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &cached, nullptr);
      if (rc != SQLITE_OK) {
        statements_.erase(sql);
        return Statement(nullptr, rc);
      }
    }
    return Statement(cached, SQLITE_OK);
  }

  int exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

  uint32_t ensure_open() {
    if (db_ != nullptr && owner_pid_ == getpid()) return ERROR_SUCCESS;
    if (db_ != nullptr) {
      // Inherited through fork: the parent still uses this connection and its files, so the
      // child must neither use nor close it. Leave it and open a connection of its own.
      db_ = nullptr;
      statements_.clear();
    }
    if (const uint32_t refused = prepare_registry_file(path_)) return refused;
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path_.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc == SQLITE_OK) {
      db_ = db;
      owner_pid_ = getpid();
      sqlite3_busy_timeout(db_, kBusyTimeoutMs);
      // The side files stay when the last connection closes, so that they keep the mode and
      // group prepare_registry_file gave them instead of being made afresh by whoever opens next.
      int persist = 1;
      sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
      if (const uint32_t error = set_up_database()) {
        close_connection();
        return error;
      }
      return ERROR_SUCCESS;
    }
    sqlite3_close(db);
    return win_error_from_sqlite(rc, false);
  }

  uint32_t set_up_database() {
    // Switching to WAL needs a moment of exclusive access, which the busy handler does not wait
    // for in every case: retry for as long as the busy time-out.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
      Statement mode(statement("PRAGMA journal_mode=WAL"));
      const int step = mode.step();
      if (step == SQLITE_ROW) {
        if (mode.column_text(0) != "wal") return ERROR_CANTOPEN;
        break;
      }
      if ((step & 0xff) != SQLITE_BUSY && (step & 0xff) != SQLITE_LOCKED) {
        return win_error_from_sqlite(step, false);
      }
      if (std::chrono::steady_clock::now() > deadline) return ERROR_CANTOPEN;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    uint32_t version = 0;
    if (const uint32_t rc = schema_version(&version)) return rc;
    if (version == kSchemaVersion) return ERROR_SUCCESS;
    if (version > kSchemaVersion) return ERROR_BADDB;
    return transact_locked_schema();
  }

  uint32_t schema_version(uint32_t* version) {
    Statement select(statement("PRAGMA user_version"));
    if (const uint32_t rc = row_result(select.step(), ERROR_BADDB)) return rc;
    *version = static_cast<uint32_t>(select.column_int(0));
    return ERROR_SUCCESS;
  }

  // Creates the tables once; another process may be doing the same at this moment, so the
  // version is checked again under the write lock.
  uint32_t transact_locked_schema() {
    if (const int rc = exec("BEGIN IMMEDIATE"); rc != SQLITE_OK) {
      return win_error_from_sqlite(rc, true);
    }
    uint32_t version = 0;
    uint32_t result = schema_version(&version);
    if (result == ERROR_SUCCESS && version == 0) {
      const int rc = exec(
          "CREATE TABLE IF NOT EXISTS keys("
          "  id INTEGER PRIMARY KEY,"
          "  parent INTEGER NOT NULL,"
          "  name TEXT NOT NULL COLLATE NOCASE,"
          "  UNIQUE(parent, name));"
          "CREATE TABLE IF NOT EXISTS key_values("
          "  key_id INTEGER NOT NULL,"
          "  name TEXT NOT NULL COLLATE NOCASE,"
          "  type INTEGER NOT NULL,"
          "  data BLOB NOT NULL,"
          "  PRIMARY KEY(key_id, name));"
          "INSERT OR IGNORE INTO keys(id, parent, name) VALUES"
          "  (1, 0, 'HKEY_LOCAL_MACHINE'), (2, 0, 'HKEY_CLASSES_ROOT');"
          "PRAGMA user_version = 1;");
      result = win_error_from_sqlite(rc, true);
    } else if (result == ERROR_SUCCESS && version != kSchemaVersion) {
      result = ERROR_BADDB;
    }
    return finish(result, true);
  }

  // A connection inherited through fork is the parent's: neither it nor its statements are
  // touched (finalizing takes the connection's mutex, which a parent thread may have held).
  void close_connection() {
    if (db_ != nullptr && owner_pid_ == getpid()) {
      for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
      sqlite3_close(db_);
    }
    statements_.clear();
    db_ = nullptr;
  }

  std::mutex mutex_;
  const std::string path_;
  sqlite3* db_ = nullptr;
  pid_t owner_pid_ = 0;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace

std::unique_ptr<RegistryStore> open_registry_store(const std::string& path) {
  return std::make_unique<SqliteRegistryStore>(path);
}

}  // namespace qlx::os
