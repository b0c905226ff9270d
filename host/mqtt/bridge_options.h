// The options of dvphost bridge: where the broker is, how to log in, what to publish.
#ifndef DVPHOST_BRIDGE_OPTIONS_H
#define DVPHOST_BRIDGE_OPTIONS_H

#include "value_payload.h"

#include <QList>
#include <QString>

class QCommandLineParser;

struct BridgeOptions {
    QString host;  // --mqtt HOST:PORT
    int port = 1883;
    QString topicPrefix = QStringLiteral("dvp");
    int republishS = 60;  // every retained value again at least this often
    bool haDiscovery = false;
    QString haPrefix = QStringLiteral("homeassistant");
    QString user;
    QString passwordFile;  // the password itself never sits on the command line
    QString caFile;        // TLS when set
    QString clientId;      // default: DefaultClientId(topicPrefix)
    int keepaliveS = 30;
    bool jsonPayload = false;  // --payload json: value, source timestamp, quality, seq
    QList<Deadband> deadbands;
    QString stateDir;  // where the store of values waiting for the broker lies
    qint64 storeMaxKib = 100 * 1024;
    qint64 storeMaxAgeS = 7 * 24 * 3600;
};

// Declares the bridge's options on dvphost's parser.
void AddBridgeOptions(QCommandLineParser *parser);
// Reads them once parsed; bridge says whether the command is bridge (the options belong to it
// alone). False with the one-line reason.
bool ReadBridgeOptions(const QCommandLineParser &parser, bool bridge, BridgeOptions *out,
                       QString *error);
// dvphost-<prefix, percent-encoded>: a client id of its own for every prefix.
QString DefaultClientId(const QString &topicPrefix);
// Reads the password file: its first line, without the line end.
bool ReadPasswordFile(const QString &path, QByteArray *password, QString *error);

#endif
