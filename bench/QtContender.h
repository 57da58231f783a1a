#pragma once

#include <memory>

#include "bench/Contender.h"

class QSqlTableModel;

namespace bench {

class QtModelSession;

// What a Qt developer would pick: QSqlTableModel (OnManualSubmit) over QIBASE, shown in a
// QTableView; cached edits with insertRecord/setData/removeRow, written with submitAll inside a
// database transaction.
class QtContender : public Contender {
public:
    QtContender();
    ~QtContender() override;

    double Open(const StoreLocation& where) override;
    std::optional<double> FirstScreen(const StoreLocation& where) override;
    double AllRows(const StoreLocation& where, long expected) override;
    PostTiming Post(const StoreLocation& where, Change kind, long k, const PostPlan& plan) override;
    long Hold(const StoreLocation& where, long expected) override;

private:
    std::unique_ptr<QtModelSession> m_heldSession;
    std::unique_ptr<QSqlTableModel> m_heldModel;
};

} // namespace bench
