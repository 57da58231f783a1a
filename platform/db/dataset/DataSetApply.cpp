// The dataset's cached changes as a whole: how many are pending, their write to the server (the
// passes of deletions, modifications and insertions, each row read back first, each statement's
// rows checked), the marks once the post is committed, and their cancellation.
#include "platform/db/dataset/TIBCustomDataSet.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <set>

#include "platform/db/fields/CellFormat.h"
#include "platform/db/write/ConflictCheck.h"
#include "platform/db/dataset/DataSetImpl.h"
#include "platform/db/deployment/DeploymentSettings.h"
#include "platform/db/sql/ParamText.h"
#include "platform/db/write/PassCheck.h"
#include "platform/core/Progress.h"
#include "platform/db/connection/ServerWork.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/connection/TIBTransaction.h"
#include "platform/db/write/TableMetadata.h"
#include "platform/db/write/WriteBlock.h"
#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/TypeText.h"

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
    // whether these columns are a key of the table is asked only when rows are checked many at once
    check.uniqueTable = shape->table;
    check.uniqueColumns = shape->whereColumns;
    check.batchTable = TableMetadata::Quote(shape->table);
    for (qsizetype i = 0; i < shape->whereColumns.size(); ++i) {
        check.batchKey.emplace_back(TableMetadata::Quote(shape->whereColumns[i]),
                                    check.one.params[static_cast<std::size_t>(i)].field);
    }
    return check;
}

bool TIBCustomDataSet::UpdatesPending() const
{
    return d->rows.Pending();
}

int TIBCustomDataSet::PendingCount() const
{
    return static_cast<int>(d->rows.PendingCount());
}

TUpdateStatus TIBCustomDataSet::UpdateStatus(int row) const
{
    if (!Active() || row < 0 || row >= RecordCount()) {
        return TUpdateStatus::usUnmodified;
    }
    return d->rows.Status(row);
}

void TIBCustomDataSet::CancelUpdates()
{
    if (!Active() || m_inDoubt) {
        return; // changes the server may hold are kept until their rows are read back
    }
    if (d->state != TDataSetState::dsBrowse) {
        Cancel();
    }
    d->rows.CancelAll();
    ReReadStale();
    d->current = std::min(std::max(d->current, 0), RecordCount() - 1);
    emit DataReset();
    emit CurrentChanged(d->current);
    // rows kept across a new attachment only for their changes: now they are read again
    ReadAgain();
}

void TIBCustomDataSet::ReReadStale()
{
    if (!d->rows.HasStale()) {
        return;
    }
    try {
        const ServerWork work(m_database, progress::Work::Fetch);
        RowReader reader(*this, *d, RefreshStatement(), ClientAttachment(), ClientTransaction());
        if (!reader.Valid()) {
            d->rows.ForgetStale();
            return;
        }
        // what the server holds now, and a row it no longer has leaves the dataset
        d->rows.ReReadStale([&reader](std::uint8_t* row) { return reader.Read(row); });
    } catch (const DatabaseError&) {
        // The server cannot be asked now: these rows stay as read, and the next apply that
        // writes them finds them changed again.
    } catch (const UsageError&) {
    }
    d->rows.ForgetStale();
}

// The steps of one apply: the passes of deletions, modifications and insertions, each row of the
// first two read back from the server just before it is written (the check), each statement run
// and its rows counted, a pass checked at once under a savepoint of its own where it may be, and
// the conflict found reported once every pass is read. The savepoint around the whole post and
// the commit retaining are the connection's (TIBDatabase::ApplyUpdates); marking the rows applied
// is CommitApplied.
class TIBCustomDataSet::Impl::Apply {
public:
    Apply(TIBCustomDataSet& ds, Impl& d, fb::Attachment& att, fb::Transaction& tra)
        : m_ds(ds), m_d(d), m_att(att), m_tra(tra), m_op(Utf8(ds.Name()) + ".ApplyUpdates"),
          m_blocks(ds.m_database && !ds.m_database->IsLocal() && deployment::BatchedPosts())
    {
    }

