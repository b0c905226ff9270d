// Values as their types: a suffix on a register address says how its registers are read.
//
//   D500:u16  D500:i16 (default)  D500:hex  D500:bin     one register per value
//   D500:i32  D500:u32  D500:f32                          a register pair per value
//   D500:4:f32                                            four floats, D500-D507
//   CV235:u32                                             a 32-bit counter shown unsigned
//   D100.3                                                bit 3 of D100 (reads only)
//   D500:2:any                                            a pair in every type and word order
//
// Pairs hold the low word first, as the DVP's 32-bit instructions keep D pairs; WordOrder
// HighFirst reads devices that differ. A tag list adds a name, a scale, an offset and a unit.
#ifndef DVPHOST_VALUE_TYPES_H
#define DVPHOST_VALUE_TYPES_H

#include "address_syntax.h"

#include <QList>
#include <QString>
#include <QStringList>

enum class ValueType { Default, I16, U16, Hex, Bin, I32, U32, F32 };
enum class WordOrder { LowFirst, HighFirst };

// What the user asked to see at an address.
struct ValueView {
    ValueType type = ValueType::Default;
    int bit = -1;      // D100.3: bit 3 of the word
    int values = 1;    // values shown (a pair type takes two registers for each)
    QString tag;       // from a tag list: the name shown in place of the address
    double scale = 1;  // shown = raw * scale + offset (decimal types only)
    double offset = 0;
    QString unit;
    bool allViews = false;  // :any: one register pair shown in every type (read only)
    // A tag list's order column: this item's pairs in that word order, not the run's.
    bool ownOrder = false;
    WordOrder order = WordOrder::LowFirst;
};

// An address with its view. address.count is in the driver's elements (registers for a pair
// type's two halves, bits, 32-bit counters).
struct Item {
    VarAddress address;
    ValueView view;
    bool countGiven = false;  // the text had :COUNT
};

// A write: the driver's element values, and the written values as the user wrote them, in
// the type they are shown and compared in.
struct TypedWrite {
    Item item;
    WriteItem raw;  // raw.address == item.address; raw.values one per element
    ValueType shownType = ValueType::Default;
    QStringList shown;
};

// "u16", "f32", ...; false for an unknown name.
bool ValueTypeFromName(const QString &name, ValueType *type);
QString ValueTypeName(ValueType type);
// The type an item's values are shown in: Default resolved for its area.
ValueType EffectiveType(const Item &item);
// Whether the PLC's raw values of `type` still show apart from their neighbours (one apart;
// for f32, 1.0 apart) once scaled and offset, and stay finite.
bool ScaleKeepsRaw(ValueType type, const ValueView &view);

// Parses ADDR[.BIT][:COUNT][:TYPE][@STATION].
bool ParseItem(const QString &text, bool stationAllowed, Item *out, QString *error);
// Sets the number of values and with it the elements to read; false when they run past the
// area's end.
bool ResizeItem(Item *item, int values, QString *error);
// Applies a type to a parsed item (a tag list's type column); false where it does not fit.
bool SetItemType(Item *item, ValueType type, QString *error);
// Whether each of the item's values is a register pair, the one thing a word order changes.
bool HoldsPairs(const Item &item);
// The word order of the item's pairs: its own (a tag's order column), else the run's.
WordOrder PairOrder(const Item &item, WordOrder runOrder);

// Below, `order` is the run's word order (--word-order); an item with its own keeps that.

// Parses ITEM=VALUE[,VALUE...] for an item already parsed (an address or a tag): with one value
// and an explicit count the value fills every element, otherwise the values set the count.
bool ParseWriteValues(const Item &item, bool countGiven, const QString &valuesText, WordOrder order,
                      TypedWrite *out, QString *error);

// n in decimal (as QString::number writes it) onto `out`, with no string of its own: for the
// values of every cycle.
void AppendDecimal(QString &out, int64_t n);

// The item's name in reports: its tag, or its canonical address ("D500:4:f32", "D100.3").
QString ItemName(const Item &item);

// One shown value of an item: its name and its text.
struct ShownValue {
    QString name;
    QString text;
};
// The item's values from its elements (as DecodeValues returns them), in its type.
QList<ShownValue> ShowValues(const Item &item, const QList<int64_t> &elements, WordOrder order);
// The same elements shown in another type (a read-back in the written type).
QList<ShownValue> ShowValuesAs(const Item &item, ValueType type, const QList<int64_t> &elements,
                               WordOrder order);
// ShowValues' texts alone, in the same order: for a caller that keeps the names, which do not
// change with the values.
QStringList ShowValueTexts(const Item &item, const QList<int64_t> &elements, WordOrder order);

#endif
