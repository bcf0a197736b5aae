// SPDX-License-Identifier: MIT
#include "gateway/mqtt/forward_buffer.h"

#include <sqlite3.h>

#include <bit>

namespace vidid::cli::gateway::mqtt {
namespace {

// Floats are stored as their bits: SQLite would turn a NaN into NULL.
constexpr const char *kSchema =
    "CREATE TABLE IF NOT EXISTS changes ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, cycle INTEGER NOT NULL, device TEXT NOT NULL,"
    " metric TEXT NOT NULL, kind INTEGER NOT NULL, value, quality INTEGER NOT NULL,"
    " read_at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS changes_by_device ON changes (device, id);"
    "CREATE TABLE IF NOT EXISTS counts (name TEXT PRIMARY KEY, value INTEGER NOT NULL);";

// Stores a reading in the form ColumnValue turns back with the row's kind: an absent value as
// NULL, booleans and integers as INTEGER, a float as its 32 bits widened to an integer, a string
// as TEXT. For example, 1.0f is stored as 1065353216. A change to one of the two functions needs
// the matching change in the other.
bool BindValue(sqlite3_stmt *statement, int at, const std::optional<Value> &value) {
    if (!value) return sqlite3_bind_null(statement, at) == SQLITE_OK;
    if (const bool *b = std::get_if<bool>(&*value)) return sqlite3_bind_int(statement, at, *b) == SQLITE_OK;
    if (const std::int32_t *i = std::get_if<std::int32_t>(&*value))
        return sqlite3_bind_int64(statement, at, *i) == SQLITE_OK;
    // Bound as 64 bits, so that a value above 2147483647 stays positive in the file.
    if (const std::uint32_t *u = std::get_if<std::uint32_t>(&*value))
        return sqlite3_bind_int64(statement, at, *u) == SQLITE_OK;
    if (const float *f = std::get_if<float>(&*value))
        return sqlite3_bind_int64(statement, at, std::bit_cast<std::uint32_t>(*f)) == SQLITE_OK;
    const std::string &text = std::get<std::string>(*value);
    return sqlite3_bind_text(statement, at, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

// The value of a row as its kind; false for a row that is not one the node wrote.
bool ColumnValue(sqlite3_stmt *statement, int at, ValueKind kind, std::optional<Value> &value) {
    // The type is read before the value, because SQLite leaves it undefined once a column access
    // has converted the value.
    const int type = sqlite3_column_type(statement, at);
    if (type == SQLITE_NULL) {
        value.reset();
        return true;
    }
    const std::int64_t number = sqlite3_column_int64(statement, at);
    switch (kind) {
        case ValueKind::kBoolean: value = number != 0; break;
        case ValueKind::kInt16:
        case ValueKind::kInt32: value = static_cast<std::int32_t>(number); break;
        case ValueKind::kUInt16:
        case ValueKind::kUInt32: value = static_cast<std::uint32_t>(number); break;
        case ValueKind::kFloat: value = std::bit_cast<float>(static_cast<std::uint32_t>(number)); break;
        case ValueKind::kString: {
            if (type != SQLITE_TEXT) return false;
            // The text is fetched before its length, the order SQLite asks for, and the length is
            // passed on so that a zero byte inside the string doesn't cut it short.
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, at));
            value = std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, at)));
            return true;
        }
    }
    // A numeric kind whose column holds text, a real or a blob is refused here, after the
    // conversion above. On false, value may already hold something the caller must not use.
    return type == SQLITE_INTEGER && Fits(kind, *value);
}

// Reset after every use, so that no statement holds a read open.
struct Statement {
    // Borrows the statement: ForwardBuffer prepares it once and finalizes it in its destructor.
    explicit Statement(sqlite3_stmt *s) : s(s) {}
    ~Statement() {
        sqlite3_reset(s);
        // A reset alone keeps the bound values, so they are cleared separately, which also frees
        // the copies made for SQLITE_TRANSIENT.
        sqlite3_clear_bindings(s);
    }
    sqlite3_stmt *s;
};

}  // namespace