    // Deletions first, then modifications, then insertions: a row deleted and entered again
    // under the same key, or a key moved away and reused, is then written without a conflict.
    void Run()
    {
        WritePass(ChangeKind::Delete, TUpdateStatus::usDeleted);
        WritePass(ChangeKind::Modify, TUpdateStatus::usModified);
        if (!Failed()) {
            WritePass(ChangeKind::Insert, TUpdateStatus::usInserted);
            ReadWritten();
            return;
        }
        ThrowConflict();
    }

private:
    // Whether the server may hold a written row otherwise than it was written: a field that no
    // statement writes is the server's to fill (a default, a computed column), and a trigger on
    // insert or update of a table the rows come from may change any column. A table's open reads
    // its triggers with its structure; of the other tables the system tables are asked at the
    // first post after an open: a post of a table without such triggers then costs nothing more.
    bool ServerMayChangeRows()
    {
        if (!m_d.serverChangesRows) {
            m_d.serverChangesRows = AskServerMayChangeRows();
        }
        return *m_d.serverChangesRows;
    }

    bool AskServerMayChangeRows()
    {
        for (const auto& f : m_d.fields) {
            if (f->ReadOnly()) {
                return true;
            }
        }
        std::set<QString> tables;
        for (const fb::Column& c : m_d.layout.Columns()) {
            if (!c.relation.isEmpty()) {
                tables.insert(c.relation);
            }
        }
        for (const QString& table : tables) {
            std::optional<bool> triggers = m_ds.KnownWritingTriggers(table);
            if (!triggers) {
                triggers = TableMetadata::Load(m_ds.m_database->Attachment(), m_tra, table).HasWritingTriggers();
            }
            if (*triggers) {
                return true;
            }
        }
        return false;
    }

    // The rows just inserted or modified, where the server may have changed them, read back in
    // this transaction before the commit: what the commit makes durable is then what they hold as
    // read, so that their next post finds them as this one left them, and the grid shows the
    // server's values. A row is found by its values as written. One the statement does not find
    // (a trigger gave it another key) or finds more than once keeps the values as typed: its
    // next post then fails as a row changed or gone, and the rows are read again after that.
    void ReadWritten()
    {
        std::vector<std::uint32_t> rows;
        for (const std::uint32_t pos : m_d.rows.PendingPositions()) {
            const Impl::Slot slot = m_d.rows.At(pos);
            if ((Wanted(slot, TUpdateStatus::usInserted) || Wanted(slot, TUpdateStatus::usModified)) &&
                slot.edit != Impl::kNone) {
                rows.push_back(pos);
            }
        }
        if (rows.empty()) {
            return;
        }
        try {
            if (!ServerMayChangeRows()) {
                return;
            }
            RowReader reader(m_ds, m_d, m_ds.RefreshStatement(), m_att, m_tra);
            if (!reader.Valid()) {
                return;
            }
            // the room is taken now, so that once the server holds the rows nothing is left to fail
            m_d.rows.ReserveServed(rows.size());
            for (const std::uint32_t pos : rows) {
                if (progress::Ending()) {
                    throw WorkStopped(m_op + ": сохранение изменений прервано");
                }
                const std::uint8_t* written = m_d.rows.Stored(m_d.rows.At(pos));
                std::uint8_t* into = m_d.rows.NextServed();
                std::memcpy(into, written, m_d.rows.RecordSize());
                if (reader.ReadInto(written, into) == 1) {
                    m_d.rows.KeepServed(pos);
                }
            }
        } catch (const DatabaseError& e) {
            Rewrap(e);
        }
    }

    // Rows written as one run where no batch of the check sets the run: over a network a run is
    // one hand-over to the waiting thread, long enough that the hand-overs cost nothing to speak
    // of and short enough that the progress box and the end of the program still hear of the
    // rows within a moment.
    static constexpr std::size_t kRunRows = 256;

    struct Prepared {
        RowStatement def;
        fb::Statement stmt; // prepared when the rows go one statement a row
        std::unique_ptr<Impl::Binder> binder;
        std::unique_ptr<WriteBlock> block; // over a server: the rows many to a block
        // The inputs of a block that checks its rows: the statement's, the check's and the values
        // compared, as read.
        std::unique_ptr<Impl::Binder> blockBinder;
    };

