// A register pair in every view at once (D500:2:any): for finding out which word order and type
// a device keeps a value in. Each register as i16, u16 and hex, the pair as i32, u32 and f32
// with either register as the low word.
#ifndef DVPHOST_PAIR_VIEWS_H
#define DVPHOST_PAIR_VIEWS_H

#include "value_types.h"

#include <QJsonObject>
#include <QList>
#include <QString>

struct RegisterViews {
    QString name;  // "D500"
    QString i16, u16, hex;
};

struct PairTypeViews {
    ValueType type = ValueType::I32;
    QString lowFirst;   // the first register is the low word
    QString highFirst;  // the first register is the high word
};

struct PairViews {
    QList<RegisterViews> registers;  // the two registers, first one first
    QList<PairTypeViews> pair;       // i32, u32, f32
};

// The names of the word orders as --word-order and --save-tag write them.
QString WordOrderName(WordOrder order);
bool WordOrderFromName(const QString &name, WordOrder *order);

// The views of the item's two registers (as DecodeValues returns them).
PairViews ShowPairViews(const Item &item, const QList<int64_t> &elements);
// As JSON: {"registers": {"D500": {"i16", "u16", "hex"}, ...}, "low-first": {"i32", "u32",
// "f32"}, "high-first": {...}}, decimal texts as numbers where they read as one.
QJsonObject PairViewsJson(const PairViews &views);

#endif
