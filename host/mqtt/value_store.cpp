/*
 * Keeps a queue of messages in one SQLite file, with its row and byte totals held in memory. Open
 * comes first: it checks the file, sets a damaged one aside, creates the tables and counts what an
 * earlier run left. From then on Append, DropOverBounds and RemoveThrough keep the totals in step
 * with the rows they change. A row leaves through RemoveThrough, or through DropOverBounds, which
 * Append and Oldest run and which spares the rows up to sendingThrough. A failure reported by Fail
 * or Exec closes the database, so a null db means the store is off until the next Open.
 */
#include "value_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

namespace {

// Another process on the same file (a second bridge with the same client id) holds it at most
// this long before a write gives up.
const int kBusyMs = 2000;

// AUTOINCREMENT keeps SQLite from giving the id of a deleted row to a new one. RemoveThrough and
// sendingThrough name values by "up to this id", so a reused id could take a new value for one
// already sent.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS queued(id INTEGER PRIMARY KEY AUTOINCREMENT, topic TEXT NOT NULL, "
    "payload BLOB NOT NULL, read_ms INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);";

// A statement that finalizes itself on every path out.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql)
    {
        // When the prepare fails, st stays null, and finalizing a null statement does nothing, so
        // the destructor needs no check.
        ok = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK;
    }
    ~Statement() { sqlite3_finalize(st); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    bool Ok() const { return ok; }
    sqlite3_stmt *operator*() const { return st; }

private:
    sqlite3_stmt *st = nullptr;
    bool ok = false;
};

// Only a file that begins as an SQLite database or is empty is opened as one.
bool LooksLikeDatabase(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return true;  // whether it can be opened is for SQLite to say
    // The header is 15 characters and a NUL, 16 bytes in all; the explicit length keeps that NUL
    // in the comparison. A file of 1 to 15 bytes cannot match and counts as no database.
    const QByteArray head = f.read(16);
    return head.isEmpty() || head == QByteArray("SQLite format 3\0", 16);
}

}  // namespace

QString StoreFileFor(const QString &stateDir, const QString &clientId)
{
    // The encoding turns "a/b" into "bridge-a%2Fb.sqlite", so a slash in a client id names no
    // subdirectory. The percent sign is encoded too, which keeps different ids in different files.
    return QDir(stateDir).filePath(QStringLiteral("bridge-")
                                   + QString::fromLatin1(QUrl::toPercentEncoding(clientId))
                                   + QStringLiteral(".sqlite"));
}

QString DefaultStateDir()
{
    const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG_STATE_HOME counts only as an absolute path; a relative one is ignored, as XDG asks.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir(xdg).filePath(QStringLiteral("dvphost"));
    return QDir::home().filePath(QStringLiteral(".local/state/dvphost"));
}

ValueStore::~ValueStore()
{
    Close();
}

void ValueStore::Close()
{
    // Fail and Exec close while a Statement of their caller is still alive. sqlite3_close_v2
    // accepts that and frees the connection once the last statement is finalized; sqlite3_close
    // would refuse with SQLITE_BUSY.
    if (db)
        sqlite3_close_v2(db);
    db = nullptr;
}

// Returns false in every case, so a caller can report, turn the store off and leave in one return.
// The message is built before the Close, because sqlite3_errmsg reads it from the connection.
bool ValueStore::Fail(const QString &what, QString *error)
{
    *error = QStringLiteral("%1: %2: %3")
                 .arg(path, what,
                      db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("no database"));
    Close();
    return false;
}

bool ValueStore::Exec(const char *sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    *error = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(message ? message : "failed"));
    // sqlite3_exec allocates the message, so it has to be freed here, after its text was copied
    // into error. A null message is accepted.
    sqlite3_free(message);
    Close();
    return false;
}