    // The check of a pass's rows inside its block: the statement that reads a row back, and the
    // field each of its columns is compared with. None where a memo is compared (by its contents,
    // which the client compares), a column is no field's, or no statement reads the rows back.
    struct BlockCheck {
        RowStatement one;
        std::vector<int> target;
    };

    static QString VariableType(const fb::Column& c)
    {
        return !c.relation.isEmpty() && !c.field.isEmpty() ? QStringLiteral("type of column ") +
                TableMetadata::Quote(c.relation) + u'.' + TableMetadata::Quote(c.field)
                                                           : fb::TypeText(c);
    }

    // Asked once per apply: the check statement prepared once to learn its columns.
    const std::optional<BlockCheck>& MakeBlockCheck()
    {
        if (m_blockCheckAsked) {
            return m_blockCheck;
        }
        m_blockCheckAsked = true;
        const RowCheck plan = m_ds.CheckStatement();
        if (plan.one.text.isEmpty()) {
            return m_blockCheck;
        }
        for (const ParamBinding& b : plan.one.params) {
            if (!b.asRead) {
                return m_blockCheck;
            }
        }
        const fb::Statement probe = fb::Statement::Prepare(m_att, m_tra, WireText(plan.one.text));
        if (!probe.OutputMetadata()) {
            return m_blockCheck;
        }
        const fb::MessageLayout given = fb::MessageLayout::FromMetadata(probe.OutputMetadata());
        BlockCheck check{plan.one, {}};
        for (std::size_t i = 0; i < given.Count(); ++i) {
            TField* f = m_ds.FindField(given.At(i).name);
            if (!f) {
                return m_blockCheck;
            }
            const fb::Column& c = m_d.layout.At(static_cast<std::size_t>(f->Index()));
            if (c.type == fb::ColumnType::Blob || c.type == fb::ColumnType::Array || VariableType(c).isEmpty()) {
                return m_blockCheck;
            }
            check.target.push_back(f->Index());
        }
        m_blockCheck = std::move(check);
        return m_blockCheck;
    }

    // Over a server the pass's statement runs for many rows in one block (WriteBlock): its text as
    // the dataset holds it, its markers the block's variables of the same names, each declared
    // with the type of the column its field comes from (or of the field's own slot). With check,
    // the block reads each row back and compares it before its statement; the block's inputs are
    // then the statement's, the check's and the values compared (p.blockBinder).
    void MakeBlock(Prepared& p, const BlockCheck* check)
    {
        if (!m_blocks) {
            return;
        }
        const auto namesOf = [](const RowStatement& st) {
            return st.named.isEmpty() ? QStringList() : ParamText(st.named).Names();
        };
        std::vector<ParamBinding> bindings = p.def.params;
        QStringList names = namesOf(p.def);
        if (!p.def.named.isEmpty() && names.size() != static_cast<qsizetype>(p.def.params.size())) {
            return;
        }
        names.resize(static_cast<qsizetype>(bindings.size()));
        WriteBlock::Check blockCheck;
        if (check) {
            const QStringList checkNames = namesOf(check->one);
            if (!check->one.named.isEmpty() && checkNames.size() != static_cast<qsizetype>(check->one.params.size())) {
                return;
            }
            blockCheck.select = check->one.named.isEmpty() ? check->one.text : check->one.named;
            blockCheck.params = check->one.params.size();
            bindings.insert(bindings.end(), check->one.params.begin(), check->one.params.end());
            names << checkNames;
            names.resize(static_cast<qsizetype>(bindings.size()));
            for (const int field : check->target) {
                const fb::Column& c = m_d.layout.At(static_cast<std::size_t>(field));
                WriteBlock::Check::Column column;
                column.type = VariableType(c);
                column.text = c.IsText();
                column.bytes = c.length;
                column.asRead = bindings.size();
                bindings.push_back({field, true});
                names << QString();
                blockCheck.columns.push_back(column);
            }
        }
        auto binder = std::make_unique<Impl::Binder>(m_d, bindings, "ApplyUpdates");
        const fb::MessageLayout rowLayout =
            binder->Metadata() ? fb::MessageLayout::FromMetadata(binder->Metadata().get()) : fb::MessageLayout();
        std::vector<WriteBlock::Param> params;
        for (std::size_t i = 0; i < bindings.size(); ++i) {
            WriteBlock::Param param;
            param.name = names[static_cast<qsizetype>(i)];
            param.type = VariableType(m_d.layout.At(static_cast<std::size_t>(bindings[i].field)));
            param.slot = rowLayout.At(i);
            params.push_back(std::move(param));
        }
        auto block =
            std::make_unique<WriteBlock>(p.def.named.isEmpty() ? p.def.text : p.def.named, std::move(params), rowLayout,
                                         p.def.mustTouchRow, m_att, m_tra, check ? &blockCheck : nullptr);
        if (block->Usable()) {
            p.block = std::move(block);
            p.blockBinder = std::move(binder);
        }
    }

