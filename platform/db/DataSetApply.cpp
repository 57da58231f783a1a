// The dataset's cached changes as a whole: how many are pending, their write to the server (the
// passes of deletions, modifications and insertions, each row read back first, each statement's
// rows checked), the marks once the post is committed, and their cancellation.
#include "platform/db/TIBCustomDataSet.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "platform/db/CellFormat.h"
#include "platform/db/ConflictCheck.h"
#include "platform/db/DataSetImpl.h"
#include "platform/db/PassCheck.h"
#include "platform/db/Progress.h"
#include "platform/db/TIBDatabase.h"
#include "platform/db/TIBTransaction.h"
#include "platform/db/TableMetadata.h"
#include "platform/db/fb/Attachment.h"

namespace {

std::string Utf8(const QString& s)
{
    return s.toStdString();
}

} // namespace

TIBCustomDataSet::RowCheck TIBCustomDataSet::CheckStatement()
{
    RowCheck check;
    check.one = RefreshStatement();
    if (check.one.text.isEmpty()) {
        return check;
    }
    // the row as this dataset read it, whatever its key has been edited to since
    for (ParamBinding& p : check.one.params) {
        p.asRead = true;
    }
    const auto shape = PassCheck::ParseSelect(check.one.text);
    if (!shape || shape->whereColumns.size() != static_cast<qsizetype>(check.one.params.size())) {
        return check;
    }
    const QSet<QString> where(shape->whereColumns.begin(), shape->whereColumns.end());
    if (!PassCheck::CoversUniqueKey(AttachmentHandle(), TransactionHandle(), shape->table, where)) {
        return check;
    }
    check.batchTable = TableMetadata::Quote(shape->table);
    for (qsizetype i = 0; i < shape->whereColumns.size(); ++i) {
        check.batchKey.emplace_back(TableMetadata::Quote(shape->whereColumns[i]),
                                    check.one.params[static_cast<std::size_t>(i)].field);
    }
    return check;
}

bool TIBCustomDataSet::UpdatesPending() const
{
    return !d->pending.Empty();
}

int TIBCustomDataSet::PendingCount() const
{
    return static_cast<int>(d->pending.Size());
}

TUpdateStatus TIBCustomDataSet::UpdateStatus(int row) const
{
    if (!Active() || row < 0 || row >= RecordCount()) {
        return TUpdateStatus::usUnmodified;
    }
    return d->order.Status(d->OrderIndex(row));
}

void TIBCustomDataSet::CancelUpdates()
{
    if (!Active()) {
        return;
    }
    if (d->state != TDataSetState::dsBrowse) {
        Cancel();
    }
    RowOrder kept;
    for (std::size_t pos = 0; pos < d->order.Size(); ++pos) {
        const Impl::Slot slot = d->order[pos];
        if (slot.rec == Impl::kNone) {
            continue; // inserted since the read
        }
        kept.PushBack({slot.rec, Impl::kNone, TUpdateStatus::usUnmodified});
    }
    d->ReplaceOrder(kept);
    ReReadStale();
    d->current = std::min(std::max(d->current, 0), RecordCount() - 1);
    emit DataReset();
    emit CurrentChanged(d->current);
    // rows kept across a new attachment only for their changes: now they are read again
    ReadAgain();
}

void TIBCustomDataSet::ReReadStale()
{
    std::vector<std::uint32_t> stale;
    stale.swap(d->stale);
    if (stale.empty()) {
        return;
    }
    std::sort(stale.begin(), stale.end());
    try {
        RowReader reader(*this, *d);
        if (!reader.Valid()) {
            return;
        }
        // what the server holds now, and a row it no longer has leaves the dataset
        RowOrder kept;
        for (std::size_t pos = 0; pos < d->order.Size(); ++pos) {
            const Impl::Slot slot = d->order[pos];
            if (std::binary_search(stale.begin(), stale.end(), slot.rec) && !reader.Read(slot.rec)) {
                continue;
            }
            kept.PushBack(slot);
        }
        d->ReplaceOrder(kept);
    } catch (const DatabaseError&) {
        // The server cannot be asked now: these rows stay as read, and the next apply that
        // writes them finds them changed again.
    } catch (const UsageError&) {
    }
}