std::unique_ptr<ForwardBuffer> ForwardBuffer::Open(const std::string &path, std::uint64_t limit,
                                                   std::string &error) {
    // With a limit of 0, Append would store nothing and count every change as dropped.
    if (limit == 0) {
        error = "the store-and-forward buffer needs room for at least one change";
        return nullptr;
    }
    std::unique_ptr<ForwardBuffer> buffer(new ForwardBuffer(path, limit));
    if (!buffer->Prepare(error)) return nullptr;
    return buffer;
}

// The statements go first: sqlite3_close refuses to close a connection that still has unfinalized
// ones. Both calls ignore null. This also cleans up when Open gives up on a buffer whose Prepare
// failed, and closing rolls back a transaction left open there.
ForwardBuffer::~ForwardBuffer() {
    for (sqlite3_stmt *statement : {insert_, oldest_, remove_, dropOldest_, setDropped_})
        sqlite3_finalize(statement);
    sqlite3_close(db_);
}

// Always returns false, so that callers can return it directly or put it after ||. The handle is
// null only when SQLite could not allocate the connection, and then there is no message to ask it
// for.
bool ForwardBuffer::Fail(const std::string &what, std::string &error) {
    error = "the store-and-forward buffer " + path_ + ": " + what + ": " +
            (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
    return false;
}

bool ForwardBuffer::Exec(const char *sql, std::string &error) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || Fail("cannot use it", error);
}

// The file is the node's alone: the first write takes an exclusive lock that
// it keeps, so that a second node given the same file stops at start.
bool ForwardBuffer::Prepare(std::string &error) {
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        return Fail("cannot open it", error);
    // A lock held by another connection is waited for up to 200 ms before the call fails.
    sqlite3_busy_timeout(db_, 200);
    if (!Exec("PRAGMA locking_mode = EXCLUSIVE; PRAGMA journal_mode = WAL;"
              " PRAGMA synchronous = NORMAL; BEGIN IMMEDIATE;",
              error))
        return false;
    if (!Exec(kSchema, error) || !Exec("COMMIT", error)) return false;
    const struct {
        sqlite3_stmt **statement;
        const char *sql;
    } statements[] = {
        {&insert_,
         "INSERT INTO changes (cycle, device, metric, kind, value, quality, read_at)"
         " VALUES (?, ?, ?, ?, ?, ?, ?)"},
        {&oldest_,
         "SELECT id, cycle, metric, kind, value, quality, read_at FROM changes"
         " WHERE device = ? AND id > ? ORDER BY id LIMIT ?"},
        {&remove_, "DELETE FROM changes WHERE id = ?"},
        {&dropOldest_, "DELETE FROM changes WHERE id IN (SELECT id FROM changes ORDER BY id LIMIT ?)"},
        {&setDropped_, "INSERT OR REPLACE INTO counts (name, value) VALUES ('dropped', ?)"},
    };
    // Preparing looks up the tables, so this has to follow the schema.
    for (const auto &[statement, sql] : statements) {
        if (sqlite3_prepare_v2(db_, sql, -1, statement, nullptr) != SQLITE_OK)
            return Fail("cannot prepare its statements", error);
    }
    // The counters are taken up from the file, so that the fill and the dropped total go on across
    // restarts. max() over no rows gives NULL, which coalesce turns into 0; after a start with an
    // empty buffer the cycles therefore count from 1 again.
    sqlite3_stmt *query = nullptr;
    const char *totals =
        "SELECT (SELECT count(*) FROM changes), (SELECT coalesce(max(cycle), 0) FROM changes),"
        " (SELECT coalesce(max(value), 0) FROM counts WHERE name = 'dropped')";
    if (sqlite3_prepare_v2(db_, totals, -1, &query, nullptr) != SQLITE_OK || sqlite3_step(query) != SQLITE_ROW) {
        sqlite3_finalize(query);
        return Fail("cannot read it", error);
    }
    size_ = static_cast<std::uint64_t>(sqlite3_column_int64(query, 0));
    cycle_ = sqlite3_column_int64(query, 1);
    dropped_ = static_cast<std::uint64_t>(sqlite3_column_int64(query, 2));
    sqlite3_finalize(query);
    return true;
}