    fb::Statement& PerRow(Prepared& p)
    {
        if (!p.stmt.Valid()) {
            p.stmt = fb::Statement::Prepare(m_att, m_tra, WireText(p.def.text));
        }
        return p.stmt;
    }

    // The rows' messages of rows [from + i, from + n) of the pass for binder, into m_messages.
    std::size_t FillRows(Impl::Binder& binder, const std::vector<std::uint32_t>& rows, std::size_t from, std::size_t i,
                         std::size_t n)
    {
        const std::size_t length = binder.Length();
        m_messages.resize(n * length);
        for (; i < n; ++i) {
            const Impl::Slot slot = m_d.rows.At(rows[from + i]);
            try {
                binder.Fill(m_d.rows.Stored(slot), m_d.rows.AsRead(slot), m_att, m_tra);
            } catch (const DatabaseError& e) {
                ThrowAtRow(e, slot);
            }
            if (length > 0) {
                std::memcpy(m_messages.data() + i * length, binder.Buffer(), length);
            }
        }
        return length;
    }

    // The verdict of the check on the row at pos.
    void Note(ConflictCheck::Verdict verdict, std::uint32_t pos)
    {
        switch (verdict) {
        case ConflictCheck::Verdict::Same:
            break;
        case ConflictCheck::Verdict::Ambiguous:
            // which of the equal rows the user meant cannot be known: none is read again
            ++m_ambiguous;
            break;
        case ConflictCheck::Verdict::Changed:
        case ConflictCheck::Verdict::Gone:
            ++m_changed;
            m_d.rows.MarkStale(m_d.rows.At(pos).rec);
            if (m_changedKeys.size() < 10) {
                m_changedKeys << m_ds.RowKeyText(m_d.rows.AsRead(m_d.rows.At(pos)));
            }
            break;
        }
    }

    // The rows [0, n) of a run (rows [from, from + n) of the pass) written by the pass's block.
    // A row the block's check found not as read ends the block before its statement: the rest of
    // the run is then only read, by the client's check, to know every such row. A block the
    // engine refused for what a row held (a constraint, a row another client holds) undid itself;
    // its rows and the rest of the run then go as without a block: checked by the client, then one
    // statement a row, so that the failure comes from, and names, the row it came from.
    std::size_t WriteBlocks(Prepared& p, const std::vector<std::uint32_t>& rows, std::size_t from, std::size_t n,
                            bool touch, std::exception_ptr& failure)
    {
        std::optional<WriteBlock::Stop> stop;
        const std::size_t ran = p.block->Run(m_messages.data(), n, touch ? m_touched.data() : nullptr, failure, stop);
        m_ds.m_rowsWrittenInBlocks += static_cast<int>(ran);
        const bool checks = p.block->Checks();
        if (stop && *stop != WriteBlock::Stop::TouchedNone) {
            Note(*stop == WriteBlock::Stop::Gone          ? ConflictCheck::Verdict::Gone
                     : *stop == WriteBlock::Stop::Changed ? ConflictCheck::Verdict::Changed
                                                          : ConflictCheck::Verdict::Ambiguous,
                 rows[from + ran]);
            if (ran + 1 < n) {
                MakeChecker();
                Check(rows, from + ran + 1, n - ran - 1);
            }
            return ran;
        }
        if (!failure) {
            return ran;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const DatabaseError& e) {
            if (!fb::IsRowFailure(e)) {
                return ran;
            }
        }
        failure = nullptr;
        if (!p.block->Usable()) {
            p.block.reset();
        }
        if (checks) {
            MakeChecker();
            Check(rows, from + ran, n - ran);
            if (Failed()) {
                return ran;
            }
        }
        const std::size_t length = FillRows(*p.binder, rows, from, ran, n);
        return ran +
            PerRow(p).ExecuteEach(m_tra, p.binder->Metadata().get(), m_messages.data() + ran * length, length, n - ran,
                                  touch ? m_touched.data() + ran : nullptr, failure);
    }

