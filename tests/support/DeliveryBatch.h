#pragma once

#include <QString>

#include "platform/db/dataset/TIBCustomDataSet.h"

namespace fbtest {

// n new deliveries appended to the deliveries dataset and posted to its cache, each with a key of
// its own: delivery i is of goods firstGoods + i % 30000 (the goods code is a SMALLINT) from
// supplier firstSupplier + i / 30000, quantity i.
inline void AppendDeliveries(TIBCustomDataSet& ds, int n, int firstSupplier, int firstGoods = 0)
{
    for (int i = 0; i < n; ++i) {
        ds.Append();
        ds.FieldByName(QStringLiteral("KODTOV"))->SetValue(firstGoods + i % 30000);
        ds.FieldByName(QStringLiteral("KODPOSTAVSC"))->SetValue(firstSupplier + i / 30000);
        ds.FieldByName(QStringLiteral("KOLIC"))->SetValue(i);
        ds.Post();
    }
}

} // namespace fbtest
