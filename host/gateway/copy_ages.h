// How old the local copy's values are: the time of each polled element's last good cyclic
// read, so that the gateway answers from the copy only what is young enough. Also keeps the
// exception code a PLC answered to one of the gateway's own jobs, which the driver's result
// code does not carry, so that the client gets that code.
#ifndef DVPHOST_GATEWAY_COPY_AGES_H
#define DVPHOST_GATEWAY_COPY_AGES_H

#include "driver/loop_listener.h"
#include "names/value_types.h"

#include <QHash>
#include <QMutex>
#include <QPair>
#include <QVector>

class RequestLoop;

class CopyAges : public LoopListener {
public:
    // The items polled; the loop's clock is the time base.
    CopyAges(const QList<Item> &items, const RequestLoop *loop);

    // A reload's items in place of these: an element both poll keeps its age, a new one is
    // never read yet, one no longer polled is answered through the line.
    void TakeItems(const QList<Item> &items);

    // Whether every element was polled and last read well at or after sinceNs.
    bool Fresh(int32_t station, int32_t areaType, int32_t index, int32_t count,
               qint64 sinceNs) const;
    // Whether any element of that area of that station is polled.
    bool Polled(int32_t station, int32_t areaType) const;
    // The exception code the PLC gave job (kind, id) when it gave it up; -1 when none. Forgets it.
    int TakeException(int32_t kind, int32_t id);

    void OnRetired(const PlcVar &finished, int resultCode, const TryReport &last) override;

private:
    static QHash<quint32, QVector<qint64>> Polled(const QList<Item> &items);
    static quint32 Key(int32_t station, int32_t areaType)
    {
        return quint32(station & 0xFF) << 8 | quint32(areaType & 0xFF);
    }

    const RequestLoop *const loop;
    mutable QMutex mutex;
    // Per station and area, each element's last good read (ns), -1 never, absent unpolled;
    // elements polled hold a value >= -1, others -2.
    QHash<quint32, QVector<qint64>> lastGood;
    QHash<QPair<int32_t, int32_t>, int> exceptions;
};

#endif