    // Whether a table's passes may be checked at once, asked of the server once per apply (the
    // deletions and the modifications usually write the same table by the same key).
    std::optional<int> SingleRowRelation(const QString& table, const std::set<QString>* whereColumns)
    {
        std::optional<QStringList> columns;
        if (whereColumns) {
            columns = QStringList(whereColumns->begin(), whereColumns->end());
            columns->sort();
        }
        auto it = m_singleRowRelations.find({table, columns});
        if (it == m_singleRowRelations.end()) {
            it = m_singleRowRelations
                     .emplace(std::pair{table, columns},
                              PassCheck::SingleRowRelation(m_ds.m_database->Attachment(), m_tra, table, whereColumns))
                     .first;
        }
        return it->second;
    }

    static bool Wanted(const Impl::Slot& slot, TUpdateStatus status) { return slot.status == status && slot.Pending(); }

    // Called in a handler: the failure again, named after this apply, and after the row it came
    // from when row is given and the failure names none yet.
    [[noreturn]] void Rewrap(const DatabaseError& e, const Impl::Slot* row = nullptr) const
    {
        const bool named = e.Operation().rfind(m_op, 0) == 0;
        const bool toMark = row && e.RowKey().empty();
        if (named && !toMark) {
            throw;
        }
        throw DatabaseError(e, named ? e.Operation() : m_op + " / " + e.Operation(), e.EngineText(),
                            toMark ? AtRow(e.GetMeaning(), *row) : e.GetMeaning());
    }

    // Called in a handler: the failure again, naming the row it came from.
    [[noreturn]] void ThrowAtRow(const DatabaseError& e, const Impl::Slot& slot) const
    {
        throw DatabaseError(e, e.Operation(), e.EngineText(), AtRow(e.GetMeaning(), slot));
    }

    // What is known of a failure, with the row it came from: the table and the row's key.
    DatabaseError::Meaning AtRow(DatabaseError::Meaning meaning, const Impl::Slot& slot) const
    {
        const std::uint8_t* rec =
            slot.status == TUpdateStatus::usInserted ? m_d.rows.Stored(slot) : m_d.rows.AsRead(slot);
        meaning.table = Utf8(m_ds.TableText());
        meaning.rowKey = Utf8(m_ds.RowKeyText(rec));
        return meaning;
    }