bool ValueStore::Write(const char *sql, std::initializer_list<qint64> args, QString *error)
{
    Statement st(db, sql);
    if (!st.Ok())
        return Fail(QStringLiteral("cannot write"), error);
    // SQLite numbers parameters from 1, hence the increment before the use. The order of args must
    // be that of the question marks in sql.
    int i = 0;
    for (const qint64 a : args)
        sqlite3_bind_int64(*st, ++i, a);
    if (sqlite3_step(*st) != SQLITE_DONE)
        return Fail(QStringLiteral("cannot write"), error);
    return true;
}

// Every early return before the sqlite3_open_v2 call leaves db null, and with it the store off.
// path is set first because Fail and Exec put it in their messages.
bool ValueStore::Open(const QString &file, const StoreLimits &l, QString *setAside, QString *error)
{
    Close();
    path = file;
    limits = l;
    const QString dir = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("%1: cannot create the directory").arg(dir);
        return false;
    }
    // A FIFO would hold the open for ever, a device is no one's store: neither is touched.
    const QFileInfo info(file);
    if (info.exists() && !info.isFile()) {
        *error = QStringLiteral("%1: not a regular file").arg(file);
        return false;
    }
    bool corrupt = info.exists() && !LooksLikeDatabase(file);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (corrupt) {
            // A retry arrives here with the damaged file still open; it is closed before the
            // rename, so that no connection goes on using the file under its new name.
            Close();
            const QString aside =
                file + QStringLiteral(".corrupt-")
                + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
            // QFile::rename does not replace an existing file. If the name with this second's time
            // is already taken, the rename fails and Open gives up, rather than overwrite an
            // earlier file set aside.
            if (!QFile::rename(file, aside)) {
                *error = QStringLiteral("%1: not a store of values, and it cannot be set aside "
                                        "(move it away)")
                             .arg(file);
                return false;
            }
            // The journal belongs to the file set aside, not to the new one.
            for (const char *suffix : {"-wal", "-shm"})
                QFile::rename(file + QLatin1String(suffix), aside + QLatin1String(suffix));
            *setAside = aside;
            corrupt = false;
        }
        const QByteArray name = QFile::encodeName(file);
        // SQLite usually hands back a connection even when the open fails. Fail takes the reason
        // from it and then closes it.
        if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr)
            != SQLITE_OK)
            return Fail(QStringLiteral("cannot open"), error);
        sqlite3_busy_timeout(db, kBusyMs);
        // With READWRITE, SQLite falls back to read-only access when the file is write-protected,
        // and the open still succeeds. Without this check the problem would only show at the first
        // write.
        if (sqlite3_db_readonly(db, "main") == 1) {
            *error = QStringLiteral("%1: not writable (permission denied)").arg(file);
            Close();
            return false;
        }
        Statement check(db, "PRAGMA quick_check");
        const int rc = check.Ok() ? sqlite3_step(*check) : sqlite3_errcode(db);
        // quick_check answers with a row that says "ok" or describes the damage, while a file that
        // is not a database ends in an error code. Both lead to setting the file aside.
        if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT
            || (rc == SQLITE_ROW
                && qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(*check, 0)), "ok")
                       != 0)) {
            corrupt = true;
            continue;
        }
        // Other results, such as SQLITE_BUSY from a lock held by another process, say nothing
        // about damage. The file stays where it is and the store is turned off.
        if (rc != SQLITE_ROW)
            return Fail(QStringLiteral("cannot read"), error);
        break;
    }
    if (!db) {
        *error = QStringLiteral("%1: corrupt again after it was set aside").arg(file);
        return false;
    }
    Statement wal(db, "PRAGMA journal_mode=WAL");
    if (!wal.Ok() || sqlite3_step(*wal) != SQLITE_ROW
        || qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(*wal, 0)), "wal") != 0)
        return Fail(QStringLiteral("cannot use a write-ahead log"), error);
    // WAL with NORMAL: a process killed keeps every commit; only a power loss may cost the last.
    if (!Exec("PRAGMA synchronous=NORMAL", error) || !Exec(kSchema, error))
        return false;
    Statement c(db, "SELECT value FROM meta WHERE key='counter'");
    if (!c.Ok())
        return Fail(QStringLiteral("cannot read"), error);
    // A new file has no counter row yet and starts at 0.
    counter = sqlite3_step(*c) == SQLITE_ROW ? sqlite3_column_int64(*c, 0) : 0;
    return Recount(error);
}

