// The bridge's store and forward: the value messages that could not go to the broker, kept in
// one SQLite file (WAL, so that a kill -9 loses nothing committed) until they are sent, oldest
// first. Bounded by the bytes it holds and by the age of its values; beyond either the oldest
// go, and are counted.
//
// A file that is not a database (or fails SQLite's quick check) is set aside under a name of its
// own, never overwritten; one that cannot be written turns the store off with the reason, and
// the bridge goes on with live values.
#ifndef DVPHOST_VALUE_STORE_H
#define DVPHOST_VALUE_STORE_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <initializer_list>

struct sqlite3;

struct StoredValue {
    qint64 id = 0;  // ascending in the order stored
    QString topic;
    QByteArray payload;
    qint64 readMs = 0;  // the source timestamp, ms since the epoch
};

struct StoreLimits {
    qint64 maxBytes = 100LL << 20;             // topics and payloads together
    qint64 maxAgeMs = 7LL * 24 * 3600 * 1000;  // by the source timestamp
};

class ValueStore {
public:
    ValueStore() = default;
    ~ValueStore();
    ValueStore(const ValueStore &) = delete;
    ValueStore &operator=(const ValueStore &) = delete;

    // Opens or creates the file (and its directory). False with the reason when it cannot be
    // used; *setAside names where a corrupt file went (the store then starts anew).
    bool Open(const QString &path, const StoreLimits &limits, QString *setAside, QString *error);
    bool Usable() const { return db != nullptr; }
    const QString &Path() const { return path; }

    // Appends in the order given, in one transaction; then drops what the bounds leave no room
    // for, oldest first. False (and the store off) when the file cannot be written.
    bool Append(const QList<StoredValue> &values, qint64 nowMs, QString *error);
    // The oldest, at most n, after dropping those past the age bound.
    QList<StoredValue> Oldest(int n, qint64 nowMs, QString *error);
    // Forgets everything up to and with id (sent and acknowledged).
    bool RemoveThrough(qint64 id, QString *error);
    // Up to and with id the values are on their way (handed to the MQTT library, which keeps
    // them until the broker has them): the bounds hold for those after them, and drop the
    // oldest of those. -1: none on the way.
    bool SetSending(qint64 id, QString *error);

    qint64 Count() const { return count; }
    qint64 Bytes() const { return bytes; }
    // Dropped by the bounds since the last call.
    qint64 TakeDropped();
    // A number kept beside the values (the bridge's message sequence), across restarts.
    qint64 Counter() const { return counter; }
    bool SetCounter(qint64 value, QString *error);

private:
    bool Exec(const char *sql, QString *error);
    // One statement that changes the file, with its numbers bound in order.
    bool Write(const char *sql, std::initializer_list<qint64> args, QString *error);
    bool Fail(const QString &what, QString *error);
    bool Recount(QString *error);
    bool DropOverBounds(qint64 nowMs, QString *error);
    // How many values up to and with id, and their bytes.
    bool SizeThrough(qint64 id, qint64 *n, qint64 *size, QString *error);
    void Close();

    sqlite3 *db = nullptr;
    QString path;
    StoreLimits limits;
    qint64 count = 0;
    qint64 bytes = 0;
    qint64 dropped = 0;
    qint64 counter = 0;
    qint64 sendingThrough = -1;
    qint64 sendingBytes = 0;
};

// dir/bridge-<client id, percent-encoded>.sqlite: one file per bridge.
QString StoreFileFor(const QString &stateDir, const QString &clientId);
// $XDG_STATE_HOME/dvphost, else ~/.local/state/dvphost.
QString DefaultStateDir();

#endif
