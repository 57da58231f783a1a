/*
 * Writes many rows with one server call by repeating a single statement inside an EXECUTE BLOCK.
 * The constructor turns the statement into a body that reads variables and works out how many rows
 * fit the size limits. Run() then cuts the rows into blocks, prepares one block per distinct row
 * count, copies the row values into its message and executes it. The block returns one integer: 0,
 * or the number of the first row that touched nothing. Row counts the server forced down are
 * remembered across instances.
 */
#include "platform/db/WriteBlock.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/db/SqlLexer.h"
#include "platform/db/fb/Win1251.h"

namespace {

// Firebird 3 takes a statement's text, and a message, of up to 64 KB; a little is kept in hand.
constexpr std::size_t kTextLimit = 64000;
constexpr std::size_t kMessageLimit = 64000;

// The block's own names: its input parameters and its output. Our statements' markers never
// take them.
QString InputName(std::size_t row, std::size_t input)
{
    // Indexes count from 0 but names from 1: row 0, input 1 gives SKLAD$1_2.
    return QStringLiteral("SKLAD$%1_%2").arg(row + 1).arg(input + 1);
}
const QString kFailedRow = QStringLiteral("\"SKLAD$ROW\"");

// Inner quotes are doubled so that the name stays one delimited identifier: a"b becomes "a""b".
QString Quoted(const QString& name)
{
    QString q = name;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

// Rows per block the engine took for a statement's text, where fewer than the size limits
// allow: a request holds 256 contexts, and every statement of a row takes some.
std::mutex g_taughtMutex;
// Keyed by statement body and shared by the whole process, so a limit learnt by one WriteBlock
// serves others with the same body. Callers must hold g_taughtMutex.
std::map<QString, std::size_t>& Taught()
{
    static std::map<QString, std::size_t> taught;
    return taught;
}

} // namespace

struct WriteBlock::Prepared {
    fb::Statement stmt;
    fb::Metadata inMeta;
    fb::MessageLayout in;
    fb::MessageLayout out;
    std::vector<std::uint8_t> outBuf;
};

WriteBlock::WriteBlock(const QString& statement, std::vector<Param> params, const fb::MessageLayout& rowLayout,
                       bool touch, fb::Attachment& att, fb::Transaction& tra)
    : m_params(std::move(params)), m_rowLayout(rowLayout), m_touch(touch), m_att(att), m_tra(tra)
{
    // The statement as it stands, each positional marker made a variable, without a closing
    // semicolon of its own; the block's own goes on a line after it, past a closing comment.
    const std::vector<sql::Token> tokens = sql::Tokenize(statement);
    // Looks at the last significant token only. For "delete from t where id = ?; -- x" the end
    // moves back to the semicolon, so the comment behind it is dropped too.
    qsizetype end = statement.size();
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
        if (!it->Significant()) {
            continue;
        }
        if (it->kind == sql::Token::Kind::Punct && it->Text(statement) == u";") {
            end = it->begin;
        }
        break;
    }
    std::size_t positional = 0;
    for (const sql::Token& t : tokens) {
        if (t.begin >= end) {
            break;
        }
        if (t.kind == sql::Token::Kind::Param) {
            if (positional >= m_params.size()) {
                return; // more markers than values
            }
            m_params[positional].name = QStringLiteral("SKLAD$P%1").arg(positional + 1);
            m_body += u':' + Quoted(m_params[positional].name);
            ++positional;
        } else {
            m_body += t.Text(statement);
        }
    }
    // Parameters and row slots are matched by index, so their counts must agree. This return, like
    // the others here, skips the line that sets m_usable.
    if (m_params.size() != rowLayout.Count()) {
        return;
    }
    for (std::size_t i = 0; i < m_params.size(); ++i) {
        if (m_params[i].name.isEmpty() || m_params[i].type.isEmpty()) {
            return;
        }
        // A name used more than once becomes a single input, fed from its first occurrence: names
        // A, B, A give m_inputs 0, 1.
        const bool seen = std::any_of(m_inputs.begin(), m_inputs.end(),
                                      [&](std::size_t j) { return m_params[j].name == m_params[i].name; });
        if (!seen) {
            m_inputs.push_back(i);
        }
    }
    std::vector<fb::Column> one;
    for (const std::size_t i : m_inputs) {
        one.push_back(m_params[i].slot);
    }
    // A row's message: its slots, each with its null flag, aligned to at most eight bytes.
    for (const fb::Column& c : one) {
        m_rowMessage += c.SlotBytes() + 2 + 16;
    }
    m_fixedBytes = win1251::Encode(Text(0)).size();
    // the text of a row with the longest names a block may have
    m_rowBytes = win1251::Encode(InputsText(99999) + RowText(99999)).size() + 2;
    // The smaller of the text and message limits. With 400 fixed bytes, 600 per row and 320 per
    // message, that is min(63600 / 600, 64000 / 320) = 106 rows. The inner min keeps the unsigned
    // subtraction from wrapping: an oversized fixed part gives 0 rows.
    m_maxRows = std::min((kTextLimit - std::min(kTextLimit, m_fixedBytes)) / std::max<std::size_t>(1, m_rowBytes),
                         kMessageLimit / std::max<std::size_t>(1, m_rowMessage));
    m_usable = m_maxRows > 0;
}

