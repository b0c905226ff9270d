/*
 * Turns a decoded client request into a driver job and the job's ending into an answer PDU. Reads,
 * writes and lookups in the local copy all build their address through one helper, so they name
 * the same elements. A read is answered from the local copy once its job has ended well, a write
 * with the start of the client's own PDU. Both drop their tracker records only after the answer is
 * built.
 */
#include "line_requests.h"

#include "commands/command_steps.h"
#include "copy_ages.h"
#include "driver/job_feeder.h"

namespace {

Item ItemOf(const GatewayRequest &r, int32_t station)
{
    Item item;
    item.address.areaType = r.areaType;
    item.address.index = r.index;
    item.address.count = r.count;
    item.address.station = station;
    item.address.text = ElementName(r.areaType, r.index);
    if (r.count > 1)
        item.address.text += QStringLiteral(":%1").arg(r.count);
    // One value per element, so that a write is never rounded to register pairs.
    item.view.values = r.count;
    item.countGiven = r.count > 1;
    return item;
}

// The answer to a job that did not end well, its records dropped.
QByteArray Failed(CopyAges &ages, const GatewayRequest &r, const Tracked &t)
{
    // A result without a kind has no PLC exception to look up; -1 leaves the choice to the outcome
    // alone.
    const int plc = t.kind ? ages.TakeException(t.kind, t.id) : -1;
    return ExceptionPdu(r.function, ExceptionOf(t, plc));
}

void ForgetAll(Session &s, const QList<Tracked> &results)
{
    for (const Tracked &t : results) {
        // Id 0 means there is no tracker record to drop.
        if (t.id)
            s.tracker->Forget(t.kind, t.id);
    }
}

}  // namespace

QList<int64_t> CopyElements(const Session &s, const GatewayRequest &r, int32_t station)
{
    return Elements(s, ItemOf(r, station).address);
}

QByteArray LineRead(Session &s, CopyAges &ages, const GatewayRequest &r, int32_t station)
{
    const Item item = ItemOf(r, station);
    const Tracked t = OnceRead(s, QList<Item>() << item).value(0);
    // The job's result carries only the outcome here; the values come from the copy.
    QByteArray pdu = t.outcome == Outcome::Good ? ReadAnswerPdu(r, Elements(s, item.address))
                                                : Failed(ages, r, t);
    if (t.id)
        s.tracker->Forget(t.kind, t.id);
    return pdu;
}

QByteArray LineWrite(Session &s, CopyAges &ages, const GatewayRequest &r, int32_t station,
                     const QByteArray &requestPdu)
{
    TypedWrite tw;
    tw.item = ItemOf(r, station);
    tw.raw.address = tw.item.address;
    tw.raw.values = r.values;
    const QList<Tracked> results = FeedAndWait(s, WritePieces(s, tw, 0));
    const Tracked t = ItemOutcome(results);
    const QByteArray pdu =
        t.outcome == Outcome::Good ? WriteAnswerPdu(requestPdu) : Failed(ages, r, t);
    // A write can be split into several pieces, so every piece's record goes, not just the one
    // that decided the answer.
    ForgetAll(s, results);
    return pdu;
}
