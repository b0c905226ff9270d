/*
 * Shows two raw registers in several types and both word orders by passing the same elements to
 * ShowValuesAs with differently shaped copies of the item, then turns the result into JSON.
 */
#include "pair_views.h"

QString WordOrderName(WordOrder order)
{
    return order == WordOrder::LowFirst ? QStringLiteral("low-first")
                                        : QStringLiteral("high-first");
}

bool WordOrderFromName(const QString &name, WordOrder *order)
{
    // Blanks around the name and its case do not matter; on an unknown name *order stays as it
    // was.
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("low-first") || n == QLatin1String("high-first")) {
        *order = n == QLatin1String("low-first") ? WordOrder::LowFirst : WordOrder::HighFirst;
        return true;
    }
    return false;
}

PairViews ShowPairViews(const Item &item, const QList<int64_t> &elements)
{
    // The same show functions as every typed read, so that a view chosen here reads the same
    // once saved as a tag.
    Item words = item;
    // A fresh view carries over nothing of the item's tag, scale or own word order. An own order
    // would win over the one passed to ShowValuesAs, and both pair columns would read alike.
    words.view = ValueView();
    words.view.type = ValueType::I16;
    words.view.values = 2;
    words.address.count = 2;
    PairViews out;
    const QList<ShownValue> i16 = ShowValuesAs(words, ValueType::I16, elements, WordOrder::LowFirst);
    const QList<ShownValue> u16 = ShowValuesAs(words, ValueType::U16, elements, WordOrder::LowFirst);
    const QList<ShownValue> hex = ShowValuesAs(words, ValueType::Hex, elements, WordOrder::LowFirst);
    for (int i = 0; i < i16.size(); ++i)
        out.registers.append({i16.at(i).name, i16.at(i).text, u16.at(i).text, hex.at(i).text});
    Item pair = words;
    // ShowValuesAs takes the registers per value from the item's view, not from the type it is
    // asked for, so I32 here is what joins the two registers for u32 and f32 as well.
    pair.view.type = ValueType::I32;
    pair.view.values = 1;
    for (const ValueType t : {ValueType::I32, ValueType::U32, ValueType::F32}) {
        PairTypeViews v;
        v.type = t;
        // Registers 0 and 16256 (0x3F80) give the pattern 0x3F800000 low-first, which f32 shows as
        // 1.
        v.lowFirst = ShowValuesAs(pair, t, elements, WordOrder::LowFirst).value(0).text;
        v.highFirst = ShowValuesAs(pair, t, elements, WordOrder::HighFirst).value(0).text;
        out.pair.append(v);
    }
    return out;
}

namespace {

QJsonValue Number(const QString &text)
{
    bool ok = false;
    // A double holds integers up to 32 bits exactly, so 4294967295 loses nothing here.
    const double v = text.toDouble(&ok);
    return ok ? QJsonValue(v) : QJsonValue(text);
}

}  // namespace

QJsonObject PairViewsJson(const PairViews &views)
{
    QJsonObject registers, lowFirst, highFirst;
    for (const RegisterViews &r : views.registers) {
        QJsonObject o;
        o.insert(QStringLiteral("i16"), Number(r.i16));
        o.insert(QStringLiteral("u16"), Number(r.u16));
        o.insert(QStringLiteral("hex"), r.hex);
        registers.insert(r.name, o);
    }
    for (const PairTypeViews &p : views.pair) {
        lowFirst.insert(ValueTypeName(p.type), Number(p.lowFirst));
        highFirst.insert(ValueTypeName(p.type), Number(p.highFirst));
    }
    QJsonObject o;
    o.insert(QStringLiteral("registers"), registers);
    o.insert(WordOrderName(WordOrder::LowFirst), lowFirst);
    o.insert(WordOrderName(WordOrder::HighFirst), highFirst);
    return o;
}