WriteBlock::~WriteBlock() = default;

QString WriteBlock::InputsText(std::size_t row) const
{
    QStringList inputs;
    for (std::size_t k = 0; k < m_inputs.size(); ++k) {
        inputs << Quoted(InputName(row, k)) + u' ' + m_params[m_inputs[k]].type + QStringLiteral(" = ?");
    }
    return inputs.join(QStringLiteral(",\n"));
}

// Loads the row's inputs into the shared variables, then runs the body, so each row overwrites the
// values of the one before. With m_touch, a row that touches nothing reports its number, counted
// from 1, and exits, so later rows of the block do not run.
QString WriteBlock::RowText(std::size_t row) const
{
    QString text;
    for (std::size_t k = 0; k < m_inputs.size(); ++k) {
        text += Quoted(m_params[m_inputs[k]].name) + QStringLiteral(" = :") + Quoted(InputName(row, k)) +
                QStringLiteral(";\n");
    }
    text += m_body + QStringLiteral("\n;\n");
    if (m_touch) {
        text += QStringLiteral("if (row_count = 0) then begin %1 = %2; suspend; exit; end\n")
                    .arg(kFailedRow)
                    .arg(row + 1);
    }
    return text;
}

// With 0 rows this yields just the frame around the rows, which the constructor measures as the
// fixed size.
QString WriteBlock::Text(std::size_t rows) const
{
    QString text = QStringLiteral("execute block ");
    if (!m_inputs.empty()) {
        QStringList inputs;
        for (std::size_t r = 0; r < rows; ++r) {
            inputs << InputsText(r);
        }
        text += QStringLiteral("(\n") + inputs.join(QStringLiteral(",\n")) + QStringLiteral("\n) ");
    }
    text += QStringLiteral("returns (") + kFailedRow + QStringLiteral(" integer)\nas\n");
    for (const std::size_t i : m_inputs) {
        text += QStringLiteral("declare variable ") + Quoted(m_params[i].name) + u' ' + m_params[i].type +
                QStringLiteral(";\n");
    }
    text += QStringLiteral("begin\n") + kFailedRow + QStringLiteral(" = 0;\n");
    for (std::size_t r = 0; r < rows; ++r) {
        text += RowText(r);
    }
    text += QStringLiteral("suspend;\nend");
    return text;
}

// Never returns 0, so Run() always advances. It takes g_taughtMutex itself and must not be called
// with the mutex held.
std::size_t WriteBlock::RowsFor(std::size_t n) const
{
    std::size_t rows = std::min(n, m_maxRows);
    const std::lock_guard lock(g_taughtMutex);
    if (const auto it = Taught().find(m_body); it != Taught().end()) {
        rows = std::min(rows, it->second);
    }
    return std::max<std::size_t>(rows, 1);
}