// Sets the totals from the file once per Open; later changes only add and subtract. The cast to
// BLOB makes LENGTH count bytes, where for text it counts characters: a topic "é" is 2 bytes, the
// same as topic.size() gives in Append. SUM over an empty table is NULL, which COALESCE turns into
// 0.
bool ValueStore::Recount(QString *error)
{
    Statement st(db,
                 "SELECT COUNT(*), COALESCE(SUM(LENGTH(CAST(topic AS BLOB))+LENGTH(payload)),0) "
                 "FROM queued");
    if (!st.Ok() || sqlite3_step(*st) != SQLITE_ROW)
        return Fail(QStringLiteral("cannot read"), error);
    count = sqlite3_column_int64(*st, 0);
    bytes = sqlite3_column_int64(*st, 1);
    return true;
}

bool ValueStore::Append(const QList<StoredValue> &values, qint64 nowMs, QString *error)
{
    // With the store off this returns false and leaves error as it was; the reason was given when
    // the store was turned off.
    if (!db)
        return false;
    if (values.isEmpty())
        return true;
    // IMMEDIATE takes the write lock at once, so the wait for another process happens here and not
    // between two inserts. If an insert fails, Fail closes the connection and SQLite rolls the
    // whole batch back.
    if (!Exec("BEGIN IMMEDIATE", error))
        return false;
    {
        Statement st(db, "INSERT INTO queued(topic, payload, read_ms) VALUES(?, ?, ?)");
        if (!st.Ok())
            return Fail(QStringLiteral("cannot write"), error);
        for (const StoredValue &v : values) {
            const QByteArray topic = v.topic.toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the bindings do not
            // depend on how long topic or the payload lives.
            sqlite3_bind_text(*st, 1, topic.constData(), topic.size(), SQLITE_TRANSIENT);
            sqlite3_bind_blob(*st, 2, v.payload.constData(), v.payload.size(), SQLITE_TRANSIENT);
            sqlite3_bind_int64(*st, 3, v.readMs);
            if (sqlite3_step(*st) != SQLITE_DONE)
                return Fail(QStringLiteral("cannot write"), error);
            // A reset readies the statement for the next row but keeps its bindings; the loop sets
            // all three again each time.
            sqlite3_reset(*st);
            count++;
            bytes += topic.size() + v.payload.size();
        }
    }
    if (!Exec("COMMIT", error))
        return false;
    return DropOverBounds(nowMs, error);
}

bool ValueStore::DropOverBounds(qint64 nowMs, QString *error)
{
    // A value exactly maxAgeMs old is still kept, since the test below is read_ms >= oldestKept.
    const qint64 oldestKept = nowMs - limits.maxAgeMs;
    // Those on their way are not waiting any more: they do not count.
    const qint64 waiting = bytes - sendingBytes;
    qint64 last = -1, freed = 0, n = 0;
    {
        Statement st(db,
                     "SELECT id, LENGTH(CAST(topic AS BLOB))+LENGTH(payload), read_ms FROM queued "
                     "WHERE id > ? ORDER BY id");
        if (!st.Ok())
            return Fail(QStringLiteral("cannot read"), error);
        sqlite3_bind_int64(*st, 1, sendingThrough);
        // Stored in the order read, so the oldest by id are the oldest by time too.
        while (sqlite3_step(*st) == SQLITE_ROW) {
            // Stops at the first row that is young enough once the rest fits. With maxBytes 100,
            // 130 bytes waiting and young rows of 20, 20 and 50 at the front, 130 and 110 are
            // over, so two rows go; then 90 fits and the third stays.
            if (waiting - freed <= limits.maxBytes && sqlite3_column_int64(*st, 2) >= oldestKept)
                break;
            last = sqlite3_column_int64(*st, 0);
            freed += sqlite3_column_int64(*st, 1);
            n++;
        }
    }
    if (last < 0)
        return true;
    // Those on their way, before them, stay until acknowledged.
    if (!Write("DELETE FROM queued WHERE id > ? AND id <= ?", {sendingThrough, last}, error))
        return false;
    // The totals change only after the DELETE succeeded, so a failed one counts nothing as
    // dropped.
    dropped += n;
    count -= n;
    bytes -= freed;
    return true;
}