// The id is left to AUTOINCREMENT, which never reuses one, so id order is the order of storing.
// Kind and quality are stored as their enum numbers: renumbering either enum would change the
// meaning of rows already in a file. Append sets the cycle and holds the transaction.
bool ForwardBuffer::Insert(const StoredChange &change, std::string &error) {
    const Statement statement(insert_);
    sqlite3_stmt *s = statement.s;
    const bool bound =
        sqlite3_bind_int64(s, 1, change.cycle) == SQLITE_OK &&
        sqlite3_bind_text(s, 2, change.device.data(), static_cast<int>(change.device.size()),
                          SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_bind_text(s, 3, change.metric.data(), static_cast<int>(change.metric.size()),
                          SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_bind_int(s, 4, static_cast<int>(change.kind)) == SQLITE_OK &&
        BindValue(s, 5, change.reading.value) &&
        sqlite3_bind_int(s, 6, static_cast<int>(change.reading.quality)) == SQLITE_OK &&
        sqlite3_bind_int64(s, 7, static_cast<std::int64_t>(EpochMilliseconds(change.reading.readAt))) ==
            SQLITE_OK;
    return (bound && sqlite3_step(s) == SQLITE_DONE) || Fail("cannot store a change", error);
}

// The oldest `rows` go; `count` more changes are counted as dropped.
bool ForwardBuffer::DropOldest(std::uint64_t rows, std::uint64_t count, std::string &error) {
    // Runs inside Append's transaction, so the deletion and the new total are committed together.
    // The oldest rows are chosen across all devices. With rows 0 nothing is deleted and only the
    // count changes, as when 12 changes meet an empty buffer with a limit of 10. dropped_ itself
    // is left for Append to raise after the commit.
    const Statement drop(dropOldest_);
    if (sqlite3_bind_int64(drop.s, 1, static_cast<std::int64_t>(rows)) != SQLITE_OK ||
        sqlite3_step(drop.s) != SQLITE_DONE)
        return Fail("cannot make room", error);
    const Statement total(setDropped_);
    if (sqlite3_bind_int64(total.s, 1, static_cast<std::int64_t>(dropped_ + count)) != SQLITE_OK ||
        sqlite3_step(total.s) != SQLITE_DONE)
        return Fail("cannot count what it dropped", error);
    return true;
}

// One transaction: a crash keeps the whole cycle or none of it.
bool ForwardBuffer::Append(std::span<StoredChange> changes, std::uint64_t &dropped, std::string &error) {
    dropped = 0;
    if (changes.empty()) return true;
    // A cycle larger than the whole buffer keeps its newest changes.
    const std::uint64_t fresh = std::min<std::uint64_t>(changes.size(), limit_);
    const std::uint64_t skipped = changes.size() - fresh;
    // The inner min keeps the subtraction from wrapping when the file holds more rows than the
    // present limit. With limit 10, size 8 and 5 changes: room 2, old 3, and the size ends at 10.
    // With 12 changes: skipped 2, fresh 10, old 8, so 10 count as dropped.
    const std::uint64_t room = limit_ - std::min(size_, limit_);
    const std::uint64_t old = fresh > room ? fresh - room : 0;
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    bool done = old + skipped == 0 || DropOldest(old, old + skipped, error);
    // Raised even if the transaction then fails, which leaves a gap in the numbers. The number is
    // also written into the caller's changes, except the skipped ones at the front.
    ++cycle_;
    for (std::size_t i = skipped; done && i < changes.size(); ++i) {
        changes[i].cycle = cycle_;
        done = Insert(changes[i], error);
    }
    if (!done || !Exec("COMMIT", error)) {
        // The rollback reports into its own string, so that the caller gets the first error.
        std::string ignored;
        Exec("ROLLBACK", ignored);
        return false;
    }
    // The counters in memory move only after the commit, so a failed Append leaves them matching
    // the file.
    size_ = size_ - std::min(size_, old) + fresh;
    dropped_ += old + skipped;
    dropped = old + skipped;
    return true;
}

bool ForwardBuffer::Oldest(const std::string &device, std::int64_t after, std::size_t most,
                           std::vector<StoredChange> &out, std::string &error) {
    // Reads one page of a device's changes in id order. The caller passes the last id it got as
    // `after` to go on, or 0 to begin, as ids start at 1. On failure, out may hold the rows read
    // so far.
    out.clear();
    const Statement statement(oldest_);
    sqlite3_stmt *s = statement.s;
    if (sqlite3_bind_text(s, 1, device.data(), static_cast<int>(device.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK ||
        sqlite3_bind_int64(s, 2, after) != SQLITE_OK ||
        sqlite3_bind_int64(s, 3, static_cast<std::int64_t>(most)) != SQLITE_OK)
        return Fail("cannot read it", error);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        StoredChange change;
        change.id = sqlite3_column_int64(s, 0);
        change.cycle = sqlite3_column_int64(s, 1);
        change.device = device;
        const auto *metric = reinterpret_cast<const char *>(sqlite3_column_text(s, 2));
        change.metric = metric != nullptr ? metric : "";
        const int kind = sqlite3_column_int(s, 3);
        change.kind = static_cast<ValueKind>(kind);
        const int quality = sqlite3_column_int(s, 5);
        change.reading.quality = static_cast<Quality>(quality);
        change.reading.readAt = SystemTime(std::chrono::milliseconds(sqlite3_column_int64(s, 6)));
        // Checked on the raw numbers, and before ColumnValue, whose switch has no case for an
        // unknown kind. A new kind numbered above kString, or a new quality code, must be added
        // here, or its rows come back with an empty metric. Such rows keep their id, which is what
        // Remove needs.
        const bool known = kind >= 0 && kind <= static_cast<int>(ValueKind::kString) &&
                           (quality == 0 || quality == 192 || quality == 500);
        // A row the node did not write is passed on as having no kind the
        // caller knows, so that it is removed rather than sent.
        if (!known || !ColumnValue(s, 4, change.kind, change.reading.value)) change.metric.clear();
        out.push_back(std::move(change));
    }
    return rc == SQLITE_DONE || Fail("cannot read it", error);
}

// Removes all the ids or, on an error, none.
bool ForwardBuffer::Remove(std::span<const std::int64_t> ids, std::string &error) {
    if (ids.empty()) return true;
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    std::uint64_t removed = 0;
    for (const std::int64_t id : ids) {
        const Statement statement(remove_);
        if (sqlite3_bind_int64(statement.s, 1, id) != SQLITE_OK || sqlite3_step(statement.s) != SQLITE_DONE) {
            std::string ignored;
            Exec("ROLLBACK", ignored);
            return Fail("cannot remove what was sent", error);
        }
        // An id that is already gone, perhaps dropped for room since it was read, adds 0 here. So
        // size_ isn't lowered twice for one row: ids 5 and 5 count as 1.
        removed += static_cast<std::uint64_t>(sqlite3_changes(db_));
    }
    if (!Exec("COMMIT", error)) return false;
    size_ -= std::min(size_, removed);
    return true;
}

// Deletes the changes of every device not in the list; an empty list empties the buffer. These
// rows are reported in removed and don't enter the dropped total.
bool ForwardBuffer::KeepDevices(std::span<const std::string> devices, std::uint64_t &removed,
                                std::string &error) {
    removed = 0;
    // The temporary table lasts as long as the connection, so names from an earlier call are
    // cleared first.
    if (!Exec("CREATE TEMP TABLE IF NOT EXISTS kept (device TEXT PRIMARY KEY); DELETE FROM kept;", error))
        return false;
    sqlite3_stmt *keep = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO kept (device) VALUES (?)", -1, &keep, nullptr) !=
        SQLITE_OK)
        return Fail("cannot read it", error);
    bool done = true;
    for (const std::string &device : devices) {
        done = done &&
               sqlite3_bind_text(keep, 1, device.data(), static_cast<int>(device.size()), SQLITE_TRANSIENT) ==
                   SQLITE_OK &&
               sqlite3_step(keep) == SQLITE_DONE;
        // A statement that has been stepped must be reset before it takes the next name.
        sqlite3_reset(keep);
    }
    sqlite3_finalize(keep);
    // Exec has already filled in error if the deletion failed, so Fail is called only when filling
    // the list went wrong.
    if (!done || !Exec("DELETE FROM changes WHERE device NOT IN (SELECT device FROM kept)", error))
        return done ? false : Fail("cannot read it", error);
    removed = static_cast<std::uint64_t>(sqlite3_changes(db_));
    size_ -= std::min(size_, removed);
    return true;
}

}  // namespace vidid::cli::gateway::mqtt