// Prepares on first use and caches by row count: 250 rows at a limit of 100 run as 100, 100 and
// 50, with two prepares. If preparing throws, an empty slot stays in m_blocks, which Run() erases.
WriteBlock::Prepared& WriteBlock::Block(std::size_t rows)
{
    auto& slot = m_blocks[rows];
    if (slot) {
        return *slot;
    }
    auto b = std::make_unique<Prepared>();
    b->stmt = fb::Statement::Prepare(m_att, m_tra, win1251::Encode(Text(rows)));
    std::vector<fb::Column> columns;
    columns.reserve(rows * m_inputs.size());
    for (std::size_t r = 0; r < rows; ++r) {
        for (const std::size_t i : m_inputs) {
            columns.push_back(m_params[i].slot);
        }
    }
    if (!columns.empty()) {
        b->inMeta = fb::BuildMetadata(columns, "ApplyUpdates (block)");
        b->in = fb::MessageLayout::FromMetadata(b->inMeta.get());
    }
    b->out = fb::MessageLayout::FromMetadata(b->stmt.OutputMetadata());
    b->outBuf.assign(b->out.Length(), 0);
    slot = std::move(b);
    return *slot;
}

// Returns how many rows were dealt with, counted from the start of the input. An error sets
// failure, and the count then covers only the blocks before it. A row that touched nothing is no
// error: it is counted as the last one and marked 0 in touched, so a caller must look there even
// when the result equals n.
std::size_t WriteBlock::Run(const std::uint8_t* rows, std::size_t n, std::uint64_t* touched,
                            std::exception_ptr& failure)
{
    failure = nullptr;
    const std::size_t rowLength = m_rowLayout.Length();
    std::size_t ran = 0;
    while (ran < n) {
        std::size_t k = RowsFor(n - ran);
        Prepared* b = nullptr;
        for (;;) {
            try {
                b = &Block(k);
                break;
            } catch (const DatabaseError& e) {
                m_blocks.erase(k);
                if (!fb::IsRequestTooBig(e) || k == 1) {
                    // a block the server will not take: the rest goes one statement a row
                    m_usable = false;
                    failure = std::current_exception();
                    return ran;
                }
                // Halves until the server accepts the block, for example 100, 50, 25, and records
                // each step so that later calls start from the lower count.
                k /= 2;
                const std::lock_guard lock(g_taughtMutex);
                Taught()[m_body] = k;
            }
        }
        m_in.assign(b->in.Length(), 0);
        for (std::size_t r = 0; r < k; ++r) {
            const std::uint8_t* row = rows + (ran + r) * rowLength;
            for (std::size_t j = 0; j < m_inputs.size(); ++j) {
                // The block's columns lie row after row: with 3 inputs, input 1 of row 2 is column
                // 2 * 3 + 1 = 7.
                fb::CopySlot(m_rowLayout.At(m_inputs[j]), row, b->in.At(r * m_inputs.size() + j), m_in.data());
            }
        }
        try {
            b->stmt.Execute(m_tra, b->inMeta.get(), m_in.empty() ? nullptr : m_in.data(), b->stmt.OutputMetadata(),
                            b->outBuf.data());
        } catch (const DatabaseError&) {
            failure = std::current_exception();
            return ran;
        }
        const fb::Column& out = b->out.At(0);
        const std::int64_t failed = fb::IsNull(out, b->outBuf.data()) ? 0 : fb::GetInt(out, b->outBuf.data());
        if (failed > 0 && static_cast<std::size_t>(failed) <= k) {
            // The number is relative to this block: with ran = 100 and failed = 3, touched[100]
            // and touched[101] become 1, touched[102] becomes 0, and 103 is returned.
            const std::size_t stop = static_cast<std::size_t>(failed);
            for (std::size_t r = 0; touched && r < stop; ++r) {
                touched[ran + r] = r + 1 == stop ? 0 : 1;
            }
            return ran + stop;
        }
        if (touched) {
            // The block ran to its end, so no row reported a miss. Without m_touch nothing was
            // checked, and the 1 only says that the row ran.
            std::fill(touched + ran, touched + ran + k, 1);
        }
        ran += k;
    }
    return ran;
}
