// Tells a broker's redelivery of a message from a new one. A broker that had no acknowledgement
// of a QoS 1 message when the connection went (the bridge paused past its keepalive, its
// acknowledgement lost with the link) hands it again on the resumed session, with the same
// packet id; the bridge may have carried it out already. libmosquitto does not show the DUP
// flag, so what identifies a redelivery is the packet id with topic and payload, taken on an
// earlier connection of the same session. Only messages the broker still had in flight come
// again, so the last kRemembered taken (the session's in-flight window) are all that needs to be
// remembered; a broker reuses a packet id only after tens of thousands of others.
#ifndef DVPHOST_REDELIVERY_H
#define DVPHOST_REDELIVERY_H

#include <QHash>
#include <QString>

#include <deque>

class Redeliveries {
public:
    // A connection began; sessionKept: the broker resumed the session (CONNACK's session
    // present). A new session holds nothing from before: nothing can come again.
    void Connected(bool sessionKept);
    // True when the message (QoS 1 or 2, with its packet id) was taken on an earlier connection
    // of this session: a redelivery, to be left out. Otherwise it is remembered.
    bool Again(int packetId, const QString &topic, const QByteArray &payload);

    // How many messages are remembered at most: the receive maximum the bridge asks of the
    // broker, which has no more than that many unacknowledged.
    static constexpr int kRemembered = 10000;

private:
    struct Taken {
        int connection = 0;
        quint64 digest = 0;  // of topic and payload: a payload's size does not matter
        quint64 serial = 0;  // which of the taken it is, for leaving the window
    };
    // The last one taken under each packet id (a lookup per message, on the network thread);
    // order: packet ids with serials, oldest first.
    QHash<int, Taken> byId;
    std::deque<std::pair<int, quint64>> order;
    quint64 serials = 0;
    int connection = 0;
};

#endif