void TIBCustomDataSet::ApplyCachedChanges()
{
    if (!Active()) {
        return; // a closed dataset holds no changes
    }
    CheckBrowseMode();
    d->stale.clear();
    if (!UpdatesPending()) {
        return;
    }
    Firebird::IAttachment* att = AttachmentHandle();
    Firebird::ITransaction* tra = TransactionHandle();

    struct Prepared {
        RowStatement def;
        fb::Statement stmt;
        std::unique_ptr<Impl::Binder> binder;
    };
    std::optional<Prepared> prepared[3];
    const std::string op = Utf8(Name()) + ".ApplyUpdates";
    m_passesCheckedAtOnce = 0;

    // Whether a table's passes may be checked at once, asked of the server once per apply (the
    // deletions and the modifications usually write the same table by the same key). Keyed by the
    // table and, for a given statement, the sorted columns of its where clause.
    std::map<std::pair<QString, std::optional<QStringList>>, std::optional<int>> singleRowRelations;
    auto singleRowRelation = [&](const QString& table, const QSet<QString>* whereColumns) {
        std::optional<QStringList> columns;
        if (whereColumns) {
            columns = QStringList(whereColumns->begin(), whereColumns->end());
            columns->sort();
        }
        auto it = singleRowRelations.find({table, columns});
        if (it == singleRowRelations.end()) {
            it = singleRowRelations.emplace(std::pair{table, columns},
                                            PassCheck::SingleRowRelation(att, tra, table, whereColumns)).first;
        }
        return it->second;
    };

    auto wanted = [&](const Impl::Slot& slot, TUpdateStatus status) {
        return slot.status == status && slot.Pending();
    };
    auto rewrap = [&](const DatabaseError& e) {
        if (e.Operation().rfind(op, 0) == 0) {
            throw;
        }
        throw e.Reworded(op + " / " + e.Operation(), e.EngineText());
    };
    // A failure names the row it came from: the table and the row's key.
    auto markRow = [&](DatabaseError& e, const Impl::Slot& slot) {
        const std::uint8_t* rec = slot.status == TUpdateStatus::usInserted ? d->Stored(slot) : d->AsRead(slot);
        e.SetRow(Utf8(TableText()), Utf8(RowKeyText(rec)));
    };
    auto execute = [&](Prepared& p, const Impl::Slot& slot) {
        const std::uint8_t* asRead = d->AsRead(slot);
        const std::uint8_t* asEdited = slot.edit == Impl::kNone ? asRead : d->edits->At(slot.edit);
        try {
            p.binder->Fill(asEdited, asRead, att, tra);
            p.stmt.Execute(tra, p.binder->Metadata(), p.binder->Buffer(), nullptr, nullptr);
        } catch (DatabaseError& e) {
            markRow(e, slot);
            throw;
        }
        progress::Advance();
        if (progress::Ending()) {
            // The program is ending: the connection undoes the whole attempt.
            throw WorkStopped(op + ": сохранение изменений прервано");
        }
    };
    auto savepoint = [&](const char* verb) {
        fb::ExecuteImmediate(att, tra, std::string(verb) + " SKLAD_APPLY_PASS", 3, "ApplyUpdates (pass savepoint)");
    };

    // Every modification and deletion is first read back from the server, a batch of rows at a
    // time just before they are written. Once a row is found changed, gone or not alone, nothing
    // more is written, but the rest is still read, so that every such row is known at once.
    std::unique_ptr<ConflictCheck> checker;
    std::size_t changed = 0;
    std::size_t ambiguous = 0;
    std::vector<ConflictCheck::Verdict> verdicts;
    QStringList changedKeys;  // for the failure's report, the first few
    auto makeChecker = [&] {
        try {
            if (!checker) {
                checker = std::make_unique<ConflictCheck>(*this, *d, att, tra, CheckBatchRows());
            }
        } catch (const DatabaseError& e) {
            rewrap(e);
        }
    };
    auto check = [&](const std::vector<std::uint32_t>& rows, std::size_t from, std::size_t n) {
        try {
            if (!checker->Enabled()) {
                return;
            }
            checker->Check(rows, from, n, verdicts);
        } catch (const DatabaseError& e) {
            rewrap(e);
        }
        for (std::size_t i = 0; i < n; ++i) {
            switch (verdicts[i]) {
            case ConflictCheck::Verdict::Same:
                break;
            case ConflictCheck::Verdict::Ambiguous:
                // which of the equal rows the user meant cannot be known: none is read again
                ++ambiguous;
                break;
            case ConflictCheck::Verdict::Changed:
            case ConflictCheck::Verdict::Gone:
                ++changed;
                d->stale.push_back(d->order[rows[from + i]].rec);
                if (changedKeys.size() < 10) {
                    changedKeys << RowKeyText(d->AsRead(d->order[rows[from + i]]));
                }
                break;
            }
        }
    };
    auto failed = [&] { return changed + ambiguous > 0; };
    auto chunk = [&]() -> std::size_t { return checker && checker->Enabled() ? checker->BatchRows() : 1; };

    // One pass of modifications or deletions checked at once: every statement run under a
    // savepoint, then the server's write counters must show exactly one row per statement (see
    // PassCheck). True when accepted; otherwise the pass is undone for the row-by-row check. A
    // pass in which a row was found changed ends unwritten (the caller's savepoint undoes it).
    auto writeCounted = [&](Prepared& p, PassCheck::Kind pk, const std::vector<std::uint32_t>& rows, int relation,
                            bool& readBack) {
        savepoint("SAVEPOINT");
        std::optional<PassCheck::Counters> before;
        std::optional<PassCheck::Counters> after;
        std::uint64_t run = 0;
        try {
            before = PassCheck::ReadCounters(att);
            if (before) {
                for (std::size_t from = 0; from < rows.size(); from += chunk()) {
                    const std::size_t n = std::min(chunk(), rows.size() - from);
                    check(rows, from, n);
                    for (std::size_t i = 0; i < n && !failed(); ++i) {
                        execute(p, d->order[rows[from + i]]);
                        ++run;
                    }
                }
                readBack = true;
                if (!failed()) {
                    after = PassCheck::ReadCounters(att);
                }
            }
        } catch (...) {
            // as far as the row-by-row way would have got: the rows before the failure stay
            // pending, and the caller's own savepoint undoes the attempt
            try {
                savepoint("RELEASE SAVEPOINT");
            } catch (const DatabaseError&) {
            }
            throw;
        }
        if (failed() || (after && PassCheck::OnlyMoved(*before, *after, pk, relation, run))) {
            savepoint("RELEASE SAVEPOINT");
            m_passesCheckedAtOnce += failed() ? 0 : 1;
            return true;
        }
        savepoint("ROLLBACK TO SAVEPOINT");
        savepoint("RELEASE SAVEPOINT");
        progress::Retreat(run); // written again row by row
        return false;
    };

    // Deletions first, then modifications, then insertions: a row deleted and entered again
    // under the same key, or a key moved away and reused, is then written without a conflict.
    auto writeAll = [&](ChangeKind kind, TUpdateStatus status) {
        // the pass's rows in buffer order, found among the pending ones alone
        std::vector<std::uint32_t> rows;
        for (const std::uint32_t pos : d->pending.Sorted()) {
            if (wanted(d->order[pos], status)) {
                rows.push_back(pos);
            }
        }
        if (rows.empty()) {
            return;
        }
        const bool checked = kind != ChangeKind::Insert;
        if (checked) {
            makeChecker();
        }
        if (failed()) {
            // only read now, to know every row that changed
            for (std::size_t from = 0; checked && from < rows.size(); from += chunk()) {
                check(rows, from, std::min(chunk(), rows.size() - from));
            }
            return;
        }
        auto& p = prepared[static_cast<int>(kind)];
        bool readBack = false;
        try {
            Prepared fresh;
            fresh.def = WriteStatement(kind);
            fresh.stmt = fb::Statement::Prepare(att, tra, WireText(fresh.def.text));
            fresh.binder = std::make_unique<Impl::Binder>(*d, fresh.def.params, "ApplyUpdates");
            p = std::move(fresh);
            if (p->def.mustTouchRow && rows.size() >= static_cast<std::size_t>(PassCheckMinRows())) {
                std::optional<int> relation;
                const PassCheck::Kind pk =
                    kind == ChangeKind::Delete ? PassCheck::Kind::Delete : PassCheck::Kind::Modify;
                if (p->def.atMostOneRow) {
                    relation = singleRowRelation(p->def.table, nullptr);
                } else if (const auto shape = PassCheck::Parse(p->def.text, pk)) {
                    relation = singleRowRelation(shape->table, &shape->whereColumns);
                }
                if (relation && writeCounted(*p, pk, rows, *relation, readBack)) {
                    return;
                }
            }
        } catch (const DatabaseError& e) {
            rewrap(e);
        }
        for (std::size_t from = 0; from < rows.size(); from += chunk()) {
            const std::size_t n = std::min(chunk(), rows.size() - from);
            if (checked && !readBack) {
                check(rows, from, n);
            }
            for (std::size_t i = 0; i < n && !failed(); ++i) {
                const Impl::Slot& slot = d->order[rows[from + i]];
                try {
                    execute(*p, slot);
                    if (p->def.mustTouchRow && p->stmt.AffectedRecords() == 0) {
                        ConflictError conflict(op,
                                               kind == ChangeKind::Delete
                                                   ? "Удаляемая строка не найдена на сервере: возможно, её изменил или удалил другой пользователь"
                                                   : "Изменяемая строка не найдена на сервере: возможно, её изменил или удалил другой пользователь");
                        markRow(conflict, slot);
                        throw conflict;
                    }
                } catch (const DatabaseError& e) {
                    rewrap(e);
                }
            }
        }
    };
    writeAll(ChangeKind::Delete, TUpdateStatus::usDeleted);
    writeAll(ChangeKind::Modify, TUpdateStatus::usModified);
    if (!failed()) {
        writeAll(ChangeKind::Insert, TUpdateStatus::usInserted);
        return;
    }
    std::string why;
    if (changed > 0) {
        why = "Строки изменены или удалены другим пользователем после того, как были прочитаны: " +
              std::to_string(changed);
    }
    if (ambiguous > 0) {
        why += (why.empty() ? "" : "; ") +
               std::string("строки совпадают на сервере с другими, и неясно, какую из них записать: ") +
               std::to_string(ambiguous);
    }
    ConflictError conflict(op, why);
    if (!changedKeys.isEmpty()) {
        conflict.SetRow(Utf8(TableText()), Utf8(changedKeys.join(QStringLiteral("; ")) +
                                                (changed > static_cast<std::size_t>(changedKeys.size())
                                                     ? QStringLiteral("; ...")
                                                     : QString())));
    }
    throw conflict;
}