// Reads without removing: the rows stay until RemoveThrough, so values taken but not acknowledged
// are still in the file after a restart. The bounds are applied first, so an expired value is not
// handed out unless it is already on its way.
QList<StoredValue> ValueStore::Oldest(int n, qint64 nowMs, QString *error)
{
    QList<StoredValue> out;
    if (!db || !DropOverBounds(nowMs, error))
        return out;
    Statement st(db, "SELECT id, topic, payload, read_ms FROM queued ORDER BY id LIMIT ?");
    if (!st.Ok()) {
        Fail(QStringLiteral("cannot read"), error);
        return out;
    }
    sqlite3_bind_int(*st, 1, n);
    while (sqlite3_step(*st) == SQLITE_ROW) {
        StoredValue v;
        v.id = sqlite3_column_int64(*st, 0);
        // SQLite's column pointers hold only until the next step, so topic and payload are copied
        // into v.
        v.topic = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(*st, 1)),
                                    sqlite3_column_bytes(*st, 1));
        v.payload = QByteArray(static_cast<const char *>(sqlite3_column_blob(*st, 2)),
                               sqlite3_column_bytes(*st, 2));
        v.readMs = sqlite3_column_int64(*st, 3);
        out.append(v);
    }
    return out;
}

bool ValueStore::SizeThrough(qint64 id, qint64 *n, qint64 *size, QString *error)
{
    Statement st(db,
                 "SELECT COUNT(*), COALESCE(SUM(LENGTH(CAST(topic AS BLOB))+LENGTH(payload)),0) "
                 "FROM queued WHERE id <= ?");
    if (!st.Ok())
        return Fail(QStringLiteral("cannot read"), error);
    sqlite3_bind_int64(*st, 1, id);
    if (sqlite3_step(*st) != SQLITE_ROW)
        return Fail(QStringLiteral("cannot read"), error);
    *n = sqlite3_column_int64(*st, 0);
    *size = sqlite3_column_int64(*st, 1);
    return true;
}

bool ValueStore::SetSending(qint64 id, QString *error)
{
    qint64 n = 0;
    sendingBytes = 0;
    // The mark is set even when the store is off or id is -1; in both cases no query runs and
    // sendingBytes stays 0.
    sendingThrough = id;
    return id < 0 || !db || SizeThrough(id, &n, &sendingBytes, error);
}

bool ValueStore::RemoveThrough(qint64 id, QString *error)
{
    if (!db)
        return false;
    qint64 n = 0, freed = 0;
    // The size has to be taken before the DELETE, as the rows cannot be measured afterwards and
    // the totals need what they held.
    if (!SizeThrough(id, &n, &freed, error))
        return false;
    if (!Write("DELETE FROM queued WHERE id <= ?", {id}, error))
        return false;
    // Everything marked as on its way is now gone. Clearing the mark makes the next DropOverBounds
    // weigh the whole queue again.
    if (sendingThrough <= id) {
        sendingThrough = -1;
        sendingBytes = 0;
    }
    count -= n;
    bytes -= freed;
    return true;
}

// Reading also sets the number back to 0, so each dropped value is reported once. Drops from
// Append and from Oldest add up here between calls.
qint64 ValueStore::TakeDropped()
{
    const qint64 n = dropped;
    dropped = 0;
    return n;
}

bool ValueStore::SetCounter(qint64 value, QString *error)
{
    if (!db)
        return false;
    // key is the primary key, so REPLACE keeps a single counter row. The member follows only after
    // the write succeeded and so does not run ahead of the file.
    if (!Write("INSERT OR REPLACE INTO meta(key, value) VALUES('counter', ?)", {value}, error))
        return false;
    counter = value;
    return true;
}