    // Rows [from, from + n) of the pass written with p's statement: every row's parameters filled
    // here, then the statements run one after another as one call to the server (a watched post
    // hands the run over once, not once a row), then each row told as written, in order. With
    // touch, each statement must have touched a row (the row-by-row check): the run ends at the
    // first that did not, which fails the post. Returns how many statements ran.
    std::size_t WriteRun(Prepared& p, const std::vector<std::uint32_t>& rows, std::size_t from, std::size_t n,
                         ChangeKind kind, bool touch)
    {
        m_touched.resize(n);
        const std::size_t length = FillRows(p.block && p.blockBinder ? *p.blockBinder : *p.binder, rows, from, 0, n);
        std::exception_ptr failure;
        const std::size_t ran = p.block ? WriteBlocks(p, rows, from, n, touch, failure)
                                        : PerRow(p).ExecuteEach(m_tra, p.binder->Metadata().get(), m_messages.data(),
                                                                length, n, touch ? m_touched.data() : nullptr, failure);
        for (std::size_t i = 0; i < ran; ++i) {
            progress::Advance();
            if (progress::Ending()) {
                // The program is ending: the connection undoes the whole attempt.
                throw WorkStopped(m_op + ": сохранение изменений прервано");
            }
            if (touch && m_touched[i] == 0) {
                const DatabaseError::Meaning row = AtRow({}, m_d.rows.At(rows[from + i]));
                throw ConflictError(
                    m_op,
                    kind == ChangeKind::Delete
                        ? "Удаляемая строка не найдена на сервере: возможно, её изменил или удалил другой пользователь"
                        : "Изменяемая строка не найдена на сервере: возможно, её изменил или удалил другой пользователь",
                    row.table, row.rowKey);
            }
        }
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const DatabaseError& e) {
                ThrowAtRow(e, m_d.rows.At(rows[from + ran]));
            }
        }
        return ran;
    }

    void Savepoint(const char* verb)
    {
        m_att.ExecuteImmediate(m_tra, std::string(verb) + " SKLAD_APPLY_PASS", 3, "ApplyUpdates (pass savepoint)");
    }

    // Every modification and deletion is first read back from the server, a batch of rows at a
    // time just before they are written. Once a row is found changed, gone or not alone, nothing
    // more is written, but the rest is still read, so that every such row is known at once.
    void MakeChecker()
    {
        try {
            if (!m_checker) {
                // one row to check in the whole apply (the usual post of one edit) is read by
                // itself: nothing is prepared or asked for reading rows many at a time
                std::size_t checked = 0;
                for (const std::uint32_t pos : m_d.rows.PendingPositions()) {
                    const Impl::Slot slot = m_d.rows.At(pos);
                    if ((Wanted(slot, TUpdateStatus::usDeleted) || Wanted(slot, TUpdateStatus::usModified)) &&
                        ++checked > 1) {
                        break;
                    }
                }
                m_checker = std::make_unique<ConflictCheck>(m_ds, m_d, m_att, m_tra, m_ds.CheckStatement(),
                                                            checked > 1 ? m_ds.CheckBatchRows() : 1);
            }
        } catch (const DatabaseError& e) {
            Rewrap(e);
        }
    }

    void Check(const std::vector<std::uint32_t>& rows, std::size_t from, std::size_t n)
    {
        try {
            if (!m_checker->Enabled()) {
                return;
            }
            m_checker->Check(rows, from, n, m_verdicts);
        } catch (const DatabaseError& e) {
            // the failure names the row it came from: one whose change another client has not
            // committed yet, say
            const Impl::Slot failed = m_d.rows.At(rows[m_checker->FailedRow()]);
            Rewrap(e, &failed);
        }
        for (std::size_t i = 0; i < n; ++i) {
            Note(m_verdicts[i], rows[from + i]);
        }
    }

    bool Failed() const { return m_changed + m_ambiguous > 0; }
    // Rows checked and written together: a batch of the check where several rows are read back by
    // one statement, else a run of kRunRows.
    std::size_t Chunk() const
    {
        return m_checker && m_checker->Enabled() && m_checker->BatchRows() > 1 ? m_checker->BatchRows() : kRunRows;
    }

    // One pass of modifications or deletions checked at once: every statement run under a
    // savepoint, then the server's write counters must show exactly one row per statement (see
    // PassCheck). True when accepted; otherwise the pass is undone for the row-by-row check. A
    // pass in which a row was found changed ends unwritten (the caller's savepoint undoes it).
    bool WriteCounted(Prepared& p, ChangeKind kind, PassCheck::Kind pk, const std::vector<std::uint32_t>& rows,
                      int relation, bool& readBack)
    {
        Savepoint("SAVEPOINT");
        std::optional<PassCheck::Counters> before;
        std::optional<PassCheck::Counters> after;
        std::uint64_t run = 0;
        try {
            before = PassCheck::ReadCounters(m_att);
            if (before) {
                for (std::size_t from = 0; from < rows.size(); from += Chunk()) {
                    const std::size_t n = std::min(Chunk(), rows.size() - from);
                    Check(rows, from, n);
                    if (!Failed()) {
                        progress::Reach(progress::Mark::RowsHeld);
                        run += WriteRun(p, rows, from, n, kind, false);
                    }
                }
                readBack = true;
                if (!Failed()) {
                    after = PassCheck::ReadCounters(m_att);
                }
            }
        } catch (...) {
            // as far as the row-by-row way would have got: the rows before the failure stay
            // pending, and the caller's own savepoint undoes the attempt
            try {
                Savepoint("RELEASE SAVEPOINT");
            } catch (const DatabaseError&) {
            }
            throw;
        }
        if (Failed() || (after && PassCheck::OnlyMoved(*before, *after, pk, relation, run))) {
            Savepoint("RELEASE SAVEPOINT");
            m_ds.m_passesCheckedAtOnce += Failed() ? 0 : 1;
            return true;
        }
        Savepoint("ROLLBACK TO SAVEPOINT");
        Savepoint("RELEASE SAVEPOINT");
        progress::Retreat(run); // written again row by row
        // the undo let go of the rows the check had locked: they are read and locked again
        readBack = false;
        return false;
    }

    // The pending rows of one kind: checked, then written with the kind's statement.
    void WritePass(ChangeKind kind, TUpdateStatus status)
    {
        // the pass's rows in buffer order, found among the pending ones alone
        std::vector<std::uint32_t> rows;
        for (const std::uint32_t pos : m_d.rows.PendingPositions()) {
            if (Wanted(m_d.rows.At(pos), status)) {
                rows.push_back(pos);
            }
        }
        if (rows.empty()) {
            return;
        }
        const bool checked = kind != ChangeKind::Insert;
        if (checked && (!m_blocks || Failed())) {
            MakeChecker();
        }
        if (Failed()) {
            // only read now, to know every row that changed
            for (std::size_t from = 0; checked && from < rows.size(); from += Chunk()) {
                Check(rows, from, std::min(Chunk(), rows.size() - from));
            }
            return;
        }
        auto& p = m_prepared[static_cast<int>(kind)];
        bool readBack = false;
        try {
            Prepared fresh;
            fresh.def = m_ds.WriteStatement(kind);
            fresh.binder = std::make_unique<Impl::Binder>(m_d, fresh.def.params, "ApplyUpdates");
            p = std::move(fresh);
            const BlockCheck* inBlock = nullptr;
            if (checked && m_blocks) {
                // over a server the check rides in the block where it can, else the client reads
                const auto& check = MakeBlockCheck();
                inBlock = check ? &*check : nullptr;
            }
            MakeBlock(*p, inBlock);
            if (!p->block && inBlock) {
                MakeBlock(*p, nullptr); // a row too wide to carry its check as well
            }
            if (checked && !(p->block && p->block->Checks())) {
                MakeChecker();
            }
            if (!p->block) {
                PerRow(*p);
            }
            // a block counts each statement's rows itself, in the same round trip
            if (!p->block && p->def.mustTouchRow && rows.size() >= static_cast<std::size_t>(m_ds.PassCheckMinRows())) {
                std::optional<int> relation;
                const PassCheck::Kind pk =
                    kind == ChangeKind::Delete ? PassCheck::Kind::Delete : PassCheck::Kind::Modify;
                if (p->def.atMostOneRow) {
                    relation = SingleRowRelation(p->def.table, nullptr);
                } else if (const auto shape = PassCheck::Parse(p->def.text, pk)) {
                    relation = SingleRowRelation(shape->table, &shape->whereColumns);
                }
                if (relation && WriteCounted(*p, kind, pk, rows, *relation, readBack)) {
                    return;
                }
            }
        } catch (const DatabaseError& e) {
            Rewrap(e);
        }
        // (a run's size is taken at its start: a check made on the way changes the size of the next)
        for (std::size_t from = 0, n = 0; from < rows.size(); from += n) {
            n = std::min(Chunk(), rows.size() - from);
            // a block that checks its rows reads them itself, in the round trip that writes them
            const bool blockChecks = p->block && p->block->Checks();
            if (checked && !readBack && (!blockChecks || Failed())) {
                MakeChecker();
                Check(rows, from, n);
            }
            if (Failed()) {
                continue;
            }
            try {
                if (checked && !blockChecks) {
                    progress::Reach(progress::Mark::RowsHeld);
                }
                WriteRun(*p, rows, from, n, kind, p->def.mustTouchRow);
                if (checked && blockChecks && !Failed()) {
                    // the block locked the rows it read back, and holds them to the commit
                    progress::Reach(progress::Mark::RowsHeld);
                }
            } catch (const DatabaseError& e) {
                Rewrap(e);
            }
        }
    }

    // Rows found changed, gone or not alone: the post fails naming the first few.
    [[noreturn]] void ThrowConflict() const
    {
        std::string why;
        if (m_changed > 0) {
            why = "Строки изменены или удалены другим пользователем после того, как были прочитаны: " +
                std::to_string(m_changed);
        }
        if (m_ambiguous > 0) {
            why += (why.empty() ? "" : "; ") +
                std::string("строки совпадают на сервере с другими, и неясно, какую из них записать: ") +
                std::to_string(m_ambiguous);
        }
        if (m_changedKeys.isEmpty()) {
            throw ConflictError(m_op, why);
        }
        throw ConflictError(
            m_op, why, Utf8(m_ds.TableText()),
            Utf8(m_changedKeys.join(QStringLiteral("; ")) +
                 (m_changed > static_cast<std::size_t>(m_changedKeys.size()) ? QStringLiteral("; ...") : QString())));
    }

    TIBCustomDataSet& m_ds;
    Impl& m_d;
    fb::Attachment& m_att;
    fb::Transaction& m_tra;
    const std::string m_op;
    const bool m_blocks; // a server's attachment, and posts in blocks not turned off
    std::optional<Prepared> m_prepared[3];
    // keyed by the table and, for a given statement, the sorted columns of its where clause
    std::map<std::pair<QString, std::optional<QStringList>>, std::optional<int>> m_singleRowRelations;
    std::unique_ptr<ConflictCheck> m_checker;
    bool m_blockCheckAsked = false;
    std::optional<BlockCheck> m_blockCheck;
    std::size_t m_changed = 0;
    std::size_t m_ambiguous = 0;
    std::vector<ConflictCheck::Verdict> m_verdicts;
    // A run's parameter messages, one after another, and each statement's count of rows touched.
    std::vector<std::uint8_t> m_messages;
    std::vector<std::uint64_t> m_touched;
    QStringList m_changedKeys; // for the failure's report, the first few
};

