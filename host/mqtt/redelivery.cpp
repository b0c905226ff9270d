#include "redelivery.h"

#include <QCryptographicHash>
#include <QtEndian>

void Redeliveries::Connected(bool sessionKept)
{
    ++connection;
    if (!sessionKept) {
        byId.clear();
        order.clear();
    }
}

bool Redeliveries::Again(int packetId, const QString &topic, const QByteArray &payload)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(topic.toUtf8());
    h.addData(QByteArray(1, '\0'));
    h.addData(payload);
    const quint64 digest = qFromBigEndian<quint64>(h.result().constData());
    const auto found = byId.constFind(packetId);
    // On the same connection the broker sends a packet id again only for a new message.
    if (found != byId.constEnd() && found->connection < connection && found->digest == digest)
        return true;
    byId.insert(packetId, Taken{connection, digest, ++serials});
    order.emplace_back(packetId, serials);
    if (order.size() > size_t(kRemembered)) {
        const auto oldest = byId.constFind(order.front().first);
        // A packet id taken again since holds the newer message.
        if (oldest != byId.constEnd() && oldest->serial == order.front().second)
            byId.erase(oldest);
        order.pop_front();
    }
    return false;
}
