// Tells a broker's redelivery of a message from a new one. A broker that had no acknowledgement
// of a QoS 1 message when the connection went (the bridge paused past its keepalive, its
// acknowledgement lost with the link) hands it again on the resumed session, with the same
// packet id; the bridge may have carried it out already. libmosquitto does not show the DUP
// flag, so what identifies a redelivery is the packet id with topic and payload, taken on an
// earlier connection of the same session. A broker reuses a packet id only after tens of
// thousands of others, so a recent window of messages is all that needs to be remembered.
#ifndef DVPHOST_REDELIVERY_H
#define DVPHOST_REDELIVERY_H

#include <QByteArray>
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

    // How many messages are remembered at most (the broker's in-flight window is far smaller).
    static constexpr size_t kRemembered = 256;

private:
    struct Taken {
        int connection = 0;
        int packetId = 0;
        QByteArray digest;  // of topic and payload: a payload's size does not matter
    };
    std::deque<Taken> taken;
    int connection = 0;
};

#endif
