// The dataset's cached changes told as text, for the log of a failed post: what a clerk would
// have to enter again. Reads nothing from the server (it may be gone by now).
#include "platform/core/Log.h"
#include "platform/db/fields/CellFormat.h"
#include "platform/db/dataset/DataSetImpl.h"

namespace {

QString quoted(QString text)
{
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

} // namespace

QString TIBCustomDataSet::TableText() const
{
    for (const fb::Column& c : d->layout.Columns()) {
        if (!c.relation.isEmpty()) {
            return c.relation;
        }
    }
    return Name();
}

QString TIBCustomDataSet::ValueText(int field, const std::uint8_t* rec) const
{
    const fb::Column& c = d->layout.At(static_cast<std::size_t>(field));
    if (fb::IsNull(c, rec)) {
        return QStringLiteral("NULL");
    }
    if (c.IsTextBlob()) {
        if (const QString* edited = d->EditedMemo(c, rec)) {
            return quoted(*edited);
        }
        return QStringLiteral("(текст на сервере)");
    }
    QString text = cell::Text(c, rec, false);
    if (c.IsText()) {
        if (c.type == fb::ColumnType::Char) {
            while (text.endsWith(u' ')) {
                text.chop(1);
            }
        }
        return quoted(text);
    }
    return text;
}

QString TIBCustomDataSet::RowKeyText(const std::uint8_t* rec) const
{
    std::vector<int> key = KeyFields();
    if (key.empty()) {
        for (int i = 0; i < FieldCount(); ++i) {
            key.push_back(i);
        }
    }
    QStringList terms;
    for (int f : key) {
        terms << Fields(f)->FieldName() + u'=' + ValueText(f, rec);
    }
    return terms.join(QStringLiteral(", "));
}

QStringList TIBCustomDataSet::CachedChangesText() const
{
    QStringList lines;
    if (!Active()) {
        return lines;
    }
    const QString where = TableText() + QStringLiteral(" (") + Name() + u')';
    auto allValues = [&](const std::uint8_t* rec) {
        QStringList values;
        for (int i = 0; i < FieldCount(); ++i) {
            values << Fields(i)->FieldName() + u' ' + ValueText(i, rec);
        }
        return values.join(QStringLiteral(", "));
    };
    auto describe = [&](TUpdateStatus status, const std::uint8_t* asRead, const std::uint8_t* asEdited) {
        switch (status) {
        case TUpdateStatus::usInserted:
            lines << where + QStringLiteral(" новая строка ") + RowKeyText(asEdited) + QStringLiteral(": ") +
                    allValues(asEdited);
            break;
        case TUpdateStatus::usDeleted:
            lines << where + QStringLiteral(" удалена строка ") + RowKeyText(asRead) + QStringLiteral(": ") +
                    allValues(asRead);
            break;
        case TUpdateStatus::usModified: {
            QStringList changed;
            for (int i = 0; i < FieldCount(); ++i) {
                const QString before = ValueText(i, asRead);
                const QString after = ValueText(i, asEdited);
                if (before != after) {
                    changed << Fields(i)->FieldName() + u' ' + before + QStringLiteral(" -> ") + after;
                }
            }
            lines << where + QStringLiteral(" изменена строка ") + RowKeyText(asRead) + QStringLiteral(": ") +
                    (changed.isEmpty() ? QStringLiteral("значения не изменились") : changed.join(QStringLiteral("; ")));
            break;
        }
        case TUpdateStatus::usUnmodified:
            break;
        }
    };
    // a row still being edited, not yet posted into the cache, comes last
    d->rows.ForEachChange(describe);
    return lines;
}

bool TIBCustomDataSet::HoldsUnwritten() const
{
    if (!Active()) {
        return false;
    }
    return d->rows.HoldsUnwritten();
}

namespace {

// A run that ends on a signal or a lost display has two seconds: this many changes are told in
// well under that, more only by their count.
constexpr int kHurriedChanges = 20000;

} // namespace

void TIBCustomDataSet::LogDropped(const std::vector<const TIBCustomDataSet*>& dataSets, const QString& why,
                                  bool hurried) noexcept
{
    try {
        std::vector<const TIBCustomDataSet*> holding;
        int changes = 0;
        for (const TIBCustomDataSet* ds : dataSets) {
            if (ds && ds->HoldsUnwritten()) {
                holding.push_back(ds);
                changes += static_cast<int>(ds->d->rows.UnwrittenCount());
            }
        }
        if (holding.empty()) {
            return;
        }
        QStringList lines;
        if (!hurried || changes <= kHurriedChanges) {
            for (const TIBCustomDataSet* ds : holding) {
                lines += ds->CachedChangesText();
            }
        }
        Log::Write(QStringLiteral("Изменения отброшены"),
                   {why, QStringLiteral("не записаны на сервер изменения: %1").arg(changes)}, lines);
    } catch (...) {
        // the log is no reason to hold up the end of the work
    }
}
