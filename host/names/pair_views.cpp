#include "pair_views.h"

QString WordOrderName(WordOrder order)
{
    return order == WordOrder::LowFirst ? QStringLiteral("low-first")
                                        : QStringLiteral("high-first");
}

bool WordOrderFromName(const QString &name, WordOrder *order)
{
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
    pair.view.type = ValueType::I32;
    pair.view.values = 1;
    for (const ValueType t : {ValueType::I32, ValueType::U32, ValueType::F32}) {
        PairTypeViews v;
        v.type = t;
        v.lowFirst = ShowValuesAs(pair, t, elements, WordOrder::LowFirst).value(0).text;
        v.highFirst = ShowValuesAs(pair, t, elements, WordOrder::HighFirst).value(0).text;
        out.pair.append(v);
    }
    return out;
}