void TIBCustomDataSet::SetCheckBatchRows(int rows)
{
    if (rows < 0) {
        throw UsageError("TIBCustomDataSet::SetCheckBatchRows: a negative number of rows");
    }
    m_checkBatchRows = rows;
}

std::size_t TIBCustomDataSet::CheckBatchRows() const
{
    if (m_checkBatchRows > 0) {
        return static_cast<std::size_t>(m_checkBatchRows);
    }
    // Rows checked per statement where the key allows it: over a network each statement is a
    // round trip, embedded a batch saves the per-statement cost of the engine. The statement's
    // prepare grows faster than its rows (see bench/README.md), so batches stay small.
    constexpr std::size_t kLocal = 16;
    constexpr std::size_t kRemote = 32;
    return m_database && m_database->IsLocal() ? kLocal : kRemote;
}

void TIBCustomDataSet::SetPassCheckMinRows(int rows)
{
    if (rows < 0) {
        throw UsageError("TIBCustomDataSet::SetPassCheckMinRows: a negative number of rows");
    }
    m_passCheckMinRows = rows;
}

int TIBCustomDataSet::PassCheckMinRows() const
{
    if (m_passCheckMinRows > 0) {
        return m_passCheckMinRows;
    }
    // Checking a pass at once has a fixed cost: its savepoint, two reads of the counters, and
    // above all the system-table queries deciding whether the table qualifies, which the server
    // prepares afresh. Embedded, a row's own check is so cheap that at a thousand rows the
    // row-by-row check was still the cheaper one. Over a network every row's check is a round
    // trip, and the fixed cost is some seven of them.
    constexpr int kLocal = 1024;
    constexpr int kRemote = 16;
    return m_database && m_database->IsLocal() ? kLocal : kRemote;
}