void TIBCustomDataSet::ApplyCachedChanges()
{
    if (!Active()) {
        return; // a closed dataset holds no changes
    }
    CheckBrowseMode();
    d->rows.ForgetStale();
    d->rows.ForgetServed();
    if (!UpdatesPending()) {
        return;
    }
    fb::Attachment& att = ClientAttachment();
    fb::Transaction& tra = ClientTransaction();
    m_passesCheckedAtOnce = 0;
    m_rowsWrittenInBlocks = 0;
    Impl::Apply(*this, *d, att, tra).Run();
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
    // prepares at an attachment's first post. Embedded, a row's own check is so cheap that at a
    // thousand rows the row-by-row check was still the cheaper one. Over a network every row's
    // check is a round trip, and the fixed cost is some seven of them.
    constexpr int kLocal = 1024;
    constexpr int kRemote = 16;
    return m_database && m_database->IsLocal() ? kLocal : kRemote;
}

void TIBCustomDataSet::PrepareCommitApplied()
{
    if (Active()) {
        d->rows.PrepareApplied();
    }
}

void TIBCustomDataSet::CommitApplied()
{
    if (!Active()) {
        return;
    }
    // Nothing here allocates (PrepareCommitApplied made the room), so the server's commit is
    // never told as a failure.
    const auto [first, last] = d->rows.MarkApplied();
    if (first >= 0) {
        emit RowsChanged(first, last);
    }
    ReadAgain();
}

// ---- reading any row
