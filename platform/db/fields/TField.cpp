#include "platform/db/fields/TField.h"

#include "platform/core/Memory.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <charconv>

#include "platform/db/fields/CellFormat.h"
#include "platform/db/fb/DatabaseError.h"
#include "platform/db/fields/FieldHost.h"
#include "platform/db/dataset/TIBCustomDataSet.h"

namespace {

// An edited memo's text is kept by the dataset.
class HostMemos final : public cell::MemoWriter {
public:
    explicit HostMemos(FieldHost& host) : m_host(host) {}
    void WriteMemo(const fb::Column& c, std::uint8_t* rec, const QString& text) override
    {
        m_host.WriteMemo(c, rec, text);
    }

private:
    FieldHost& m_host;
};

} // namespace

TField::TField(TIBCustomDataSet* dataSet, FieldHost& host, int index) : m_dataSet(dataSet), m_host(host), m_index(index)
{
}

TField::~TField() = default;

void TField::Describe(const QString& name, TFieldType type, int size, int scale, bool fixed, bool required)
{
    m_name = name;
    m_type = type;
    m_size = size;
    m_scale = scale;
    m_fixed = fixed;
    m_required = required;
}

bool TField::IsNull() const
{
    const int row = m_dataSet->CurrentRow();
    return row < 0 || m_dataSet->IsNull(row, m_index);
}

QVariant TField::Value() const
{
    const int row = m_dataSet->CurrentRow();
    return row < 0 ? QVariant() : m_dataSet->Value(row, m_index);
}

QString TField::DisplayText() const
{
    const int row = m_dataSet->CurrentRow();
    return row < 0 ? QString() : m_dataSet->DisplayText(row, m_index);
}

QString TField::AsString() const
{
    const int row = m_dataSet->CurrentRow();
    if (row < 0) {
        return {};
    }
    const fb::Column& c = m_host.FieldColumn(m_index);
    if (c.IsTextBlob()) {
        return m_dataSet->DisplayText(row, m_index);
    }
    return cell::Text(c, m_host.FieldRecord(row), false);
}

qint64 TField::AsLargeInt() const
{
    const int row = m_dataSet->CurrentRow();
    if (row < 0 || IsNull()) {
        return 0;
    }
    std::int64_t whole = 0;
    if (cell::KindOf(m_type).Whole(m_host.FieldColumn(m_index), m_host.FieldRecord(row), whole)) {
        return whole;
    }
    return AsString().trimmed().toLongLong();
}

void TField::CheckWritable() const
{
    if (m_readOnly) {
        throw InputError("Поле «" + m_name.toStdString() +
                         "» только для чтения: набор данных не записывает его на сервер");
    }
}

namespace {
const char kEditOutOfMemory[] = "Недостаточно памяти: значение поля не изменено";

// A failure to allocate while a value is parsed and stored leaves the field as it was.
template <class F>
void Undone(F&& f)
{
    try {
        f();
    } catch (const memory::OutOfMemory&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw memory::OutOfMemory(kEditOutOfMemory);
    }
}
} // namespace

void TField::SetValue(const QVariant& value)
{
    Undone([&] {
        CheckWritable();
        if (!value.isValid() || value.isNull()) {
            SetNull();
            return;
        }
        switch (value.typeId()) {
        case QMetaType::QDate:
            SetText(value.toDate().toString(QStringLiteral("dd.MM.yyyy")));
            return;
        case QMetaType::QTime:
            SetText(value.toTime().toString(QStringLiteral("HH:mm:ss.zzz")));
            return;
        case QMetaType::QDateTime:
            SetText(value.toDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss.zzz")));
            return;
        case QMetaType::Double:
        case QMetaType::Float: {
            // The shortest text that reads back as the same number: the field takes a value only
            // when what it would store reads back as the number given.
            char buf[64];
            const auto r = value.typeId() == QMetaType::Float
                ? std::to_chars(buf, buf + sizeof buf, value.value<float>())
                : std::to_chars(buf, buf + sizeof buf, value.toDouble());
            SetText(QString::fromLatin1(buf, r.ptr - buf));
            return;
        }
        default:
            SetText(value.toString());
        }
    });
}

void TField::SetNull()
{
    Undone([this] { StoreNull(); });
}

void TField::SetText(const QString& input)
{
    Undone([&] { StoreText(input); });
}

void TField::StoreNull()
{
    m_host.CheckFieldEdit("SetNull");
    CheckWritable();
    fb::SetNull(m_host.FieldColumn(m_index), m_host.BeginFieldEdit(), true);
    m_host.FieldEdited();
}

void TField::StoreText(const QString& input)
{
    m_host.CheckFieldEdit("SetText");
    CheckWritable();
    const fb::Column& c = m_host.FieldColumn(m_index);
    const cell::Kind& kind = cell::KindOf(m_type);

    // Text keeps its blanks; other kinds are read without them. An emptied cell means NULL for
    // every kind, and so does text of blanks alone where a value is required: the required check
    // at Post then refuses it instead of storing blanks as a name or a note.
    const bool isText = kind.KeepsBlanks();
    const QString text = isText ? input : input.trimmed();
    const bool null = text.isEmpty() || (isText && m_required && input.trimmed().isEmpty());
    cell::Typed v;
    if (!null) {
        v = kind.Parse(cell::Input{text, c, m_size, m_scale,
                                   "Поле «" + m_name.toStdString() + "»: ", "«" + cell::Shown(input) + "»"});
    }

    // The text is good: only now does the row go into edit and change.
    std::uint8_t* rec = m_host.BeginFieldEdit();
    if (null) {
        fb::SetNull(c, rec, true);
    } else {
        HostMemos memos(m_host);
        kind.Write(v, c, rec, memos);
    }
    m_host.FieldEdited();
}
