#include "redelivery.h"

#include <QCryptographicHash>

void Redeliveries::Connected(bool sessionKept)
{
    ++connection;
    if (!sessionKept)
        taken.clear();
}

bool Redeliveries::Again(int packetId, const QString &topic, const QByteArray &payload)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(topic.toUtf8());
    h.addData(QByteArray(1, '\0'));
    h.addData(payload);
    const QByteArray digest = h.result();
    for (const Taken &t : taken) {
        // On the same connection the broker sends a packet id again only for a new message.
        if (t.packetId == packetId && t.connection < connection && t.digest == digest)
            return true;
    }
    taken.push_back(Taken{connection, packetId, digest});
    if (taken.size() > kRemembered)
        taken.pop_front();
    return false;
}