void TIBCustomDataSet::CommitApplied()
{
    if (!Active()) {
        return;
    }
    d->stale.clear();
    // Only the rows that were written change: a deletion's slot stays hidden, empty; an insert or
    // a modification becomes its row as read. The rest of the order is not touched.
    int first = -1;
    int last = -1;
    for (const std::uint32_t pos : d->pending.Sorted()) {
        Impl::Slot slot = d->order[pos];
        if (slot.status == TUpdateStatus::usDeleted) {
            slot.rec = Impl::kNone;
            d->order.Set(pos, slot);
            continue;
        }
        if (slot.edit != Impl::kNone) {
            if (slot.rec == Impl::kNone) {
                slot.rec = static_cast<std::uint32_t>(d->read->Size());
                d->read->Append();
            }
            std::memcpy(d->read->At(slot.rec), d->edits->At(slot.edit), d->recordSize);
            slot.edit = Impl::kNone;
        }
        slot.status = TUpdateStatus::usUnmodified;
        d->order.Set(pos, slot);
        const int row = d->VisibleRow(pos);
        first = first < 0 ? row : first;
        last = row;
    }
    // No row holds an edit any more (a row being inserted holds none until it is posted).
    d->pending.Clear();
    d->edits->Clear();
    std::vector<std::uint32_t>().swap(d->freeEdits);
    if (first >= 0) {
        emit RowsChanged(first, last);
    }
    ReadAgain();
}

// ---- reading any row
